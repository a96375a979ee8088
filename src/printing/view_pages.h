#pragma once
// A document's laid-out pages for a window that shows them: the pages of the laid-out print (the
// same frame, the same default face, painted by paintPage()), laid out a few at a time so that the
// first page is shown at once and the window stays answerable on a long document. Only where each
// page starts is kept, and the last few pages asked for, so that a document of any length takes
// the memory of a few pages; a page no longer at hand is laid out again from its start.
//
// The pages' words are text again here: where each word stands on its line, and the words between
// two of them as the document's text (single blanks, a line end where the text has one, a hyphen
// the layout added taken away again), for a view's selection, copy and find.
//
// Everything here runs on the user-interface thread, as the fonts need.
#include <QString>
#include <QStringList>
#include <chrono>
#include <compare>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "laid_out_pages.h"
#include "page_layout.h"
#include "page_painting.h"
#include "quill_document.h"

// A word on the pages: its page, its line among the page's lines, its place among the line's words.
struct WordPlace {
  int page = 0;
  int line = 0;
  int word = 0;
  auto operator<=>(const WordPlace&) const = default;
};

// A word of a line, across the paper in points.
struct PlacedWord {
  double left = 0, right = 0;
  QString text;
};

class ViewPages {
 public:
  ViewPages(QuillDocument document, Paper paper);
  ~ViewPages();
  ViewPages(const ViewPages&) = delete;
  ViewPages& operator=(const ViewPages&) = delete;

  const PageFrame& frame() const { return frame_; }
  const PageFonts& fonts() const { return fonts_; }

  // Lays out the pages that follow for about `budget` (one page at least); false once every
  // page is laid out.
  bool layOutMore(std::chrono::nanoseconds budget);
  void layOutAll();
  bool complete() const { return complete_; }
  // The pages laid out so far.
  int count() const { return static_cast<int>(starts_.size()); }

  // Page `index` (below count()); valid until the next call of page().
  const LaidOutPage& page(int index);
  std::vector<PlacedWord> words(int page, int line);
  // The words from `from` to `to`, both included, as the document's text: a header or footer
  // only where `from` or `to` lies in it; every line end of the text, the last included.
  QString text(WordPlace from, WordPlace to);
  // The first and the last word of the body; false when it has none. Lays out every page.
  bool wholeBody(WordPlace& first, WordPlace& last);
  // The next words after `after` (or from the start when there is none) that read as `needle`,
  // letter case aside, within one line; wraps round to the first page. Lays out every page.
  std::optional<std::pair<WordPlace, WordPlace>> find(const QString& needle, std::optional<WordPlace> after);

  // The line of the document's text (as the plain reader counts them) that the page's line
  // holds, and the page and line that hold a line of the text.
  int textLine(int page, int line);
  WordPlace placeOfTextLine(int textLine);

 private:
  struct Start {
    PageStart start;
    int textLine;  // the text's lines before the page
  };
  void record(LaidOutPage page);

  QuillDocument document_;
  PageFrame frame_;
  PageFonts fonts_;
  PageLayouter ahead_;  // the layout going on through the document
  PageLayouter again_;  // a page laid out again
  std::vector<Start> starts_;
  int textLines_ = 0;
  bool complete_ = false;
  std::list<std::pair<int, LaidOutPage>> recent_;  // the pages last asked for, the newest first
};
