#pragma once
// A key of a real registry for one test, with raw values of any type and size written and read
// past TRegistry, as another program or a user would: on Windows (and under Wine) a key of the
// system's registry, elsewhere a registry file of the test's own through $PLAINTEX_REGISTRY.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace testing_registry {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A value as the registry holds it. Texts are their 8-bit bytes with the zero, on Windows too.
struct RawValue {
  std::uint32_t type = REG_NONE;
  Bytes data;
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const RawValue& v) {
  out << "type " << v.type << ":";
  for (std::uint8_t b : v.data) out << ' ' << std::hex << int(b) << std::dec;
  return out;
}

#ifdef _WIN32

inline std::wstring wideOfAscii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Each test gets a key of its own below this one in the real registry, removed before and after.
inline const std::string TestKeys = "SOFTWARE\\Morvane\\PlaintexTests";

inline void deleteTree(HKEY root, const std::string& path) {
  HKEY parent = nullptr;
  const std::size_t cut = path.rfind('\\');
  if (RegOpenKeyExW(root, wideOfAscii(path.substr(0, cut)).c_str(), 0,
                    KEY_ALL_ACCESS | KEY_WOW64_32KEY, &parent) != ERROR_SUCCESS)
    return;
  RegDeleteTreeW(parent, wideOfAscii(path.substr(cut + 1)).c_str());
  RegCloseKey(parent);
}

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    keyPath = TestKeys + "\\" + test->test_suite_name() + "." + test->name();
    clearStore();
  }
  void TearDown() override { clearStore(); }

  // Back to no key at all, in both roots.
  void clearStore() {
    deleteTree(HKEY_LOCAL_MACHINE, keyPath);
    deleteTree(HKEY_CURRENT_USER, keyPath);
  }

  // A value of any type and size in HKEY_LOCAL_MACHINE's key, set with the system's own call.
  void storeRaw(const std::string& name, std::uint32_t type, const Bytes& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wideOfAscii(keyPath).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    Bytes stored = data;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {  // the tests' texts are ASCII
      stored.clear();
      for (std::uint8_t b : data) stored.insert(stored.end(), {b, 0});
    }
    EXPECT_EQ(RegSetValueExW(key, wideOfAscii(name).c_str(), 0, type,
                             stored.empty() ? nullptr : stored.data(), DWORD(stored.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The value of HKEY_LOCAL_MACHINE's key as the system gives it, or nothing when it is missing.
  std::optional<RawValue> storedValue(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideOfAscii(keyPath).c_str(), 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
      return std::nullopt;
    const std::wstring wide = wideOfAscii(name);
    DWORD type = 0, size = 0;
    std::optional<RawValue> value;
    if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      Bytes data(size);
      if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
        data.resize(size);
        value = RawValue{type, data};
        if (type == REG_SZ || type == REG_EXPAND_SZ) {  // UTF-16 back to the ASCII it came from
          value->data.clear();
          for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            EXPECT_EQ(data[i + 1], 0) << name << " holds more than ASCII";
            value->data.push_back(data[i]);
          }
        }
      }
    }
    RegCloseKey(key);
    return value;
  }

  std::string keyPath;
};

#else

inline std::string hexList(const Bytes& data) {
  std::string out;
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    out += {digits[data[i] >> 4], digits[data[i] & 15]};
  }
  return out;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets an environment variable for one test and puts the old value back afterwards.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvironmentVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline const std::string Section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Plaintex]\r\n";
inline const std::string Header = "REGEDIT4\r\n\r\n" + Section;

// The value a line of a registry file written by TRegistry holds, read the way the registry
// editor reads it: "text", dword:, hex: and hex(N):, long lines continued with a backslash.
inline std::optional<RawValue> valueOfLine(std::string_view data) {
  auto hexBytes = [](std::string_view list) -> std::optional<Bytes> {
    Bytes out;
    for (std::size_t at = 0; at < list.size(); at += 3) {
      if (at + 2 > list.size() || (at + 2 < list.size() && list[at + 2] != ',')) return std::nullopt;
      out.push_back(std::uint8_t(std::stoul(std::string(list.substr(at, 2)), nullptr, 16)));
    }
    return out;
  };
  if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
    Bytes text;
    for (std::size_t i = 1; i + 1 < data.size(); ++i) {
      if (data[i] == '\\') ++i;
      text.push_back(std::uint8_t(data[i]));
    }
    text.push_back(0);
    return RawValue{REG_SZ, text};
  }
  if (data.starts_with("dword:") && data.size() == 14) {
    const auto n = std::uint32_t(std::stoul(std::string(data.substr(6)), nullptr, 16));
    return RawValue{REG_DWORD, {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)}};
  }
  std::uint32_t type = REG_BINARY;
  if (data.starts_with("hex(")) {
    const std::size_t close = data.find("):");
    if (close == std::string_view::npos) return std::nullopt;
    type = std::uint32_t(std::stoul(std::string(data.substr(4, close - 4)), nullptr, 16));
    data.remove_prefix(close + 2);
  } else if (data.starts_with("hex:")) {
    data.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  const std::optional<Bytes> bytes = hexBytes(data);
  if (!bytes) return std::nullopt;
  return RawValue{type, *bytes};
}

// Each test gets a registry file of its own in a new folder, through $PLAINTEX_REGISTRY.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "plaintex-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    file = folder / "Plaintex.reg";
    environment.emplace("PLAINTEX_REGISTRY", file.c_str());
  }
  void TearDown() override {
    environment.reset();
    std::filesystem::remove_all(folder);
  }

  // Back to no registry file at all.
  void clearStore() {
    std::filesystem::remove(file);
    rawText.clear();
  }

  // A value of any type and size, written into the file as a user editing it would.
  void storeRaw(const std::string& name, std::uint32_t type, const Bytes& data) {
    if (rawText.empty()) rawText = Header;
    std::ostringstream line;
    line << '"' << name << "\"=hex(" << std::hex << type << "):" << hexList(data) << "\r\n";
    rawText += line.str();
    writeText(file, rawText);
  }

  // The value of the settings key as the file holds it, or nothing when it is missing.
  std::optional<RawValue> storedValue(const std::string& name) {
    std::istringstream lines(readText(file));
    std::string line;
    bool inKey = false;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("[")) {
        inKey = line + "\r\n" == Section;
        continue;
      }
      // Continuation lines: a final backslash, the next line indented.
      std::string next;
      while (line.ends_with("\\") && std::getline(lines, next)) {
        if (!next.empty() && next.back() == '\r') next.pop_back();
        line.pop_back();
        line += next.substr(next.find_first_not_of(' '));
      }
      const std::string start = '"' + name + "\"=";
      if (inKey && line.starts_with(start)) {
        const std::optional<RawValue> value = valueOfLine(std::string_view(line).substr(start.size()));
        EXPECT_TRUE(value) << "cannot read " << line;
        return value;
      }
    }
    return std::nullopt;
  }

  const std::string keyPath = "SOFTWARE\\Morvane\\Plaintex";
  std::filesystem::path folder;
  std::filesystem::path file;
  std::optional<EnvironmentVariable> environment;
  std::string rawText;
};

#endif

}  // namespace testing_registry
