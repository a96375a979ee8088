#pragma once
// The registry editor's file format, "REGEDIT4": text in, keys and values out, and back, with no
// file in sight. One section per key, "[HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Plaintex]", and
// one line per value:
//   "name"="text"          REG_SZ, the bytes as they are, with \ and " escaped
//   "name"=dword:0000002a  REG_DWORD of four bytes
//   "name"=hex:3c,00,...   REG_BINARY, long lines continued with a final backslash
//   "name"=hex(2):...      REG_EXPAND_SZ as its 8-bit bytes and one zero
//   "name"=hex(N):...      any other type N (in hex), or a text a quoted string cannot hold
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "registry_key.h"

namespace regedit {

using registry_detail::Value;

struct Entry {
  std::string Name;  // empty for the key's default value, "@" in the file
  Value Data;
  bool Removed = false;  // a value deleted ("-"): left out of the file
};

// Names of keys and values compare without regard to case, as in the Windows registry: every
// lookup goes through a hash of the lower-case name, so that a file of any size is read in time
// linear in its size.
struct Section {
  std::string Path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Plaintex"
  std::vector<Entry> Values;  // in the order of the file
  std::unordered_map<std::string, std::size_t> Index;  // lower-case name -> place in Values

  const Entry* find(std::string_view name) const;
  void set(std::string_view name, const Value& value);
  void remove(std::string_view name);
};

// The keys as a tree: each key is its lower-case last name under the key above it, so that a key
// nested ten thousand deep costs its name once, not each of its ten thousand parents' names.
class KeyTree {
 public:
  void add(std::string_view lowerPath);
  bool has(std::string_view lowerPath) const;

 private:
  using Child = std::pair<std::size_t, std::string>;  // the key above (0: the root), the name
  struct ChildHash {
    std::size_t operator()(const Child& child) const;
  };
  std::unordered_map<Child, std::size_t, ChildHash> children_;
};

struct Document {
  std::vector<Section> Sections;  // in the order of the file
  std::unordered_map<std::string, std::size_t> Index;  // lower-case path -> place in Sections
  KeyTree Keys;  // every section's key and the keys above it
  bool Malformed = false;  // something in the file could not be read

  const Section* find(std::string_view path) const;
  // The key exists when it has a section or a key below it has one.
  bool hasKey(std::string_view path) const;
  Section& section(std::string_view path);
};

// One pass over the file, in time linear in its size. Whatever cannot be read marks the document
// malformed and is skipped.
Document parse(std::string_view text);
// The file the registry editor would write for `doc`, lines ended by CR LF.
std::string format(const Document& doc);

}  // namespace regedit
