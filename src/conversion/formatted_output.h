#pragma once
// What the formatted writers share: the page the document is laid out on, the options of a
// write, the escaping of text for markup, and a sink the written bytes go to.
#include <functional>
#include <string>
#include <string_view>

#include "page_layout.h"
#include "quill_document.h"
#include "text_writer.h"

struct FormatOptions {
  Paper paper = Paper::A4;
  Face face;          // of the body, header and footer
  std::string title;  // of the document when its header is empty: the file name, say
};

// The document's title: its header's text, or the options' title when it has none; valid UTF-8
// without the characters XML forbids, whatever the file name held.
std::string documentTitle(const QuillDocument& document, const FormatOptions& options);

// Quill measures across the page in character columns of an 80-column page and down the page in
// lines of the layout's page length. So column c lies c/80 of the paper's width from its left
// edge, and a line is the paper's height over the page length: on A4 in centimetres, on US
// letter in inches. Every length a writer puts into a file comes from here.
class PageGeometry {
 public:
  PageGeometry(Paper paper, const PageLayout& layout);
  double width() const { return width_; }
  double height() const { return height_; }
  double columns(int count) const { return width_ * count / 80; }
  double lines(int count) const { return height_ * count / pageLength_; }
  // A length as the file's text writes it: "2.363cm", "0.956in".
  std::string text(double length) const;
  // A length in twentieths of a point, Word's unit.
  long twips(double length) const;

 private:
  double width_, height_;
  int pageLength_;
  bool inches_;
};

// The paragraph's margins as lengths from the paper's edges: the left margin, the first line's
// start relative to it, and the right margin. A margin Quill could not print (past column 80, or
// a right margin left of the text) is brought back onto the page.
struct ParagraphBox {
  double left, firstLine, right;
};
ParagraphBox paragraphBox(const PageGeometry& page, const ParagraphFormat& format);

// The runs' text with nothing else: the header as a title, say.
std::string plainText(const std::vector<TextRun>& runs);

// `text` with &, <, > and " as character references, for XML and HTML text and attributes. Bytes
// that are not UTF-8 become U+FFFD, and the control characters XML 1.0 forbids (and U+FFFE,
// U+FFFF) are left out, so that any text makes a well-formed file.
void appendEscaped(std::string& out, std::string_view text);
// The same text made valid without the references: for a title or a face's name.
std::string xmlSafeText(std::string_view text);

// The names each format gives an alignment: CSS's text-align, OpenDocument's fo:text-align and
// Word's w:jc. A justified paragraph's last line stays at the left in all three.
struct AlignmentNames {
  const char* css;
  const char* odf;
  const char* ooxml;
};
const AlignmentNames& alignmentNames(Alignment align);
const AlignmentNames& alignmentNames(PageTextAlignment align);

// Collects written bytes and hands them to a sink in large pieces.
class ByteBuffer {
 public:
  explicit ByteBuffer(const DataSink& sink) : sink_(sink) {}
  ~ByteBuffer() = default;
  std::string& text() { return text_; }
  // Hands the bytes over when enough have gathered.
  void flushWhenFull() {
    if (text_.size() >= kPieceSize) flush();
  }
  void flush() {
    if (!text_.empty()) sink_(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kPieceSize = 256 * 1024;
  const DataSink& sink_;
  std::string text_;
};
