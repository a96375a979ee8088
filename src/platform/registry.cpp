/*
 * Turns typed reads and writes into the type number and raw bytes that a key stores. OpenKey makes
 * a key current, and reads and writes reach it through currentKey, which refuses when none is
 * open. Failures leave as ERegistryException with the value's name put into the message.
 */
#include "registry.h"

#include <algorithm>
#include <cstring>

#include "registry_key.h"

namespace registry_detail {

void fail(const char* format, const std::string& name) {
  std::string message = format;
  // The format must contain "%s": without it find gives npos and replace throws std::out_of_range
  // instead.
  message.replace(message.find("%s"), 2, name);
  throw ERegistryException(message);
}

}  // namespace registry_detail

using registry_detail::GetDataFailed;
using registry_detail::InvalidDataType;
using registry_detail::SetDataFailed;
using registry_detail::Value;
using registry_detail::fail;

TRegistry::TRegistry() = default;
// Defined here, where registry_key.h is included, because unique_ptr needs the whole Key type to
// delete it.
TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root) {
  // A key opened under the old root must not stay current under the new one.
  CloseKey();
  root_ = root;
}

bool TRegistry::OpenKey(const std::string& path, bool canCreate) {
  // Closing first means a failed open leaves no key, and lets a file-backed key write the values
  // it still keeps before the file is loaded again.
  CloseKey();
  key_ = registry_detail::openKey(root_, path, canCreate);
  return key_ != nullptr;
}

void TRegistry::CloseKey() { key_.reset(); }

registry_detail::Key& TRegistry::currentKey(const std::string& name, const char* failure) {
  // A zero cannot be part of a value name on either backend; cut short, the name would reach
  // another value.
  if (!key_ || name.find('\0') != std::string::npos) fail(failure, name);
  return *key_;
}

std::int32_t TRegistry::ReadInteger(const std::string& name) {
  const std::optional<Value> value = currentKey(name, GetDataFailed).read(name);
  if (!value) fail(GetDataFailed, name);
  // A shorter REG_DWORD would leave part of the integer unset: it fails like a wrong type.
  if (value->Type != REG_DWORD || value->Data.size() != 4) fail(InvalidDataType, name);
  const auto& d = value->Data;
  // Low byte first: 01 02 00 00 gives 513, FF FF FF FF gives -1.
  return std::int32_t(std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 |
                      std::uint32_t(d[3]) << 24);
}

bool TRegistry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }

std::string TRegistry::ReadString(const std::string& name) {
  const std::optional<Value> value = currentKey(name, GetDataFailed).read(name);
  if (!value) return {};
  if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ) fail(InvalidDataType, name);
  const auto& d = value->Data;
  // Data without a zero is taken whole, as find then returns the end.
  return std::string(d.begin(), std::find(d.begin(), d.end(), std::uint8_t(0)));
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int size) {
  const std::optional<Value> value = currentKey(name, GetDataFailed).read(name);
  if (!value) return 0;
  if (value->Type == REG_SZ || value->Type == REG_EXPAND_SZ || value->Type == REG_DWORD)
    fail(InvalidDataType, name);
  // The sign is tested first, since a negative size cast to size_t would pass as a huge one.
  // Nothing has been copied when this fails.
  if (size < 0 || value->Data.size() > std::size_t(size)) fail(GetDataFailed, name);
  // An empty vector may give a null pointer, which memcpy does not allow even for zero bytes.
  if (!value->Data.empty()) std::memcpy(buffer, value->Data.data(), value->Data.size());
  return int(value->Data.size());
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  // Unsigned, so that the shifts work on the plain bit pattern: -2 is stored as FE FF FF FF.
  const auto u = std::uint32_t(value);
  currentKey(name, SetDataFailed)
      .write(name, Value{REG_DWORD,
                         {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16),
                          std::uint8_t(u >> 24)}});
}

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  Value v{REG_SZ, std::vector<std::uint8_t>(value.begin(), value.end())};
  // The zero counts as data: "ab" is stored as three bytes.
  v.Data.push_back(0);
  currentKey(name, SetDataFailed).write(name, v);
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int size) {
  // A negative size would put the end of the byte range before its start.
  if (size < 0) fail(SetDataFailed, name);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  currentKey(name, SetDataFailed)
      .write(name, Value{REG_BINARY, std::vector<std::uint8_t>(bytes, bytes + size)});
}
