// libFuzzer target: arbitrary bytes through the Quill reader's own code path (the preamble, the
// buffered input, the body loop), handed out in pieces of varying size; the result must keep
// the document's invariants. The same bytes also go through every body scan path, which must agree,
// and through the text file name rules; and the text read on threads must be the text read on one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_name.h"
#include "quill_reader.h"
#include "text_encoding.h"

namespace {

class PiecewiseSource : public ByteSource {
 public:
  PiecewiseSource(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min({size, piece_, size_ - position_});
    if (count > 0) std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, piece_, position_ = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

// The document's text as the converter reads it, on `threads` threads in chunks of `chunk`.
struct Text {
  bool read = false;
  std::string text;
  std::int64_t dataEnd = 0, leftOut = 0;
  bool operator==(const Text&) const = default;
};

Text readText(std::string_view bytes, unsigned threads, std::size_t chunk) {
  MemorySource source(bytes);
  QuillReader reader(source, "fuzz_doc");
  reader.readOnThreads(threads, chunk);
  Text result;
  result.read = reader.readBodyText("\r\n", [&result](std::string_view lines) {
    check(lines.size() >= 2 && lines.substr(lines.size() - 2) == "\r\n");
    result.text += lines;
  });
  result.dataEnd = reader.document().DataEnd;
  result.leftOut = reader.document().LeftOut;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Whole reads for some inputs, short pieces (across every buffer boundary) for others.
  const std::size_t piece = size % 3 == 0 ? size + 1 : 1 + size % 61;
  PiecewiseSource source(data, size, piece);
  const TQuillDocument document = ConvertQuillSource(source, "fuzz_doc");

  check(!document.ErrorMessage.empty() || (!document.HeaderCaption.empty() && !document.FooterCaption.empty()));
  check(document.FooterCaption.empty() || !document.HeaderCaption.empty());
  check(document.Lines.empty() || document.ErrorMessage.empty());
  // A caption byte becomes at most three bytes of UTF-8.
  check(document.HeaderBytes.size() <= 118 && document.FooterBytes.size() <= 118);
  check(document.HeaderCaption.size() <= 3 * 118 && document.FooterCaption.size() <= 3 * 118);
  check(isValidUtf8(document.HeaderCaption) && isValidUtf8(document.FooterCaption));
  std::size_t total = 0;
  for (const std::string& line : document.Lines) {
    total += line.size() + 1;  // its line end byte
    check(isValidUtf8(line));
    for (const char c : line) check(c == '\t' || static_cast<unsigned char>(c) >= 32);
  }
  check(total <= 3 * size);

  // The bytes as a body: every way of decoding this processor runs gives the text and the lines
  // the table gives.
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const QuillMachine machine : {QuillMachine::QL, QuillMachine::PC}) {
    const std::string text = ConvertQuillBodyForTesting(body, "\r\n", BodyScanPath::Portable, machine);
    const std::string lines = ConvertQuillBodyLinesForTesting(body, BodyScanPath::Portable, machine);
    check(isValidUtf8(text));
    for (const BodyScanPath path : supportedBodyScanPaths()) {
      check(ConvertQuillBodyForTesting(body, "\r\n", path, machine) == text);
      check(ConvertQuillBodyLinesForTesting(body, path, machine) == lines);
    }
  }
  // A body read in chunks on threads is the body read on one.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Text alone = readText(bytes, 1, QuillReader::kBodyChunk);
  // A handful of chunks: the joins between them are what can go wrong.
  check(readText(bytes, 3, 1 + size / 8 + size % 5) == alone);
  check(!alone.read || alone.text.size() <= 3 * size);

  // What the lines leave out is counted, and a document cut short says how far its data went.
  check(document.DataEnd <= document.TextEnd && document.LeftOut >= 0);
  check(document.DataEnd <= static_cast<std::int64_t>(size) || !document.ErrorMessage.empty());

  const std::string name(reinterpret_cast<const char*>(data), size);
  for (const std::string_view delimiters : {kWindowsDelimiters, kPosixDelimiters}) {
    const std::string text = MakeTextFileName(name, delimiters);
    check(text.size() >= 4 && text.compare(text.size() - 4, 4, ".txt") == 0);
  }
  return 0;
}
