#pragma once
// Between the platform's font and colour descriptions and Qt's.
#include <QColor>
#include <QFont>

#include "font.h"

class QWidget;

// A tab stop every this many average character widths of the font, as the platform's edit
// control sets them; the text view and the print both keep to it.
inline constexpr int kTabStopColumns = 8;

QColor toQColor(TColor color);
// A colour as a plain 32-bit value (never a system code).
TColor fromQColor(const QColor& color);
// Face, height in pixels, style and pitch; the colour is applied separately, through a palette.
QFont toQFont(const TFont& font);
// Face, pixel height and style of a Qt font, keeping charset, pitch and colour of `base`.
TFont fromQFont(const QFont& font, const TFont& base);
// Sets the colour of a widget's text (its palette's window text), which labels, check boxes
// and group box captions draw in.
void SetTextColor(QWidget* widget, TColor color);
