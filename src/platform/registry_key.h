#pragma once
// What TRegistry needs of a backend: one open key whose values can be read and written with
// their types. The typed rules (sizes, which type a read accepts) live in registry.cpp, once for
// both backends.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry.h"

namespace registry_detail {

// A value with its type. The data of REG_SZ and REG_EXPAND_SZ is 8-bit text with its zeros, also
// on Windows, where the registry holds it as UTF-16.
struct Value {
  std::uint32_t Type = REG_NONE;
  std::vector<std::uint8_t> Data;
};

inline constexpr const char* GetDataFailed = "Failed to get data for '%s'";
inline constexpr const char* InvalidDataType = "Invalid data type for '%s'";
inline constexpr const char* SetDataFailed = "Failed to set data for '%s'";

// An ERegistryException whose message is `format` with the value's name put in.
[[noreturn]] void fail(const char* format, const std::string& name);

class Key {
 public:
  virtual ~Key() = default;
  // The value, or nothing when it is missing; throws on any other failure.
  virtual std::optional<Value> read(const std::string& name) = 0;
  // Stores the value before returning; throws when it cannot be set.
  virtual void write(const std::string& name, const Value& value) = 0;
};

// The key at `path` below `root`, created with its parents when missing and `canCreate` is set;
// null when it cannot be opened. Never throws.
std::unique_ptr<Key> openKey(HKEY root, const std::string& path, bool canCreate);

}  // namespace registry_detail
