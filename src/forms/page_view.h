#pragma once
// The document window's page view: the document's laid-out pages (view_pages.h), painted as the
// laid-out print paints them, on a grey ground one under the other and scrolled continuously.
// Above the pages a line says which page is shown ("Page 3 of 25", "Page 1 of ..." while the
// layout goes on) and, after the text was edited, that the pages show the document as it was
// read. Only the pages in sight are painted, each once for as long as it stays in sight at the
// same zoom, so that a document of a thousand pages scrolls as one of a page does.
//
// Zoom: the page's width, the whole page, 100 %, or steps in and out (Ctrl+wheel, Ctrl++,
// Ctrl+-). Page Up and Page Down go to the page before or after, Home and End to the first and
// the last. Words are selected with the mouse, or all of the body with Ctrl+A, and copied with
// Ctrl+C as the document's text.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "view_pages.h"

class PageCanvas;

class PageView : public QWidget {
  Q_OBJECT
 public:
  enum class Zoom { PageWidth, WholePage, Actual, Custom };

  explicit PageView(QWidget* parent = nullptr);
  ~PageView() override;

  // Shows the pages from the start of the text's line `textLine`, their first at once and the
  // rest as they are laid out. `edited`: the text in the window is no longer the file's.
  void showPages(std::unique_ptr<ViewPages> pages, bool edited, int textLine);
  // The text's line at the top of the view.
  int topTextLine() const;

  // The items of the View menu that act on the pages: zoom to the page's width, the whole page,
  // 100 %, in and out. Enabled while the page view is shown.
  const std::vector<QAction*>& ZoomActions() const { return zoomActions_; }
  void SetZoom(Zoom zoom, double factor = 1);
  double ZoomFactor() const;  // 1 at 100 %

  // Selects the next words after the selection that read as `needle` and shows their page;
  // false when no page holds them.
  bool Find(const QString& needle);

  // What the line above the pages says.
  QString PageText() const;
  QString Notice() const;
  int PageCount() const;       // the pages laid out so far
  bool LayoutComplete() const;
  int CurrentPage() const;     // from 0
  // The pages painted by the frame last shown, in the order painted: each page the view
  // paints, it paints once per frame, and only when it comes into sight or the zoom changed.
  const std::vector<int>& PagesPaintedInLastFrame() const;
  // Where page `index` is shown on the canvas, in its pixels.
  QRect PageRect(int index) const;
  QWidget* Canvas() const;

 signals:
  void pageChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class PageCanvas;
  void showStatus();
  QLabel* notice_;
  QLabel* status_;
  PageCanvas* canvas_;
  std::vector<QAction*> zoomActions_;
};

// A laid-out page painted as the page view paints it, the paper `size` pixels large.
QImage PageImage(const LaidOutPage& page, const PageFrame& frame, const PageFonts& fonts, QSize size);

// The text view's side of the same commands: the line at its top, a line brought to its top,
// and the next words after its cursor that read as `needle` (letter case aside), from the
// start again after the last; false when the text holds none.
class QPlainTextEdit;
int TopLineOf(const QPlainTextEdit& text);
void ShowLineAtTop(QPlainTextEdit& text, int line);
bool FindInText(QPlainTextEdit& text, const QString& needle);
