#include "page_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The printers set 12-point type on lines of 12 points (6 to the inch); a page of more lines than
// the paper holds so gets a smaller size.
constexpr double kLineSpacingOfSize = 1.0;

// Quill's default margins: the header and footer of a document without text stand between them,
// and the paper holds at least them.
constexpr int kPageTextLeft = 9, kPageTextRight = 72;

// How far a line's letters may reach beyond the top and bottom of their line, in points.
constexpr double kLineOverhang = 2;

// The right margin of a paragraph whose right margin lies left of its text.
int fallbackRight(const ParagraphFormat& format, int widest) {
  return std::max(widest, std::max(format.LeftMargin, format.IndentMargin) + 1);
}

bool rightIsUsable(const ParagraphFormat& format) {
  return format.RightMargin > std::max(format.LeftMargin, format.IndentMargin);
}

// Where the paragraph's first line starts: at its indent margin, but for a centred paragraph,
// whose lines Quill centres between the left and right margins alike.
int firstLineStart(const ParagraphFormat& format) {
  return std::max(format.Align == Alignment::Centre ? format.LeftMargin : format.IndentMargin, 0);
}

// Where the units from `first` to `end` (columns or lines) of `pitch` lie on a length of
// `length`: at the place the units give (origin 0), moved in to keep `clearance` from both ends,
// or with a smaller pitch when they do not fit. Returns the origin and changes the pitch when it
// must.
double fitBand(double length, int first, int end, double& pitch, double clearance) {
  const int count = std::max(end - first, 1);
  if (count * pitch > length - 2 * clearance) {
    pitch = (length - 2 * clearance) / count;
    return clearance - first * pitch;
  }
  return std::max(clearance - first * pitch, std::min(0.0, length - clearance - end * pitch));
}

// A size rounded down to half a point.
double halfPoints(double size) { return std::floor(size * 2 + 1e-9) / 2; }

}  // namespace

PageFrame::PageFrame(Paper paper, const QuillDocument& document)
    : paper_(paper),
      width_(paper == Paper::A4 ? 595.276 : 612.0),
      height_(paper == Paper::A4 ? 841.890 : 792.0) {
  // Across: the columns the document's paragraphs use.
  // (The formats alone: a document read from a file makes its paragraphs only when asked.)
  const ParagraphList& paragraphs = document.Paragraphs;
  int first = kPageTextLeft, widest = 0;
  int textLeft = -1;  // where the leftmost line of the text starts
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const ParagraphFormat format = paragraphs.format(i);
    const int start = std::min(std::max(format.LeftMargin, 0), firstLineStart(format));
    first = std::min(first, start);
    textLeft = textLeft < 0 ? start : std::min(textLeft, start);
    if (rightIsUsable(format)) widest = std::max(widest, format.RightMargin);
  }
  if (widest == 0) widest = kPageTextRight;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const ParagraphFormat format = paragraphs.format(i);
    if (!rightIsUsable(format)) widest = std::max(widest, fallbackRight(format, widest));
  }
  widestRight_ = widest;
  // The header and footer stand over the text: from its leftmost line's start to its widest
  // right margin, so that a centred one is centred on the text, as Quill printed it. A document
  // without paragraphs has Quill's default margins.
  pageTextLeft_ = textLeft < 0 ? kPageTextLeft : textLeft;
  pageTextRight_ = std::max(widest, pageTextLeft_ + 1);
  const int bandRight = std::max(widest, kPageTextRight);
  columnOrigin_ = fitBand(width_, first, bandRight, pitch_, kEdgeClearance);
  if (pitch_ < kColumnPitch) {
    // A smaller size in whole half points, which every format can name (Word's unit), and the
    // columns as wide as its characters.
    pitch_ = halfPoints(pitch_ / kCharacterWidth) * kCharacterWidth;
    columnOrigin_ = fitBand(width_, first, bandRight, pitch_, kEdgeClearance);
  }

  // Down: the page's lines.
  const PageLayout& layout = document.Layout;
  endless_ = layout.PageLength <= 0;
  pageLength_ = endless_ ? static_cast<int>(height_ / kLinePitch) : layout.PageLength;
  lineHeight_ = height_ / pageLength_;
  // Margins that leave no line for the text are taken as none.
  int top = std::max(layout.TopMargin, 0), bottom = std::max(layout.BottomMargin, 0);
  int headerGap = std::max(layout.HeaderMargin, 0), footerGap = std::max(layout.FooterMargin, 0);
  if (top + headerGap + bottom + footerGap + 3 > pageLength_) headerGap = footerGap = 0;
  if (top + bottom + 3 > pageLength_) top = bottom = 0;
  pageLength_ = std::max(pageLength_, 3);
  headerRow_ = top;
  footerRow_ = pageLength_ - 1 - bottom;
  // A heading Quill does not print (its alignment none) keeps no rows: the body has its line and
  // its margin too.
  const bool header = document.Header.Align != PageTextAlignment::None;
  const bool footer = document.Footer.Align != PageTextAlignment::None;
  bodyFirstRow_ = header ? headerRow_ + 1 + headerGap : headerRow_;
  bodyEndRow_ = footer ? footerRow_ - footerGap : footerRow_ + 1;
  // A face's letters reach a little beyond their line, more where lines are set close.
  rowOrigin_ = fitBand(height_, headerRow_, footerRow_ + 1, lineHeight_, kEdgeClearance + kLineOverhang);

  fontSize_ = halfPoints(std::min(pitch_ / kCharacterWidth, lineHeight_ / kLineSpacingOfSize));
}

PageFrame::Columns PageFrame::pageTextColumns(double width) const {
  if (width <= columnX(pageTextRight_) - columnX(pageTextLeft_) + 1e-9) return {pageTextLeft_, pageTextRight_};
  return {static_cast<int>(std::ceil((kEdgeClearance - columnOrigin_) / pitch_ - 1e-9)),
          static_cast<int>(std::floor((width_ - kEdgeClearance - columnOrigin_) / pitch_ + 1e-9))};
}

PageFrame::Margins PageFrame::margins(const ParagraphFormat& format) const {
  const int left = std::max(format.LeftMargin, 0), indent = firstLineStart(format);
  const int right = rightIsUsable(format) ? format.RightMargin : fallbackRight(format, widestRight_);
  return {left, indent, right};
}

std::string PageFrame::text(double points) const {
  char buffer[32];
  if (paper_ == Paper::Letter)
    std::snprintf(buffer, sizeof buffer, "%.3fin", points / kPointsPerInch);
  else
    std::snprintf(buffer, sizeof buffer, "%.3fcm", points / kPointsPerInch * 2.54);
  return buffer;
}

std::string PageFrame::pointsText(double points) const {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2fpt", points);
  return buffer;
}

long PageFrame::twips(double points) { return std::lround(points * 20); }

std::vector<std::string_view> splitAtPageNumbers(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t found = text.find("nnn");
    pieces.push_back(text.substr(0, found));
    if (found == std::string_view::npos) return pieces;
    text.remove_prefix(found + 3);
  }
}

std::vector<TextRun> withPageNumber(const std::vector<TextRun>& runs, int number) {
  const std::string shown = std::to_string(number);
  std::vector<TextRun> out;
  out.reserve(runs.size());
  for (const TextRun& run : runs) {
    TextRun numbered{std::string(), run.Style};
    const std::vector<std::string_view> pieces = splitAtPageNumbers(run.Text);
    for (std::size_t i = 0; i < pieces.size(); ++i) numbered.Text.append(i > 0 ? shown : "").append(pieces[i]);
    out.push_back(std::move(numbered));
  }
  return out;
}
