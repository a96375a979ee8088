#pragma once
// Replacing a file safely: the one way the text writer, the registry file and the PDF printing
// put new contents under a name.
//
// The new contents go into a temporary file beside the target and take its place by a rename
// only once all of them are written and on the disk; the folder is then synchronised, so that a
// crash right after never brings back the old file under the name. A failure at any step leaves
// an existing file as it was and no temporary file behind, also after Ctrl+C, SIGTERM or SIGHUP
// in a program that calls RemovePendingTemporaries from its handler (however many replacements
// it has open). On Linux the temporary has no name at all (O_TMPFILE) until it is complete; it is
// then linked under a free name at once, or, to replace a file, under a temporary name that the
// rename takes away right after: a kill -9 in that instant leaves that one complete copy, as
// ".plaintex-<16 hex digits>.tmp" beside the target. Where O_TMPFILE is missing (FAT, NFS, CIFS)
// the temporary has that name from the start, and a kill -9 leaves every one not yet renamed.
// Everything is done relative to the folder's descriptor, so a file whose path is near PATH_MAX
// is replaced as well as any other.
//
// The rules, the same for every caller:
// - A symbolic link is followed, so that the file it points to is replaced and the link stays;
//   but only where the kernel would let an open follow it: not in a sticky, world-writable folder
//   when the link belongs neither to the user nor to the folder's owner.
// - Only a regular file is written: a FIFO, socket or device under the name is refused, and so is
//   a file in a sticky, world-writable folder (such as /tmp) that belongs neither to the user nor
//   to the folder's owner, as the kernel's protected_regular and protected_fifos refuse them to
//   an open that may create.
// - A name the user could not have opened for writing (a read-only file) is refused, unchanged.
// - The replaced file keeps its permissions, and its owner where the user may set it.
// - Some files cannot be replaced and are written in place: a file with several hard links
//   (every name must see the new contents), a file in a folder that refuses new files by
//   permission, another user's file in a sticky folder (the rename would be refused). The new
//   contents then go first to a temporary in the user's temporary folder ($TMPDIR, or /tmp);
//   only when the target has room for all of them (posix_fallocate) are they copied in, so that
//   a full disk refuses the write with the old contents untouched.
// - With ExistingFile::Keep nothing that exists under the name is ever replaced, also a file that
//   appears there while the new one is written: the name is taken only where it is free.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "file_identity.h"

struct PendingTemporaryName;

enum class FileReplacementError {
  None,
  Create,  // the target cannot be created or opened for writing, or has no room; nothing changed
  Write,   // writing, synchronising or putting the new file in place failed
  Exists,  // ExistingFile::Keep, and a file exists under the name (or appeared there); kept
};

// The reason a replacement gives for a name that leads to something other than a regular file
// (a FIFO, a socket, a device), which the system has no reason of its own for.
std::error_code NotARegularFile();

// Whether a file that exists under the target's name is replaced or kept.
enum class ExistingFile { Replace, Keep };

class FileReplacement {
 public:
  // Anonymous: written through write() only. Named: the temporary has a name from the start, for
  // a writer that opens it by name (Qt's PDF writer); it is removed again on every failure.
  enum class Temporary { Anonymous, Named };

  // Prepares the replacement of `target`; error() says whether that worked.
  explicit FileReplacement(const std::filesystem::path& target, Temporary kind = Temporary::Anonymous,
                           ExistingFile existing = ExistingFile::Replace);
  // Without a commit, removes the temporary: the target stays as it was.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  FileReplacementError error() const { return error_; }
  // Why the system refused, when it said (a folder under the name, no permission, a full disk):
  // for a message that gives the reason after the file's name. Empty for Exists.
  std::error_code reason() const { return reason_; }
  // The name the contents are written under (Named): the temporary's, beside the target or, in
  // place, in the temporary folder.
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
#ifndef _WIN32
  // A new descriptor of that file, for the caller to close; -1 when there is none. Taken before the commit, it keeps the file alive after it: a file number is not given
  // to another file while one is open, so the name leading to that number later means that
  // nobody has put another file in its place meanwhile (the identity alone cannot say so, since
  // a file replaced and closed may give its number to the next one).
  int openWritten() const;
#endif

 private:
  friend class FileReplacementBatch;
  bool syncContents();
  // The rename without the folder's synchronisation.
  bool putInPlace();

  void fail(FileReplacementError error, std::error_code reason = {});
  void discard();

  std::filesystem::path target_, writePath_;
  FileReplacementError error_ = FileReplacementError::None;
  std::error_code reason_;
  bool inPlace_ = false;
  bool committed_ = false;
  bool keep_ = false;  // ExistingFile::Keep
  mutable std::optional<FileIdentity> identity_;
  bool copyIntoTarget();
#ifdef _WIN32
  void* handle_ = nullptr;        // what write() writes into: the temporary
  void* targetHandle_ = nullptr;  // in place: the target, written at the commit
  bool targetExists_ = false;
#else
  bool openTemporaryBeside(Temporary kind, int& error);
  bool openTemporaryElsewhere(Temporary kind);
  bool nameTemporary(int folder, Temporary kind);
  bool linkAt(const std::string& name) const;
  bool rename();
  void closeFolders();

  int fd_ = -1;             // what write() writes into: the temporary
  int folderFd_ = -1;       // the target's folder
  int targetFd_ = -1;       // in place: the target, written at the commit
  int temporaryFd_ = -1;    // the folder of a named temporary (the target's or the temporary folder)
  std::string name_;        // the target's name in its folder
  std::string temporary_;   // a named temporary's name in its folder; empty while it has none
  struct PendingTemporaryName* pending_ = nullptr;  // the signal handler's record of the named temporary
  bool anonymous_ = false;  // O_TMPFILE: no name until the commit
  bool targetExisted_ = false;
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
  // Commits every replacement, in the order they were added; each one's error() tells how it
  // went. The batch is empty again afterwards.
  std::vector<std::unique_ptr<FileReplacement>> commit();

 private:
  // Makes the contents of every replacement durable and puts each in place: one way on each
  // platform.
  static void commitTogether(const std::vector<FileReplacement*>& open);
  std::vector<std::unique_ptr<FileReplacement>> replacements_;
};

// How many replacements a batch may hold at once, by the descriptors the process may still open
// now: each one held takes up to kDescriptorsPerReplacement (its file, its folder, in place the
// target too), and `reserved` stay free for the rest (the documents being read, the threads'
// files). At least one.
inline constexpr std::size_t kDescriptorsPerReplacement = 3;
std::size_t RoomForReplacements(std::size_t reserved);

// Removes every named temporary file that a FileReplacement of this process has not yet put in
// place or removed. Async-signal-safe: for a handler of SIGINT, SIGTERM or SIGHUP.
void RemovePendingTemporaries() noexcept;
