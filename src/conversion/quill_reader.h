#pragma once
// The Quill document reader: a header caption, a footer caption and the body as lines of plain
// text, or the message that says why the file could not be read.
//
// The reader reads through a ByteSource, so that the same code runs over a file on disk, over
// memory (the fuzz target) and over a source that fails part-way (the tests). The body loop hands
// each finished line to a consumer: ConvertQuillFile collects them, the batch converter writes
// them out as they come and so converts a file of any size in constant memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Why a document could not be read. The message says the same in the reader's own words; the
// kind lets a caller add a reason or choose its own wording without parsing the sentence.
enum class QuillFailure {
  None,
  CannotOpen,       // the file could not be opened, or is not a regular file
  NoIdentifier,     // the data ends before the identifier
  NotQuill,         // the identifier is not Quill's
  ReadError,        // the data ends within the text end offset, or reading failed in the body
  HeaderReadError,  // the header caption is cut off or too long
  FooterReadError,  // the footer caption is cut off or too long
};

// Every text is UTF-8: the document's QL characters are decoded as it is read.
struct TQuillDocument {
  std::string HeaderCaption, FooterCaption;
  std::vector<std::string> Lines;
  std::string ErrorMessage;
  // The captions as the file holds them, in QL bytes, for a caller that must show a byte that
  // is no character (the batch converter's --info); empty where the caption is absent.
  std::string HeaderBytes, FooterBytes;
  QuillFailure Failure = QuillFailure::None;
  // The operating system's reason for a failed open or read, when it gave one.
  std::error_code SystemError;
};

// Opens, reads and closes the named file (UTF-8). Never throws for anything found in the file.
TQuillDocument ConvertQuillFile(const std::string& FileName);

// Where the reader's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer` and returns how many it read: 0 at the end of the
  // data, -1 when reading failed (an I/O error, which is not the end of the data).
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
  // For a source that can seek: reads up to `size` bytes at `offset` as read() does, leaving
  // read()'s position where it was, and tells the source's size. A source that cannot seek gives
  // -1 from both.
  virtual std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size);
  virtual std::int64_t size();
  // The operating system's reason for the last failed read, when there is one.
  virtual std::error_code error() const { return {}; }
};

// ConvertQuillFile over any byte source.
TQuillDocument ConvertQuillSource(ByteSource& source, const std::string& fileName);

// The process's standard input as a byte source, in binary on every platform.
std::unique_ptr<ByteSource> StandardInputSource();

// The named file (UTF-8) as a byte source, opened as the reader opens it: nothing for what is
// not a regular file, with the system's reason in `error` when it gave one.
std::unique_ptr<ByteSource> OpenQuillFile(const std::string& fileName, std::error_code& error);

using LineConsumer = std::function<void(std::string_view line)>;
// Whole lines, each followed by the line end asked for.
using TextConsumer = std::function<void(std::string_view lines)>;

// One document read in two steps, for a caller that streams the lines: the preamble when it is
// made, the body on request.
class QuillReader {
 public:
  // Opens the named file (UTF-8) and reads its preamble.
  explicit QuillReader(const std::string& fileName);
  // Reads the preamble from `source`; `fileName` names it in the messages.
  QuillReader(ByteSource& source, const std::string& fileName);
  ~QuillReader();
  QuillReader(const QuillReader&) = delete;
  QuillReader& operator=(const QuillReader&) = delete;

  // The captions, or the message of the failure; the lines are not collected here.
  TQuillDocument& document() { return document_; }
  bool preambleRead() const;
  // Hands every body line to `consumer`. Returns false, with the message in document(), when
  // reading failed part-way. Only once, and only after the preamble was read.
  bool readBody(const LineConsumer& consumer);
  // The same lines as text, each followed by `lineEnd` (at most four bytes), handed over many
  // lines at a time and never part of one: no call per line for a writer that takes the text as
  // it is.
  bool readBodyText(std::string_view lineEnd, const TextConsumer& consumer);

 private:
  bool readBodyInto(class QuillBodyOutput& output);
  struct Input;  // the open file, its buffer and what the preamble said about the body
  std::string fileName_;
  TQuillDocument document_;
  std::unique_ptr<Input> input_;
};

// How the body loop looks for the bytes that are not plain text: many at a time with the
// processor's vector instructions where it has them (SSE2), or one at a time by the table,
// which every processor runs. Both give the same text.
enum class QuillBodyScan { Fastest, Portable };

// The text of a body held in memory (the bytes from the body start to the text end): every
// finished line followed by `lineEnd`, as readBodyText hands it over.
std::string ConvertQuillBody(std::string_view body, std::string_view lineEnd,
                             QuillBodyScan scan = QuillBodyScan::Fastest);
