#pragma once
// TMemo, the document windows' text view: several lines, editable, word wrap at the view's
// width, a vertical scroll bar only, Tab types a tab. Its line list (TMemoLines) gives the
// lines as displayed: a paragraph wider than the view counts as the lines the view breaks it
// into; no final empty line after a closing line break; an empty view has no lines; a line past
// the last reads as empty text. Lines are UTF-8.
#include <QPlainTextEdit>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "font.h"

class TMemo;

class TMemoLines {
 public:
  explicit TMemoLines(TMemo& memo) : memo_(memo) {}
  int Count() const;
  std::string operator[](int index) const;  // the display line, in UTF-8
  void Add(std::string_view line);          // one paragraph at the end, ended by a line break
  void BeginUpdate();
  void EndUpdate();

 private:
  TMemo& memo_;
};

class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* parent = nullptr);
  ~TMemo() override;

  TMemoLines& Lines() { return lines_; }

  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  TColor Color() const { return color_; }
  void SetColor(TColor color);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TMemoLines;
  struct LineMap;
  const LineMap& lineMap() const;
  void invalidateLines();
  void flushPending() const;

  TMemoLines lines_{*this};
  TFont font_;
  TColor color_ = clWindow;
  int updateDepth_ = 0;
  QString pending_;
  mutable std::unique_ptr<LineMap> map_;
};
