#pragma once
// Replacing a file safely: the one way the text writer, the registry file and the PDF printing
// put new contents under a name.
//
// The new contents go into a temporary file beside the target and take its place by a rename
// only once all of them are written and on the disk; the folder is then synchronised, so that a
// crash right after never brings back the old file under the name. A failure at any step leaves
// an existing file as it was and no temporary file behind, also after Ctrl+C, SIGTERM or SIGHUP
// in a program that calls RemovePendingTemporaries from its handler; on Linux the temporary has
// no name at all (O_TMPFILE) until it is complete, so not even kill -9 leaves one.
//
// The rules, the same for every caller:
// - A symbolic link is followed, so that the file it points to is replaced and the link stays;
//   but only where the kernel would let an open follow it: not in a sticky, world-writable folder
//   when the link belongs neither to the user nor to the folder's owner.
// - A name the user could not have opened for writing (a read-only file, a FIFO without a reader)
//   is refused, the file unchanged.
// - The replaced file keeps its permissions, and its owner where the user may set it.
// - Some files cannot be replaced and are written in place: a device, a file with several hard
//   links (every name must see the new contents), a file in a folder that refuses new files by
//   permission, another user's file in a sticky folder (the rename would be refused).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "file_identity.h"

enum class FileReplacementError {
  None,
  Create,  // the target cannot be created or opened for writing; nothing was changed
  Write,   // writing, synchronising or putting the new file in place failed
};

class FileReplacement {
 public:
  // Anonymous: written through write() only. Named: the temporary has a name from the start, for
  // a writer that opens it by name (Qt's PDF writer); it is removed again on every failure.
  enum class Temporary { Anonymous, Named };

  // Prepares the replacement of `target`; error() says whether that worked.
  explicit FileReplacement(const std::filesystem::path& target, Temporary kind = Temporary::Anonymous);
  // Without a commit, removes the temporary: the target stays as it was.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  FileReplacementError error() const { return error_; }
  // The name the contents are written under: the temporary's (Named), or the target's in place.
  const std::filesystem::path& writePath() const { return writePath_; }
  // The file the name finally stands for, links followed.
  const std::filesystem::path& target() const { return target_; }

  bool write(const char* data, std::size_t size);
  bool write(std::string_view data) { return write(data.data(), data.size()); }
  // Puts the written contents in place. False, with error() Write, when that failed; the target
  // is then unchanged unless it was written in place.
  bool commit();
  // The file the contents are written into, which the name stands for once they are in place.
  std::optional<FileIdentity> identity() const;

 private:
  friend class FileReplacementBatch;
  bool syncContents();
  // The rename without the folder's synchronisation.
  bool putInPlace();

  void fail(FileReplacementError error);
  void discard();

  std::filesystem::path target_, writePath_;
  FileReplacementError error_ = FileReplacementError::None;
  bool inPlace_ = false;
  bool committed_ = false;
  int slot_ = -1;  // the signal handler's record of a named temporary
  mutable std::optional<FileIdentity> identity_;
#ifdef _WIN32
  void* handle_ = nullptr;
  bool targetExists_ = false;
#else
  int fd_ = -1;
  bool anonymous_ = false;  // O_TMPFILE: no name until the commit
  bool targetExisted_ = false;
  bool linkAt(const std::string& self, const std::filesystem::path& name) const;
#endif
};

// Replacements put in place together, for a program that writes many files in one run: every
// file is written in full first; then all of them are made durable together (one syncfs for each
// file system on Linux, elsewhere an fsync of each from a few threads at once); only then is each
// renamed into place (or, where the name is free, linked under it), and each folder synchronised
// once. A crash at any moment leaves each name with its
// old contents or its new ones, never a part of them, as one replacement does.
class FileReplacementBatch {
 public:
  // Takes a replacement whose contents are all written; it keeps its file open until the commit.
  void add(std::unique_ptr<FileReplacement> replacement);
  std::size_t size() const { return replacements_.size(); }
  // How many replacements a batch holds before it had better be committed: each holds an open
  // file, and a process may open only so many.
  static std::size_t capacity();
  // Commits every replacement, in the order they were added; each one's error() tells how it
  // went. The batch is empty again afterwards.
  std::vector<std::unique_ptr<FileReplacement>> commit();

 private:
  std::vector<std::unique_ptr<FileReplacement>> replacements_;
};

// Writes `contents` to `target` by the rules above.
FileReplacementError ReplaceFileContents(const std::filesystem::path& target, std::string_view contents);

// Removes every named temporary file that a FileReplacement of this process has not yet put in
// place or removed. Async-signal-safe: for a handler of SIGINT, SIGTERM or SIGHUP.
void RemovePendingTemporaries() noexcept;
