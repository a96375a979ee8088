#pragma once
// Which file a name leads to, as the file system knows it: the device and the file number
// (inode), so that two names of one file (a hard link, a symbolic link, "./a" and "a") compare
// equal and two files never do, whatever their names look like.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

struct FileIdentity {
  std::uint64_t device = 0, file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file `name` leads to, links followed; nothing when there is no such file.
std::optional<FileIdentity> identityOfFile(const std::filesystem::path& name);

// Whether writing under `output` would write into the file `input` (a document being converted
// or shown): both names lead to one existing file, by identity, so that a link or another
// spelling of the name is caught too. False when either is missing.
bool isSameFile(const std::filesystem::path& output, const std::filesystem::path& input);
