#pragma once
// The document laid out on pages as Quill printed it: each page's lines at their rows, each line's
// runs at their place across the paper, in the page layout of page_layout.h. Lines are broken at
// the paragraph's right margin (a soft hyphen where one helps), justified lines padded between
// their words, centred lines centred, tabs taken to their stops; the header and footer stand on
// every page with "nnn" replaced by the page's number, counted from the document's first page
// number. The PDF, the printed pages and the laid-out text are all drawn from these pages.
//
// The layout needs only the widths of text in the face: a fixed-pitch face measures every
// character one column wide (FixedPitchMeasure), any other is measured by whoever draws it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page_layout.h"
#include "quill_document.h"

// Where a tab goes in a paragraph without a tab table: every 8 columns of the page.
inline constexpr int kDefaultTabColumns = 8;

// Widths of text in the face the pages are set in, in points.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // The width of `text` (UTF-8; no tab or line break) in the style's weight and slant.
  virtual double width(std::string_view text, unsigned char style) const = 0;
  // The width of every character when the face is fixed-pitch, 0 when characters differ: where
  // it is not 0, width() is it times the characters of the text, and the layout counts them
  // itself instead of asking.
  virtual double cellWidth() const = 0;
};

// Every character one column of the page wide.
class FixedPitchMeasure : public TextMeasure {
 public:
  explicit FixedPitchMeasure(double pitch) : pitch_(pitch) {}
  double width(std::string_view text, unsigned char style) const override;
  double cellWidth() const override { return pitch_; }

 private:
  double pitch_;
};

// A stretch of text of one style at its place: x from the paper's left edge, its width there
// (a padded blank is wider than its character) and its style bits (TextStyle). Its text is a view
// of its line's (PlacedLine::text).
struct PlacedRun {
  double x = 0, width = 0;
  std::string_view text;
  unsigned char style = 0;
};

// What ends a line, for a reader that takes the pages' words back as text (a page view's copy):
// the blank at which its paragraph was wrapped, a hyphen the layout added at a soft hyphen, a
// word longer than the line broken between two characters, or a line end of the text itself
// (the paragraph's end, or a line break inside it).
enum class LineEnd : unsigned char { Blank, Hyphen, InWord, Text };

// A line at its row of the page: row 0 is the page's first line. An empty line has no runs.
// The characters of its runs are kept in one block, `text`, rather than a string a run (most runs
// are a word); a line copied or moved takes its runs' views along to its own block.
struct PlacedLine {
  static constexpr std::size_t kPageText = static_cast<std::size_t>(-1);
  int row = 0;
  std::vector<PlacedRun> runs;
  std::size_t paragraph = kPageText;  // the body paragraph it holds; kPageText: header or footer
  LineEnd end = LineEnd::Text;
  std::string text;  // the runs' characters, one run after the other

  PlacedLine() = default;
  PlacedLine(const PlacedLine& other);
  PlacedLine(PlacedLine&& other) noexcept;
  PlacedLine& operator=(const PlacedLine& other);
  PlacedLine& operator=(PlacedLine&& other) noexcept;
  ~PlacedLine() = default;

 private:
  // The runs that were views of `from` (the `size` bytes of another line's text, or of this
  // line's before it moved) made views of the same bytes of `text`.
  void viewOwnText(const char* from, std::size_t size);
};

// Where a page starts in the layout: the paragraph its first line is of, how many lines of that
// paragraph the pages before hold, and the page's index from 0. A view that keeps only the pages
// in sight lays any page out again from here.
struct PageStart {
  std::size_t paragraph = 0;
  std::size_t linesBefore = 0;
  int page = 0;
  int firstRow = 0;  // within an endless page, where its next slice goes on (LaidOutPage::firstRow)
};

struct LaidOutPage {
  int number = 1;   // as the header and footer show it
  int rows = 0;     // the page's length in lines: its last line is the footer's
  std::vector<PlacedLine> lines;  // header, body and footer, top to bottom
  // An endless page comes in slices of at most PageLayouter::kSliceLines body lines, so that its
  // lines never all stand in memory at once: a slice after the first goes on from row `firstRow`,
  // where the one before ended, on the same page (its number, no header); only the last slice has
  // the footer, and a slice before it has `rows` up to its last line. 0: a page's first slice.
  int firstRow = 0;
};

// The pages one at a time, so that a document of any length is laid out in the memory of a page.
class PageLayouter {
 public:
  static constexpr int kSliceLines = 512;

  // `endlessPage`: a document whose page length is 0 is one page but for its own page breaks
  // (the laid-out text), given in slices (LaidOutPage::firstRow); otherwise it is laid on sheets
  // of the frame's page length (paper).
  PageLayouter(const QuillDocument& document, const PageFrame& frame, const TextMeasure& measure,
               bool endlessPage = false);
  ~PageLayouter();
  PageLayouter(const PageLayouter&) = delete;
  PageLayouter& operator=(const PageLayouter&) = delete;

  // Lays out the next page (or an endless page's next slice) into `page`; false when every page has been.
  bool nextPage(LaidOutPage& page);
  // Where the next page starts, and the layout taken back there (to a start it gave), so that the
  // next nextPage() lays that page out again as it did the first time.
  PageStart nextStart() const;
  void restart(const PageStart& start);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// For each tab of the paragraph, in order, the columns from where it stands to where the pages
// put the text after it, in the fixed-pitch face: the blanks a tab becomes in a format that has
// no tab stops (html).
std::vector<int> tabBlanks(const Paragraph& paragraph, const QuillDocument& document, const PageFrame& frame);

// The same blanks counted in one pass over the paragraph, without laying it out, where no word
// before its last tab reaches past the right margin (so that no line breaks before then); false,
// and the layout (tabBlanks) is needed, otherwise.
bool tabBlanksInOnePass(const Paragraph& paragraph, const QuillDocument& document, const PageFrame& frame,
                        std::vector<int>& tabs);

// A header or footer as it stands on the one row the frame gives it, in every format: its runs up
// to the last word that fits between its columns in the fixed-pitch face ("nnn" as wide as a
// page number up to 999), or as many characters as fit where not even its first word does.
// What does not fit (a line break and all after it too) is cut, so that a heading never takes
// the body's rows nor comes closer than 10 mm to the paper's edge; `cut` says whether anything
// was. The laid-out pages cut it further on a page whose number, or whose face, needs more room.
PageText pageTextOnItsRow(const PageText& text, const PageFrame& frame, bool* cut = nullptr);

// Whether the document's header or footer is cut on the frame's pages: said once for the
// document, as a warning (QuillWarning::PageTextCut).
bool pageTextsCut(const QuillDocument& document, const PageFrame& frame);

// Every page at once, for a preview of a short document.
std::vector<LaidOutPage> layOutPages(const QuillDocument& document, const PageFrame& frame,
                                     const TextMeasure& measure);
