/*
 * Printing calls each become a TPrintCall that record appends to Calls, and Pages and Log are
 * worked out from that list alone.
 */
#include "recording_printer.h"

#include <algorithm>

void TRecordingPrinter::record(TPrintCall call) {
  // If this throws, the call never reaches Calls and the caller's remaining steps are skipped.
  if (BeforeCall) BeforeCall(call);
  Calls.push_back(std::move(call));
}

void TRecordingPrinter::SetTitle(const QString& title) {
  record({TPrintCall::Kind::Title, 0, 0, title});
}

void TRecordingPrinter::SetCanvasFont(const TFont& font) {
  record({TPrintCall::Kind::Font, 0, 0, QString::fromLatin1(font.Name.c_str())});
  // Set after recording, so a failed call leaves the previous font.
  Font = font;
}

void TRecordingPrinter::TextOut(int x, int y, const QString& text) {
  record({TPrintCall::Kind::TextOut, x, y, text});
}

void TRecordingPrinter::BeginDoc() {
  record({TPrintCall::Kind::BeginDoc});
  printing_ = true;
}

void TRecordingPrinter::NewPage() { record({TPrintCall::Kind::NewPage}); }

void TRecordingPrinter::EndDoc() {
  // Cleared first, unlike in BeginDoc, so Printing() is false even when BeforeCall throws here.
  printing_ = false;
  record({TPrintCall::Kind::EndDoc});
}

int TRecordingPrinter::Pages() const {
  const auto count = [this](TPrintCall::Kind kind) {
    return int(std::count_if(Calls.begin(), Calls.end(),
                             [kind](const TPrintCall& c) { return c.kind == kind; }));
  };
  // Jobs add up: BeginDoc, NewPage, EndDoc, BeginDoc gives 2 + 1 = 3.
  return count(TPrintCall::Kind::BeginDoc) + count(TPrintCall::Kind::NewPage);
}

QStringList TRecordingPrinter::Log() const {
  QStringList log;
  for (const TPrintCall& c : Calls) {
    switch (c.kind) {
      case TPrintCall::Kind::Title: log << QStringLiteral("Title ") + c.text; break;
      case TPrintCall::Kind::Font: log << QStringLiteral("Font ") + c.text; break;
      case TPrintCall::Kind::BeginDoc: log << QStringLiteral("BeginDoc"); break;
      case TPrintCall::Kind::NewPage: log << QStringLiteral("NewPage"); break;
      case TPrintCall::Kind::EndDoc: log << QStringLiteral("EndDoc"); break;
      case TPrintCall::Kind::TextOut:
        // The text goes in last, so a "%1" inside it is kept as drawn.
        log << QStringLiteral("TextOut %1 %2 %3").arg(c.x).arg(c.y).arg(c.text);
        break;
    }
  }
  return log;
}
