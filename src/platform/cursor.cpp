/*
 * Sets the hourglass once however often it is requested; going back to the default empties Qt's
 * whole override stack.
 */
#include "cursor.h"

namespace {
TCursor current = TCursor::Default;
}

void SetScreenCursor(TCursor cursor) {
  if (cursor == current) return;
  current = cursor;
  if (cursor == TCursor::HourGlass)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

TCursor ScreenCursor() { return current; }
