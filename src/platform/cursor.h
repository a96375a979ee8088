#pragma once
// The screen cursor: the hourglass while the program works, the default arrow otherwise.
// TCursorGuard shows the hourglass for its lifetime and restores the default on every path.
#include <QApplication>
#include <QCursor>

enum class TCursor { Default, HourGlass };

void SetScreenCursor(TCursor cursor);
TCursor ScreenCursor();

class TCursorGuard {
 public:
  TCursorGuard() { SetScreenCursor(TCursor::HourGlass); }
  ~TCursorGuard() { SetScreenCursor(TCursor::Default); }
  TCursorGuard(const TCursorGuard&) = delete;
  TCursorGuard& operator=(const TCursorGuard&) = delete;
};
