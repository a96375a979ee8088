#pragma once
// The Quill documents inside QL media as documents of a run: a FILE that is a medium stands for
// every Quill document in it, and a FILE that is a path through a medium ("disk.img/docs/letter_doc")
// for that one. Each is read from the medium's bytes, as the same document would be from a file,
// and written into the medium's folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "options.h"
#include "ql_medium.h"

class ByteSource;

// A medium whose documents the run converts. One opened from its file is held for the whole run;
// one kept in another (a floppy image in a zip) is let go once listed, opened again from its
// medium when the first of its documents is read and let go when the last one is, so that a run
// holds the media under way rather than every image of a zip at once.
class RunMedium {
 public:
  explicit RunMedium(std::shared_ptr<const QlMedium> medium);
  // File `index` of `outer`, which is kept in `depth` other media; `opened` is that file opened.
  RunMedium(std::shared_ptr<RunMedium> outer, std::size_t index, int depth, std::shared_ptr<const QlMedium> opened);
  RunMedium(const RunMedium&) = delete;
  RunMedium& operator=(const RunMedium&) = delete;
  ~RunMedium();

  // Its listing, which stays when its bytes go.
  const std::vector<MediumFile>& files() const { return files_; }
  // Counts file `index` among the documents the run reads from it.
  void expect(std::size_t index);
  // Lets go of a medium kept in another until the first of its documents is read.
  void letGo();
  // The data of file `index` (a deleted one too), from any thread.
  MediumReadResult read(std::size_t index);

 private:
  // The medium, opened again from the one it is kept in when it is not held: held from then on
  // while any of its documents is unread.
  std::shared_ptr<const QlMedium> held(MediumError& error);

  std::mutex mutex_;
  std::shared_ptr<const QlMedium> kept_;  // always for a medium opened from its file
  std::shared_ptr<RunMedium> outer_;      // null for a medium opened from its file
  std::size_t index_ = 0;
  int depth_ = 0;
  std::vector<MediumFile> files_;
  std::set<std::size_t> unread_;
};

struct MediumDocument {
  std::shared_ptr<RunMedium> medium;
  std::size_t index = 0;        // in the medium's listing
  std::string output;           // the output file, inside the medium's folder
  std::vector<std::string> folders;  // the folders to make for it, outermost first
  std::int64_t updateTime = 0;  // Unix time
  bool dated = false;           // false when the medium gives no date
};

// The folders a run makes for its outputs inside the output folder (a medium's, a folder's tree
// mirrored): each one that is missing made, one that is there a folder itself, never a link that
// could lead out of the output folder.
class OutputFolders {
 public:
  // Makes `folders`, outermost first; false, the first failure said once, when one cannot be.
  bool make(const std::vector<std::string>& folders);

 private:
  std::set<std::string> made_, failed_;
};

// What a named file holds, told by its first bytes (and a medium's by its size): Unknown for a
// name that is no regular file or cannot be read, which the reader reports as it finds it.
enum class FileContent { Quill, Medium, Other, Unknown };
FileContent contentOf(const std::string& name);
// How the run opens a medium: zips through libzip's reader, in a build that has one.
MediumOptions converterMediumOptions();

// Replaces each medium of `options.files` by its documents, named by their paths through the
// medium, and remembers where each comes from (mediumDocument); when the run writes files, the
// folders they go in are made (a folder that cannot be made is said, and its documents left
// out). What a medium holds besides its documents is counted in one line; a medium that cannot
// be opened, or a path that leads to no file, is said and left out. `ok` is set false for what
// was left out. Throws UsageError when -O names the output of a whole medium or of one of its
// directories. Call once, before any thread starts.
void expandMedia(Options& options, bool& ok);

// How many media deep a run looks for media in a zip: a zip of floppy images, a zip in a zip and
// the floppies in that, no deeper.
inline constexpr int kDeepestWalked = 3;
// Whether a run that converts `medium`, kept in `depth` other media, converts file `file` of it as
// a medium of its own (a floppy image in a zip) rather than as a file: listing walks the same.
bool walksInto(const QlMedium& medium, const MediumFile& file, int depth);
// The name a run gives file `index` of the medium `name`: "arch.zip/disks/disk.img".
std::string nestedMediumName(const std::string& name, const QlMedium& medium, std::size_t index);
// Opens file `index` of `outer`, which is kept in `depth` other media, as a medium. Neither medium
// nor error for a zip that holds nothing of the QL's, which is a file like others.
MediumOpenResult openNestedMedium(const QlMedium& outer, std::size_t index, int depth);

// The medium document that a FILE of the run names, or null for a file of its own.
const MediumDocument* mediumDocument(const std::string& file);

// The medium's file that a path through a medium ("disk.img/docs") leads into; nothing for a
// file of its own or a name that leads into no medium.
std::optional<std::string> mediumLeadingInto(const std::string& file);

// The document's data, read from its medium; nothing (the message printed, by the document's
// name) when the medium cannot give it whole.
std::optional<std::vector<unsigned char>> readMediumDocument(const std::string& file, const MediumDocument& document);

// The standard input as a byte source that refuses a medium: nothing (the message printed) when
// its first bytes are those of a QL medium, which must be given as a file.
std::unique_ptr<ByteSource> StandardInputRefusingMedia();

// Sets the output's modification time to its document's QL date, when the medium gives one.
void stampMediumDate(const std::string& file, const std::string& output);
