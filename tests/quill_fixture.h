#pragma once
// Test helpers: Quill files built byte by byte, a folder of its own for each test, and the real
// documents of the shared corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "file_name.h"

namespace quill_fixture {

// The four bytes of a big-endian 32-bit number.
inline std::string u32be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// A Quill file, field by field. Unless told otherwise the identifier is right, the bytes that
// are not examined are zero and the text end offset lies at the end of the body.
struct QuillBytes {
  std::string lead = std::string(2, '\0');  // offsets 0 and 1
  std::string identifier = "vrm1qdf0";
  std::optional<std::uint32_t> textEnd;
  std::string gap = std::string(6, '\0');  // offsets 14 to 19
  std::string header, footer, body;
  std::string afterText;  // bytes after the text end offset

  std::uint32_t bodyStart() const { return static_cast<std::uint32_t>(20 + header.size() + 1 + footer.size() + 1); }
  std::string build() const {
    const std::uint32_t end = textEnd.value_or(bodyStart() + static_cast<std::uint32_t>(body.size()));
    return lead + identifier + u32be(end) + gap + header + '\0' + footer + '\0' + body + afterText;
  }
};

inline std::string quillDocument(std::string header, std::string footer, std::string body) {
  QuillBytes bytes;
  bytes.header = std::move(header);
  bytes.footer = std::move(footer);
  bytes.body = std::move(body);
  return bytes.build();
}

inline void writeFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(pathFromUtf8(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << name;
}

inline std::string readFile(const std::string& name) {
  std::ifstream in(pathFromUtf8(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool fileExists(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(pathFromUtf8(name), error);
}

// A new folder for one test, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("plaintex-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code error;
#ifndef _WIN32
    // A test may have taken away the folder's write permission.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
#endif
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The UTF-8 name of `name` inside the folder.
  std::string file(std::string_view name) const { return utf8FromPath(path_ / pathFromUtf8(name)); }
  std::string name() const { return utf8FromPath(path_); }
  // The names of everything in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(utf8FromPath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// A document of the shared corpus, or nothing when the corpus is not there.
inline std::optional<std::string> corpusFile(std::string_view name) {
  const std::string file = utf8FromPath(pathFromUtf8(PLAINTEX_CORPUS) / pathFromUtf8(name));
  if (!fileExists(file)) return std::nullopt;
  return file;
}

}  // namespace quill_fixture
