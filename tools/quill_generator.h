#pragma once
// Writes made-up Quill documents of any size: the sample that script/run converts and the big
// documents the benchmarks read. The text looks like a QL user's: paragraphs of words with tabs,
// style toggles and accented letters, each paragraph ended by a zero byte.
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
};

struct QuillGeneratorOptions {
  std::uint64_t bodyBytes = 4096;  // body length, at most 2^31 - 512 (the text end is signed)
  std::string header = "Plaintex sample";
  std::string footer = "page nnn";
  std::uint64_t seed = 1;  // the same seed writes the same document
  QuillBodyKind body = QuillBodyKind::Text;
};

// Throws std::invalid_argument for a body too long for a Quill file or a caption over 118
// bytes; stream failures are the caller's to check.
void writeQuillDocument(std::ostream& out, const QuillGeneratorOptions& options);
