#pragma once
// What the formatted writers share: the options of a write, the paragraphs' boxes on the page
// (page_layout.h says where everything lies), the names of alignments and faces, the escaping of
// text for markup, and a sink the written bytes go to.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page_layout.h"
#include "quill_document.h"
#include "text_writer.h"

struct FormatOptions {
  Paper paper = Paper::A4;
  Face face;          // of the body, header and footer
  std::string title;  // of the document when its header is empty: the file name, say
  // When the document was made, in seconds since 1970 UTC, for a format that records it (the
  // PDF's creation date); none when nothing says (a Quill document holds no date of its own).
  std::optional<std::int64_t> date;
  // Told the number of each page as the writers that lay the document out in pages (the PDF,
  // the laid-out text) finish it, counted from 1, for a progress shown while a long document is
  // written; it throws nothing.
  std::function<void(int page)> pageLaidOut;
};

// The document's title: its header's text, or the options' title when it has none; valid UTF-8
// without the characters XML forbids, whatever the file name held.
std::string documentTitle(const QuillDocument& document, const FormatOptions& options);

// The paragraph's margins as lengths in points from the paper's edges, as the page layout places
// its columns (page_layout.h): the left margin, the first line's start relative to it, and the
// right margin from the paper's right edge.
struct ParagraphBox {
  double left, firstLine, right;
};
ParagraphBox paragraphBox(const PageFrame& frame, const ParagraphFormat& format);
// The header's or footer's box: between the columns the frame gives it, by its width in the
// fixed-pitch face.
ParagraphBox pageTextBox(const PageFrame& frame, const PageText& text);

// A word processor's page margins at the sides, in points from the paper's edges: the widest band
// the document's text takes (its paragraphs, header and footer on their rows), so that the page
// has margins of its own, never closer than 10 mm to an edge (page_layout.h), and every indent
// counts from them without going below 0.
struct SideMargins {
  double left, right;
};
SideMargins textBandMargins(const QuillDocument& document, const PageFrame& frame);
// The box with its lengths counted from the page margins instead of the paper's edges.
ParagraphBox insideMargins(ParagraphBox box, const SideMargins& margins);

// The stops a paragraph's tabs go to, as the page layout takes them: its tab table's, or for a
// paragraph without one a left stop every kDefaultTabColumns columns before its right margin, so
// that a word processor's own default stops are never used.
std::vector<TabStop> tabStopsOf(const QuillDocument& document, const PageFrame& frame, const ParagraphFormat& format);

// The runs of a header or footer without its page-number placeholders, for a format without
// pages (Markdown, the screen's view of a web page): "Page nnn" shows as "Page".
std::vector<TextRun> withoutPageNumbers(const std::vector<TextRun>& runs);

// The runs' text with nothing else: the header as a title, say.
std::string plainText(const std::vector<TextRun>& runs);

// Quill breaks a line only at a blank or a soft hyphen. Word processors and browsers break by
// Unicode's line-breaking rules instead, which also break inside a word (after a typed hyphen, a
// slash, "?", "!", "|" or a closing bracket before more of the word: breaksWordAfter) and forbid
// breaking at some blanks (after "(" or "[", before ")", ",", "." or "/", between a quote and
// "("). The runs with those places marked as the renderers read them: a zero-width space
// (U+200B), which always lets the line break, after the blanks where a renderer would not; and
// with `InWordBreaks::Marked` a hyphen typed inside a word as U+2011 (a hyphen no renderer breaks
// at) and a word joiner (U+2060) after the other characters a renderer breaks after (a format
// that holds words together itself, html, leaves them). Nothing else changes, so that the lines
// break where Quill broke them.
enum class InWordBreaks { Marked, Unmarked };
std::vector<TextRun> withQuillLineBreaks(const std::vector<TextRun>& runs, InWordBreaks inWord);
// The characters a renderer breaks a word after when more of the word follows (Unicode's
// hyphens, "break after" and closing classes, as LibreOffice and Chromium apply them).
inline bool breaksWordAfter(char c) {
  switch (c) {
    case '-': case '/': case '?': case '!': case '|': case '}': case ')': case ']': return true;
    default: return false;
  }
}
inline constexpr std::string_view kNonBreakingHyphen = "\xE2\x80\x91", kWordJoiner = "\xE2\x81\xA0",
                                  kZeroWidthSpace = "\xE2\x80\x8B";

// `text` with &, <, > and " as character references, for XML and HTML text and attributes. Bytes
// that are not UTF-8 become U+FFFD, and the control characters XML 1.0 forbids (and U+FFFE,
// U+FFFF) are left out, so that any text makes a well-formed file.
void appendEscaped(std::string& out, std::string_view text);
// The characters a format writes as elements of its own, where appendEscapedUntil stops: a tab,
// a line break, and a blank that follows a blank (which XML readers would fold into one).
enum XmlTextStop : unsigned { kStopAtTab = 1, kStopAtLineBreak = 2, kStopAtRepeatedBlank = 4 };
// Appends `text` as appendEscaped does, up to the first character of `stops`, and returns its
// offset (the text's size when there is none). `afterBlank` says that a blank comes before the
// text (or something the format takes for one), so that a blank at its start is a repeated one.
// The bytes are looked through once, 16 at a time where the processor can.
std::size_t appendEscapedUntil(std::string& out, std::string_view text, unsigned stops, bool afterBlank = false);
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
