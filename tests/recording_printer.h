#pragma once
// A printer that draws nothing and keeps every call, with its coordinates, in order: what the
// tests of the printing component read back. Text is measured on a fixed grid: every character
// CharWidth pixels wide, every text LineHeight pixels high.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "printer.h"

struct TPrintCall {
  enum class Kind { Title, Font, BeginDoc, NewPage, EndDoc, TextOut };
  TPrintCall(Kind kind, int x = 0, int y = 0, QString text = {})
      : kind(kind), x(x), y(y), text(std::move(text)) {}
  Kind kind;
  int x = 0;
  int y = 0;
  QString text;  // the title, the font's face, or the text drawn
  friend bool operator==(const TPrintCall&, const TPrintCall&) = default;
};

class TRecordingPrinter : public TPrinter {
 public:
  TRecordingPrinter(int pageWidth, int pageHeight, int lineHeight, int charWidth)
      : Width(pageWidth), Height(pageHeight), LineHeight(lineHeight), CharWidth(charWidth) {}

  int Width;
  int Height;
  int LineHeight;
  int CharWidth;
  TFont Font;  // the canvas font last set
  std::vector<TPrintCall> Calls;
  // Runs before each call is recorded; a test throws from it to make the printer fail there.
  std::function<void(const TPrintCall&)> BeforeCall;

  void SetTitle(const QString& title) override;
  void SetCanvasFont(const TFont& font) override;
  int TextHeight(const QString&) override { return LineHeight; }
  int TextWidth(const QString& text) override { return int(text.size()) * CharWidth; }
  void TextOut(int x, int y, const QString& text) override;
  int PageHeight() override { return Height; }
  int PageWidth() override { return Width; }
  void BeginDoc() override;
  void NewPage() override;
  void EndDoc() override;

  // Pages in the job: the one BeginDoc starts and one more for each NewPage.
  int Pages() const;
  bool Printing() const { return printing_; }
  // The calls as text, one a line: "TextOut 1 20 Hello", "NewPage", "Title Accounts".
  QStringList Log() const;

 private:
  void record(TPrintCall call);
  bool printing_ = false;
};
