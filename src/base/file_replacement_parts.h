#pragma once
// What the POSIX and the Windows file replacement share: the names of temporaries, how far links
// are followed, and the synchronisation of many files at once.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class FileReplacement;

namespace file_replacement_parts {

// Links are followed at most this far, as the kernel does.
inline constexpr int kMaxLinkHops = 40;
inline constexpr int kNameAttempts = 100;

// The folder a file is in; "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& file);

// A name nobody else uses: random, so that two writers never meet. Always of the same short
// length, so that it fits in a folder wherever the target's own name does.
inline constexpr std::size_t kTemporaryNameSize = 32;
std::string temporaryLeaf();

// Runs `sync` on every file, from a few threads.
void syncEach(const std::vector<FileReplacement*>& files, const std::function<bool(FileReplacement&)>& sync);

}  // namespace file_replacement_parts
