/*
 * Converts colours and fonts between the program's own values and Qt's. Plain colours hold red in
 * the lowest byte, then green and blue; system colours are looked up in the application's palette
 * at each call, so a converted one does not follow a later palette change.
 */
#include "qtfont.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

QColor toQColor(TColor color) {
  if (isSystemColor(color)) {
    const QPalette palette = QApplication::palette();
    switch (color) {
      case clWindowText: return palette.color(QPalette::WindowText);
      case clBtnFace: return palette.color(QPalette::Button);
      case clWindow: return palette.color(QPalette::Base);
      default: return palette.color(QPalette::Window);
    }
  }
  // 0x00FF8000 gives red 0, green 128 and blue 255.
  return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

TColor fromQColor(const QColor& color) {
  return TColor(color.red()) | TColor(color.green()) << 8 | TColor(color.blue()) << 16;
}

QFont toQFont(const TFont& font) {
  QFont q(QString::fromLatin1(font.Name.c_str()));
  // Qt takes only pixel sizes above zero, so any other height becomes 11.
  q.setPixelSize(font.Height > 0 ? font.Height : 11);
  q.setBold(font.Style.Bold);
  q.setItalic(font.Style.Italic);
  q.setUnderline(font.Style.Underline);
  q.setStrikeOut(font.Style.StrikeOut);
  if (font.Pitch == TFontPitch::Fixed) {
    q.setFixedPitch(true);
    q.setStyleHint(QFont::TypeWriter);
  }
  return q;
}

TFont fromQFont(const QFont& q, const TFont& base) {
  TFont font = base;
  font.Record.reset();
  font.Name = q.family().toLatin1().left(31).toStdString();
  // A font sized in points has pixelSize() -1; 10 points become 13.33 and round to 13.
  font.Height = q.pixelSize() > 0 ? q.pixelSize() : int(q.pointSizeF() * 96 / 72 + 0.5);
  font.Style = {q.bold(), q.italic(), q.underline(), q.strikeOut()};
  return font;
}

void SetTextColor(QWidget* widget, TColor color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, toQColor(color));
  widget->setPalette(p);
}
