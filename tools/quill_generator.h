#pragma once
// Writes made-up Quill documents of any size: the sample that script/run converts and the big
// documents the benchmarks read. The text looks like a QL user's: paragraphs of words with tabs,
// style toggles and accented letters, each paragraph ended by a zero byte. After the text come
// the tables Quill writes: a paragraph table with each paragraph's margins, alignment and tab
// table, a free-space table and a layout table with the page and three tab tables, so that the
// formatted reading takes the path it takes for a document Quill wrote.
#include <cstdint>
#include <ostream>
#include <string>

// What the body is made of: the made-up text, or one kind of byte over and over, for the
// benchmarks that compare the converter with other programs on each kind.
enum class QuillBodyKind {
  Text,
  EmptyLines,    // zero bytes only
  QlCharacters,  // the QL's own characters, 0x80 to 0xBF, in lines of 80
  ControlCodes,  // Quill's control codes, which the reader drops, in lines of 80
  // Sections of a manual: a page break, a bold centred title, justified paragraphs, an indented
  // quotation with underlined words, rows of a table laid out by tab stops of every kind. Its
  // paragraphs grow with the body, so that one paragraph table describes them all at any size
  // up to kMaxFormattedBody.
  Formatted,
};

// A paragraph table holds at most 65,535 bytes, so Quill describes at most this many paragraphs
// after the header and the footer. A body of more paragraphs (a Text body of more than about a
// megabyte, a long body of lines of one kind) gets an empty paragraph table, which the formatted
// reading reports as one that does not match; Formatted bodies always get a full one.
constexpr std::uint64_t kMaxTableParagraphs = (65535 - 8) / 14 - 3;
constexpr std::uint64_t kMaxFormattedBody = std::uint64_t{80} << 20;

struct QuillGeneratorOptions {
  // Body length, at most 2^31 - 512 (the text end is signed), kMaxFormattedBody for Formatted.
  std::uint64_t bodyBytes = 4096;
  std::string header = "Plaintex sample";
  std::string footer = "page nnn";
  std::uint64_t seed = 1;  // the same seed writes the same document
  QuillBodyKind body = QuillBodyKind::Text;
  int pageLength = 66;  // the layout table's, 0 to 255: 0 is one endless page
};

// Throws std::invalid_argument for a body too long for a Quill file, a caption over 118 bytes or a
// page length a byte cannot hold; stream failures are the caller's to check. `out` must seek: the file header gives the
// lengths of the tables, which are known once the body is written.
void writeQuillDocument(std::ostream& out, const QuillGeneratorOptions& options);
