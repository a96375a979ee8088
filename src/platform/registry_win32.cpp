// The real registry, through the wide-character calls so that no file name is lost to the ANSI
// code page, and in the 32-bit view (KEY_WOW64_32KEY), where the 32-bit program before us kept
// its values.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "registry_key.h"

namespace {

using registry_detail::Value;

// Our texts are UTF-8; bytes that are not are ANSI text and taken as Windows-1252.
std::wstring widen(const char* text, int length) {
  // The conversion calls treat a length of zero as an error, so empty text is answered first.
  if (length == 0) return {};
  for (UINT codePage : {UINT(CP_UTF8), UINT(1252)}) {
    // The strict flag makes invalid UTF-8 fail instead of being replaced, and the loop goes on to
    // 1252. A lone byte E9 takes that way and becomes "é".
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    // The first call only measures. As the length is given explicitly, zeros in the text are
    // converted like other characters and none is added.
    const int n = MultiByteToWideChar(codePage, flags, text, length, nullptr, 0);
    if (n <= 0) continue;
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(codePage, flags, text, length, wide.data(), n);
    return wide;
  }
  return {};
}

std::wstring widen(const std::string& text) { return widen(text.data(), int(text.size())); }

// The reverse of widen, always to UTF-8; zeros within `length` are kept as well.
std::string narrow(const wchar_t* text, int length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string bytes(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// Only these two types are converted; data of other types, REG_MULTI_SZ among them, passes as raw
// bytes.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

class Win32Key : public registry_detail::Key {
 public:
  // Takes over the handle and closes it in the destructor. A copy would close it twice, hence the
  // deleted ones.
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  std::optional<Value> read(const std::string& name) override {
    const std::wstring wideName = widen(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Without a buffer this asks only for the size in bytes.
    LONG result = RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, nullptr, &size);
    std::vector<std::uint8_t> data;
    // The value can grow between the two calls when another program writes it.
    while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
      // On ERROR_MORE_DATA the failed call has put the size now needed into `size`, so each round
      // tries with a larger buffer.
      data.resize(size);
      result = RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, data.data(), &size);
      if (result == ERROR_SUCCESS) break;
    }
    if (result == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (result != ERROR_SUCCESS) registry_detail::fail(registry_detail::GetDataFailed, name);
    // The value may also have shrunk since it was measured; only the bytes really read are kept.
    data.resize(size);
    if (isText(type)) {
      // `size` counts bytes, and an odd last byte is dropped: 5 bytes give 2 characters.
      std::vector<wchar_t> wide(size / sizeof(wchar_t));
      std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
      const std::string text = narrow(wide.data(), int(wide.size()));
      data.assign(text.begin(), text.end());
    }
    return Value{type, std::move(data)};
  }

  void write(const std::string& name, const Value& value) override {
    std::vector<std::uint8_t> data = value.Data;
    if (isText(value.Type)) {
      // The zeros in the data are converted with the text, so the terminator is stored only if the
      // caller's data has one.
      const std::wstring wide = widen(reinterpret_cast<const char*>(data.data()), int(data.size()));
      // From characters back to bytes: "ab" and its zero are 3 characters and 6 bytes.
      data.resize(wide.size() * sizeof(wchar_t));
      std::memcpy(data.data(), wide.data(), data.size());
    }
    const LONG result = RegSetValueExW(key_, widen(name).c_str(), 0, value.Type,
                                       data.empty() ? nullptr : data.data(), DWORD(data.size()));
    if (result != ERROR_SUCCESS) registry_detail::fail(registry_detail::SetDataFailed, name);
  }

 private:
  HKEY key_;
};

}  // namespace

namespace registry_detail {

std::unique_ptr<Key> openKey(HKEY root, const std::string& path, bool canCreate) {
  std::string relative = path;
  while (!relative.empty() && relative.front() == '\\') relative.erase(0, 1);
  while (!relative.empty() && relative.back() == '\\') relative.pop_back();
  // c_str() would end the path at the zero and open a key higher up instead.
  if (relative.find('\0') != std::string::npos) return nullptr;
  const std::wstring widePath = widen(relative);
  // Full access is asked for in both cases, so a key that may only be read gives null too.
  const REGSAM access = KEY_ALL_ACCESS | KEY_WOW64_32KEY;
  HKEY key = nullptr;
  const LONG result =
      canCreate ? RegCreateKeyExW(root, widePath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, &key, nullptr)
                : RegOpenKeyExW(root, widePath.c_str(), 0, access, &key);
  if (result != ERROR_SUCCESS) return nullptr;
  return std::make_unique<Win32Key>(key);
}

}  // namespace registry_detail
