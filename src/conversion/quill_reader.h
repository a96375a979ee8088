#pragma once
// The Quill document reader: a header caption, a footer caption and the body as lines of plain
// text, or the message that says why the file could not be read.
//
// The reader reads through a ByteSource (quill_source.h), so that the same code runs over a file
// on disk, over memory (the fuzz target) and over a source that fails part-way (the tests). The
// body loop hands each finished line to a sink (text_sink.h): ConvertQuillFile collects them, the
// batch converter writes them out as they come and so converts a file of any size in constant
// memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quill_body_scan.h"
#include "quill_bytes.h"
#include "quill_source.h"
#include "text_sink.h"

// Every text is UTF-8: the document's characters (QL or PC) are decoded as it is read.
struct TQuillDocument {
  std::string HeaderCaption, FooterCaption;
  std::vector<std::string> Lines;
  std::string ErrorMessage;
  // The captions as the file holds them, in the document's bytes, for a caller that must show a
  // byte that is no character (the batch converter's --info); empty where the caption is absent.
  std::string HeaderBytes, FooterBytes;
  QuillFailure Failure = QuillFailure::None;
  // The operating system's reason for a failed open or read, when it gave one; otherwise, for a
  // file without an identifier, whether it is empty or short.
  std::error_code SystemError;
  const char* FailureReason = nullptr;
  QuillMachine Machine = QuillMachine::QL;
  // Once the body was read: where the text ends by the file header, and where the data ended
  // when that came first (a document cut short); equal when the whole text was there.
  std::int64_t TextEnd = 0, DataEnd = 0;
  // The bytes after the last line end, which no line holds.
  std::int64_t LeftOut = 0;
  // Where the paragraph table says the paragraphs end, when the file header's text end
  // (StatedTextEnd) stops short of them; 0 when it does not. TextEnd is the one read to.
  std::int64_t StatedTextEnd = 0, ParagraphsEnd = 0;
  bool cutShort() const { return DataEnd < TextEnd; }
};

// Why a document could not be read, in the words the converter puts after the reader's message
// and the window under it: the system's reason ("No such file or directory"), or the reader's own
// for a file too short to hold an identifier ("the file is empty"); empty when there is none.
// For a TQuillDocument or a QuillDocumentResult.
template <typename Result>
std::string failureReason(const Result& result) {
  if (result.SystemError) return result.SystemError.message();
  if (result.FailureReason) return result.FailureReason;
  return {};
}

// What a document that was read lacks, in the words the converter and the window both use:
// "the document ends before its text does (3,000 of 41,226 bytes)", and "4 bytes after the last
// line end are not in the text".
std::string cutShortText(std::int64_t dataEnd, std::int64_t textEnd);
std::string leftOutText(std::int64_t bytes);
// "the document says its text ends at byte 106, but its paragraphs run to byte 7,421"
std::string shortTextEndText(std::int64_t statedTextEnd, std::int64_t paragraphsEnd);
// A count as the messages write it: 41,226.
std::string withThousands(std::int64_t count);

// A caption as the reader shows it: its characters, or "No header" and "No footer" for an empty one.
std::string headerCaption(const std::string& bytes, QuillMachine machine);
std::string footerCaption(const std::string& bytes, QuillMachine machine);

// Opens, reads and closes the named file (UTF-8). Never throws for anything found in the file.
TQuillDocument ConvertQuillFile(const std::string& FileName);

// ConvertQuillFile over any byte source.
TQuillDocument ConvertQuillSource(ByteSource& source, const std::string& fileName);

struct QuillBodyRead;  // where a body's reading ended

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
  // Reads the text up to where the paragraph table says its paragraphs end, where the file
  // header's text end stops short of them (a damaged header), instead of up to the header's:
  // asked before the body is read. Either way the body's reading tells in document() where the
  // paragraphs end, from a source that can seek.
  void readWholeText() { wholeText_ = true; }
  // Hands every body line to `sink`. Returns false, with the message in document(), when
  // reading failed part-way. Only once, and only after the preamble was read. Afterwards
  // document() tells whether the data reached the text end and how much was left out.
  bool readBody(const LineSink& sink);
  // The same lines as text, each followed by `lineEnd` (at most three bytes), handed over many
  // whole lines at a time and never part of one: no call per line for a writer that takes the
  // text as it is.
  bool readBodyText(std::string_view lineEnd, const DataSink& sink);

  // Lets readBodyText read a large body of a file on up to `threads` threads, `chunk` bytes at a
  // time each (a body shorter than four chunks stays on the calling thread). The text, its
  // hand-over in whole lines and every figure of document() stay as on one thread.
  static constexpr std::size_t kBodyChunk = 256 * 1024;
  void readOnThreads(unsigned threads, std::size_t chunk = kBodyChunk);

 private:
  void readPreamble();
  // Reads `length` body bytes from `start`; `wholeLines` when they end with a line end (the
  // source could seek). Nothing, with the system's reason in `error` where it is not the
  // buffered input's, when a read failed.
  using BodyReading = std::function<std::optional<QuillBodyRead>(std::int64_t start, std::int64_t length,
                                                                   bool wholeLines, std::error_code& error)>;
  bool readBodyInto(const BodyReading& readBody);
  struct Input;  // the open file, its buffer and the preamble
  std::string fileName_;
  TQuillDocument document_;
  std::unique_ptr<Input> input_;
  unsigned threads_ = 1;
  std::size_t chunk_ = kBodyChunk;
  bool wholeText_ = false;
};

// --- a seam for the reader's tests and fuzz target alone ---

// The text of a body held in memory (the bytes from the body start to the text end): every
// finished line followed by `lineEnd`, as readBodyText hands it over, by the scan asked for, so
// that a test can hold the body scan's paths (quill_body_scan.h) against each other and against
// the byte rules: the processor that runs the tests decides which path the reader takes. The
// lines, as readBody hands them over, each followed by '\n'. Throws std::invalid_argument for a
// path that this processor does not run.
std::string ConvertQuillBodyForTesting(std::string_view body, std::string_view lineEnd,
                                       BodyScanPath path = chosenBodyScanPath(), QuillMachine machine = QuillMachine::QL);
std::string ConvertQuillBodyLinesForTesting(std::string_view body, BodyScanPath path,
                                            QuillMachine machine = QuillMachine::QL);
