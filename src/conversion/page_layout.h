#pragma once
// Where a Quill document stands on paper: the one page layout that every formatted writer (and
// the pages laid out for PDF and for the laid-out text) takes its lengths from.
//
// Quill counts across the page in the printer's character columns, 10 to the inch, and down it in
// lines of the layout's page length. So column c lies c tenths of an inch from the paper's left
// edge, in a fixed-pitch face of 12 points (whose characters are 0.6 of its size wide), and a
// line is the paper's height over the page length. Two corrections keep every word on the paper:
// a document whose columns would come closer than 10 mm to an edge (a left margin of column 0)
// moves in by what it lacks, and one wider than the paper between those 10 mm (a right margin
// of column 123) is set in a smaller size, so that its widest line fits; the same holds down the
// page for the top and bottom margins. All lengths are in points (1/72 inch).
#include <string>
#include <string_view>
#include <vector>

#include "quill_document.h"

enum class Paper { A4, Letter };

// The fixed-pitch face the body is set in unless the user names another, and the faces a reader
// of the file looks for when that one is missing: Courier New (Word's), then any monospace.
inline constexpr const char* kDefaultFace = "Liberation Mono";
inline constexpr const char* kFallbackFace = "Courier New";

// What the page layout needs to know of the face: its family, and whether every character of it
// is one column wide (the default's), so that blanks and tabs line up as they did on the QL.
struct Face {
  std::string family = kDefaultFace;
  bool fixedPitch = true;
  bool isDefault() const { return family == kDefaultFace; }
};

// The text of a page header or footer around its page numbers: the pieces between the "nnn".
std::vector<std::string_view> splitAtPageNumbers(std::string_view text);

// A header's or footer's runs with each "nnn" as the number `number`: the page's on a page, and
// in a format without pages of its own (Markdown, a web page on the screen) the first page's, so
// that a caption never shows its label without the number ("page 1", not "page").
std::vector<TextRun> withPageNumber(const std::vector<TextRun>& runs, int number);

class PageFrame {
 public:
  PageFrame(Paper paper, const QuillDocument& document);

  static constexpr double kPointsPerInch = 72;
  // The least gap from any word to the paper's edges: 10 mm, and half a millimetre for the
  // rounding of sizes by whoever draws the page.
  static constexpr double kEdgeClearance = 72 * 10.5 / 25.4;
  static constexpr double kColumnPitch = 72.0 / 10;         // pica: 10 characters to the inch
  static constexpr double kLinePitch = 72.0 / 6;            // 6 lines to the inch
  static constexpr double kCharacterWidth = 0.6;            // of the size, in a fixed-pitch face

  Paper paper() const { return paper_; }
  double paperWidth() const { return width_; }
  double paperHeight() const { return height_; }

  // Across: where column `column` lies from the paper's left edge, and one column's width.
  double columnX(double column) const { return columnOrigin_ + column * pitch_; }
  double pitch() const { return pitch_; }
  // The size of the body's face: the one whose characters are a column wide.
  double fontSize() const { return fontSize_; }

  // Down: the page's lines, their height, and where each starts from the paper's top edge.
  // An endless page (page length 0) is laid on paper in the lines the sheet holds.
  int pageLength() const { return pageLength_; }
  bool endless() const { return endless_; }
  double lineHeight() const { return lineHeight_; }
  double rowY(int row) const { return rowOrigin_ + row * lineHeight_; }
  // The header's and footer's rows; a heading whose alignment is none is not printed and keeps
  // no rows, so that the body starts at the top margin (or ends at the bottom one) instead.
  int headerRow() const { return headerRow_; }
  int footerRow() const { return footerRow_; }
  int bodyFirstRow() const { return bodyFirstRow_; }
  int bodyEndRow() const { return bodyEndRow_; }  // the first row after the body
  int bodyRows() const { return bodyEndRow_ - bodyFirstRow_; }
  // Where the body's space ends for a word processor or a browser, which lay the lines out
  // themselves: a quarter of a line after the last, so that the rounding of lengths never costs a
  // page its last line (and no more fits).
  double bodyEnd() const { return rowY(bodyEndRow_) + lineHeight_ / 4; }

  // The columns the header and footer are aligned between: the document's text block, from the
  // leftmost start of its lines to its widest right margin (Quill's default margins for a
  // document without text), or for a header wider than that the widest band the paper holds, so
  // that it stays on one line. `width` is the text's, in points.
  struct Columns {
    int left, right;
  };
  Columns pageTextColumns(double width) const;

  // A paragraph's margins as the layout takes them: a margin Quill could not print (a right
  // margin left of the text) is brought back to the document's widest line, and a centred
  // paragraph's first line starts at its left margin (Quill centres it between the margins, its
  // indent left out), so that every format centres it where Quill did.
  struct Margins {
    int left, indent, right;
  };
  Margins margins(const ParagraphFormat& format) const;

  // Lengths as the writers put them into files: "2.286cm" on A4, "0.900in" on letter, and
  // twentieths of a point (Word's unit).
  std::string text(double points) const;
  std::string pointsText(double points) const;  // "12.5pt"
  static long twips(double points);

 private:
  Paper paper_;
  double width_, height_;
  double pitch_ = kColumnPitch, fontSize_ = kColumnPitch / kCharacterWidth;
  double columnOrigin_ = 0;
  int pageLength_ = 66;
  bool endless_ = false;
  double lineHeight_ = kLinePitch, rowOrigin_ = 0;
  int headerRow_ = 0, footerRow_ = 0, bodyFirstRow_ = 0, bodyEndRow_ = 0;
  int pageTextLeft_ = 9, pageTextRight_ = 72;
  int widestRight_ = 80;
};
