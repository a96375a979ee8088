#include "mdi.h"

#include <QMenuBar>
#include <QStyle>
#include <QWindow>
#include <algorithm>

#include "application.h"

QAction* AddMenuItem(QMenu* menu, const QString& caption, const QKeySequence& shortcut,
                     std::function<void()> handler) {
  QAction* action = menu->addAction(caption);
  action->setShortcut(shortcut);
  QObject::connect(action, &QAction::triggered, menu,
                   guarded([handler = std::move(handler)](bool) { handler(); }));
  return action;
}

void TMdiChild::SetCaption(const QString& caption) {
  caption_ = caption;
  showCaption();
}

void TMdiChild::SetModified(bool modified) {
  if (modified == modified_) return;
  modified_ = modified;
  showCaption();
}

void TMdiChild::showCaption() {
  QString shown = (modified_ ? QStringLiteral("*") : QString()) + caption_;
  shown.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));  // Qt shows "[*][*]" as "[*]"
  setWindowTitle(shown);
  if (QMdiSubWindow* sub = SubWindow()) sub->setWindowTitle(shown);
}

void TMdiChild::Close() {
  if (QMdiSubWindow* sub = SubWindow())
    sub->close();
  else
    close();
}

TMdiFrame::TMdiFrame(QWidget* parent) : QMainWindow(parent), area_(new QMdiArea(this)) {
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area_->setActivationOrder(QMdiArea::ActivationHistoryOrder);
  setCentralWidget(area_);
  // subWindowActivated also reports no window when the program loses the focus; the menus
  // follow the area's current window, which stays.
  connect(area_, &QMdiArea::subWindowActivated, this, [this] { mergeMenus(); });
}

// The document windows go before the frame's own parts, and their going must not merge menus
// into a menu bar that is already half taken down.
TMdiFrame::~TMdiFrame() {
  destroying_ = true;
  disconnect(area_, nullptr, this, nullptr);
  delete area_;
}

void TMdiFrame::SetMenus(std::vector<TMenuGroup> menus) {
  own_ = std::move(menus);
  mergeMenus();
}

TMdiChild* TMdiFrame::ActiveChild() const {
  QMdiSubWindow* sub = area_->currentSubWindow();
  if (!sub || !area_->subWindowList().contains(sub)) return nullptr;
  return qobject_cast<TMdiChild*>(sub->widget());
}

std::vector<TMdiChild*> TMdiFrame::Children() const {
  std::vector<TMdiChild*> children;
  for (QMdiSubWindow* sub : area_->subWindowList())
    if (auto* child = qobject_cast<TMdiChild*>(sub->widget())) children.push_back(child);
  return children;
}

// The places of the platform's own cascade, which Windows also gives a new child window: the
// step is a title bar with its frame, the size the client area less as many steps as a third of
// its height holds.
struct TMdiFrame::CascadePlaces {
  int step;
  int steps;
  QSize size;
  QRect at(int index) const {
    const int offset = (index % (steps + 1)) * step;
    return QRect(QPoint(offset, offset), size);
  }
};

TMdiFrame::CascadePlaces TMdiFrame::cascadePlaces(const QMdiSubWindow* sub) const {
  const int step = std::max(1, sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub) +
                                   sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub));
  const QSize client = area_->viewport()->size();
  const int steps = std::max(0, client.height() / (3 * step));
  return {step, steps,
          QSize(std::max(1, client.width() - steps * step), std::max(1, client.height() - steps * step))};
}

QMdiSubWindow* TMdiFrame::AddChild(TMdiChild* child) {
  QMdiSubWindow* sub = area_->addSubWindow(child);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowTitle(child->windowTitle());
  // The sub-window's own menu would bind Ctrl+F4 (and Ctrl+W) a second time, and two bindings
  // of one key cancel each other; the document window's Close item carries it alone.
  if (QMenu* system = sub->systemMenu())
    for (QAction* action : system->actions()) action->setShortcuts({});
  connect(sub, &QObject::destroyed, this, [this] { mergeMenus(); });
  // A step on from the window opened last, or in the corner when that step would leave the area.
  const CascadePlaces places = cascadePlaces(sub);
  QRect place = places.at(0);
  const QList<QMdiSubWindow*> opened = area_->subWindowList(QMdiArea::CreationOrder);
  if (opened.size() > 1) {
    const QMdiSubWindow* last = opened[opened.size() - 2];
    const QRect next(last->pos() + QPoint(places.step, places.step), places.size);
    if (!last->isMinimized() && !last->isMaximized() && QRect(QPoint(), area_->viewport()->size()).contains(next))
      place = next;
  }
  sub->setGeometry(place);
  sub->show();
  area_->setActiveSubWindow(sub);
  mergeMenus();
  return sub;
}

