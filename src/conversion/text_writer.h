#pragma once
// The plain-text export: the writer that puts lines into a text file, each followed by CR LF, and
// the formatted documents' bytes into theirs, by the same safe replacement.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "file_replacement.h"
#include "text_sink.h"

// A text file that could not be written; what() is the message for the user, Kind() what went
// wrong (Exists: a file under the name was kept, as ExistingFile::Keep asked).
class ETextFileError : public std::runtime_error {
 public:
  explicit ETextFileError(const std::string& message, FileReplacementError kind = FileReplacementError::Write,
                          std::error_code reason = {})
      : std::runtime_error(message), kind_(kind), reason_(reason) {}
  FileReplacementError Kind() const { return kind_; }
  // The system's reason, when it gave one, for a caller that says it after the message (the
  // converter: "Cannot create file out: Is a directory"); the window's box shows the message alone.
  std::error_code Reason() const { return reason_; }

 private:
  FileReplacementError kind_;
  std::error_code reason_;
};

// Pushes every line in order into the sink it is given; may throw to abort the write.
using LineProducer = std::function<void(const LineSink&)>;

// Writes the lines, each followed by CR LF, to the named file (UTF-8), replacing it when it
// exists, by FileReplacement's rules (file_replacement.h): a failure leaves an existing file as
// it was and no temporary file behind; a name the user could not open for writing, or a link
// that must not be followed, is refused unchanged.
// Throws ETextFileError "Cannot create file <name>" or "Cannot write file <name>"; an exception
// from the producer aborts the write the same way and passes on unchanged.
void WriteTextFile(const std::string& FileName, const LineProducer& produce);

// Pushes every piece of a file's bytes in order into the sink it is given; may throw to abort.
using DataProducer = std::function<void(const DataSink&)>;

// Any bytes, as they come, with the same replacement rules and messages as WriteTextFile: for
// the formatted documents. With ExistingFile::Keep a file under the name is never replaced (an
// ETextFileError of kind Exists, "<name> exists").
void WriteDataFile(const std::string& FileName, const DataProducer& produce,
                   ExistingFile existing = ExistingFile::Replace);
void WriteDataStandardOutput(const DataProducer& produce);

// The same file written, but not yet put in place: for a caller that puts many files in place
// together (FileReplacementBatch). Throws as WriteDataFile does for what goes wrong up to then;
// a commit that fails says so in the message CommitFailureMessage gives for its error.
std::unique_ptr<FileReplacement> WriteDataFileUncommitted(const std::string& FileName, const DataProducer& produce,
                                                          ExistingFile existing = ExistingFile::Replace);
std::string CommitFailureMessage(const std::string& FileName, FileReplacementError error);

// The line end of the text files, for a writer of data whose lines already end in it.
inline constexpr std::string_view kTextLineEnd = "\r\n";
