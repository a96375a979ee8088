#pragma once
// TRegistry: one open key of the registry at a time, with typed reads and writes of its values.
// On Windows it is the real registry, seen in its 32-bit view, where the values of the 32-bit
// program before us already are. Elsewhere it is a text file in the registry editor's REGEDIT4
// format (see registry_file.cpp), which a user can read, edit and import into Windows.
//
// Texts are 8-bit strings, passed through as they are: ANSI (Windows-1252) text, or file names in
// the core's own encoding. On Windows they are UTF-8 and become UTF-16 in the registry, so that
// no file name is lost; text that is not UTF-8 is taken as Windows-1252 there.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
// The root keys and value types with the numbers Windows gives them, so that a registry file
// means the same here as there.
enum HKEY : std::uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
  HKEY_USERS = 0x80000003u,
  HKEY_CURRENT_CONFIG = 0x80000005u,
};
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;
#endif

// A read or write that failed; the message names the value.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace registry_detail {
class Key;
}

class TRegistry {
 public:
  // No key open; the root is HKEY_CURRENT_USER until set.
  TRegistry();
  // Closes the current key, if any.
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // The root for the paths of later OpenKey calls; closes the current key.
  void SetRootKey(HKEY root);
  HKEY RootKey() const { return root_; }

  // Opens the key at `path` below the root ("SOFTWARE\Morvane\Plaintex"), creating it and its
  // parents when missing and `canCreate` is set, and makes it the current key. Never throws:
  // false means no key is open.
  bool OpenKey(const std::string& path, bool canCreate);
  void CloseKey();

  // A REG_DWORD of exactly four bytes, as a signed integer. Throws when no key is open, the value
  // is missing, or it has another type or size.
  std::int32_t ReadInteger(const std::string& name);
  // ReadInteger(name) != 0.
  bool ReadBool(const std::string& name);
  // The text of a REG_SZ or REG_EXPAND_SZ up to its first zero, nothing expanded. A missing value
  // or one of size 0 gives the empty text; another type throws.
  std::string ReadString(const std::string& name);
  // Copies the value's bytes to the start of `buffer` and returns their number; a missing value
  // copies nothing and gives 0. Throws for a REG_SZ, REG_EXPAND_SZ or REG_DWORD, or a value longer
  // than `size`; any other type is copied.
  int ReadBinaryData(const std::string& name, void* buffer, int size);

  // Writes a REG_DWORD; a boolean as 1 or 0. Each write throws when the value cannot be set.
  void WriteInteger(const std::string& name, std::int32_t value);
  void WriteBool(const std::string& name, bool value);
  // Writes a REG_SZ of the text and its terminating zero.
  void WriteString(const std::string& name, const std::string& value);
  // Writes a REG_BINARY of `size` bytes.
  void WriteBinaryData(const std::string& name, const void* buffer, int size);

 private:
  registry_detail::Key& currentKey(const std::string& name, const char* failure);

  HKEY root_ = HKEY_CURRENT_USER;
  std::unique_ptr<registry_detail::Key> key_;
};