void TMdiFrame::mergeMenus() {
  if (destroying_) return;
  std::vector<TMenuGroup> theirs;
  if (TMdiChild* child = ActiveChild()) theirs = child->Menus;
  std::vector<TMenuGroup> merged;
  for (const TMenuGroup& m : own_) {
    const bool replaced = std::any_of(theirs.begin(), theirs.end(),
                                      [&](const TMenuGroup& t) { return t.Group == m.Group; });
    if (!replaced) merged.push_back(m);
  }
  merged.insert(merged.end(), theirs.begin(), theirs.end());
  std::stable_sort(merged.begin(), merged.end(),
                   [](const TMenuGroup& a, const TMenuGroup& b) { return a.Group < b.Group; });
  QMenuBar* bar = menuBar();
  const QList<QAction*> now = bar->actions();
  bool same = now.size() == qsizetype(merged.size());
  for (std::size_t i = 0; same && i < merged.size(); ++i)
    same = now[qsizetype(i)] == merged[i].Menu->menuAction();
  if (same) return;
  bar->clear();
  for (const TMenuGroup& m : merged) bar->addMenu(m.Menu);
}

void TMdiFrame::Tile() {
  std::vector<QMdiSubWindow*> bands;
  for (QMdiSubWindow* sub : area_->subWindowList())
    if (sub->isVisible() && !sub->isMinimized()) bands.push_back(sub);
  if (bands.empty()) return;
  const QRect client = area_->viewport()->rect();
  const int n = int(bands.size());
  const int height = client.height() / n;
  for (int i = 0; i < n; ++i) {
    if (bands[std::size_t(i)]->isMaximized()) bands[std::size_t(i)]->showNormal();
    const int top = i * height;
    const int h = i == n - 1 ? client.height() - top : height;
    bands[std::size_t(i)]->setGeometry(0, top, client.width(), h);
  }
}

void TMdiFrame::Cascade() {
  int index = 0;
  for (QMdiSubWindow* sub : area_->subWindowList(QMdiArea::StackingOrder)) {
    if (!sub->isVisible() || sub->isMinimized()) continue;
    if (sub->isMaximized()) sub->showNormal();
    sub->setGeometry(cascadePlaces(sub).at(index++));
    sub->raise();
  }
}

void TMdiFrame::ArrangeIcons() {
  const QRect client = area_->viewport()->rect();
  int x = 0;
  int y = client.height();
  for (QMdiSubWindow* sub : area_->subWindowList()) {
    if (!sub->isMinimized()) continue;
    const QSize size = sub->size();
    if (x > 0 && x + size.width() > client.width()) {  // a new row above the last one
      x = 0;
      y -= size.height();
    }
    sub->move(x, y - size.height());
    x += size.width();
  }
}

namespace {
QMargins frameMargins(const QWidget* w) {
  if (const QWindow* window = w->windowHandle()) return window->frameMargins();
  return {};
}
}  // namespace

QRect TMdiFrame::OuterBounds() const { return frameGeometry(); }

void TMdiFrame::SetOuterBounds(const QRect& bounds) {
  outerPos_ = bounds.topLeft();
  outerSize_ = bounds.size();
  applyOuterBounds();
}

void TMdiFrame::SetOuterSize(int width, int height) {
  outerPos_.reset();
  outerSize_ = QSize(width, height);
  applyOuterBounds();
}

void TMdiFrame::applyOuterBounds() {
  if (outerSize_.isEmpty()) return;
  const QMargins m = frameMargins(this);
  appliedMargins_ = m;
  if (outerPos_) move(*outerPos_);  // a window's position is its frame's, once the frame is known
  resize(outerSize_.width() - m.left() - m.right(), outerSize_.height() - m.top() - m.bottom());
}

// A window manager frames the window only when it maps it, and only then are the frame's margins
// known: the bounds asked for before are applied again at the first exposure, with the margins.
bool TMdiFrame::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::Show && windowHandle() && !watchingWindow_) {
    watchingWindow_ = true;
    windowHandle()->installEventFilter(this);
    // Some platforms know the margins as soon as the window exists.
    if (!outerSize_.isEmpty() && frameMargins(this) != appliedMargins_) applyOuterBounds();
  }
  return handled;
}

bool TMdiFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && !outerSize_.isEmpty() &&
      windowHandle()->isExposed()) {
    if (frameMargins(this) != appliedMargins_) applyOuterBounds();
    outerSize_ = QSize();  // from here on the user places the window
    outerPos_.reset();
  }
  return QMainWindow::eventFilter(watched, event);
}
