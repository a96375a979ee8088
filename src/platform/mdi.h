#pragma once
// The multiple-document frame: a main window whose client area holds document windows, with
// menu merging by group number. While a document window is the current one, the menu bar shows
// the top-level menus of both in ascending group order, and where both have menus of a group,
// the document window's replace the frame's. A replaced menu is out of the menu bar, so its
// shortcuts are inactive: every shortcut has one meaning at a time.
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

// A menu item whose handler runs guarded: an exception ends in the standard exception box.
QAction* AddMenuItem(QMenu* menu, const QString& caption, const QKeySequence& shortcut,
                     std::function<void()> handler);

struct TMenuGroup {
  QMenu* Menu;
  int Group;
};

// The form shown inside a document window: carries its menus, merged into the frame's bar.
class TMdiChild : public QWidget {
  Q_OBJECT
 public:
  explicit TMdiChild(QWidget* parent = nullptr) : QWidget(parent) {}
  std::vector<TMenuGroup> Menus;
  QMdiSubWindow* SubWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }
  QString Caption() const { return caption_; }
  // The caption as given: a file name holding Qt's "[*]" placeholder is shown unchanged.
  void SetCaption(const QString& caption);
  // A window with changes not yet saved shows an asterisk before its caption, as desktop
  // programs do; Qt's own marker would need the "[*]" placeholder in the title.
  bool Modified() const { return modified_; }
  void SetModified(bool modified);
  void Close();

 private:
  void showCaption();
  QString caption_;
  bool modified_ = false;
};

class TMdiFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMdiFrame(QWidget* parent = nullptr);
  ~TMdiFrame() override;

  void SetMenus(std::vector<TMenuGroup> menus);
  // Adds a document window, which is freed when closed, and shows it as the active one, placed as
  // the platform places a new child window: see Cascade.
  QMdiSubWindow* AddChild(TMdiChild* child);
  QMdiArea* ClientArea() const { return area_; }
  TMdiChild* ActiveChild() const;
  std::vector<TMdiChild*> Children() const;

  // Arranging the document windows: horizontal bands across the full width, stacked from top
  // to bottom; a cascade; minimised windows' icons along the bottom edge.
  void Tile();
  // Every window that is not minimised as large as the client area less a third of its height,
  // the room of the cascade's steps, one title bar's height apart down and to the right from the
  // top-left corner, and back to it when the next step would leave the area; the window on top
  // stays on top, last. A new window is placed so too, a step on from the one opened last.
  void Cascade();
  void ArrangeIcons();

  // The window's outer frame, title bar and borders included (Qt's resize sets the inner size).
  QRect OuterBounds() const;
  void SetOuterBounds(const QRect& bounds);
  void SetOuterSize(int width, int height);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void mergeMenus();
  void applyOuterBounds();
  struct CascadePlaces;
  CascadePlaces cascadePlaces(const QMdiSubWindow* sub) const;

  QMdiArea* area_;
  bool destroying_ = false;
  std::vector<TMenuGroup> own_;
  // The outer bounds asked for, kept until the window is first exposed with its frame.
  std::optional<QPoint> outerPos_;
  QSize outerSize_;
  QMargins appliedMargins_;
  bool watchingWindow_ = false;
};
