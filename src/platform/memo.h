#pragma once
// TMemo, the document windows' text view: several lines, editable, word wrap at the view's
// width, a vertical scroll bar only, Tab types a tab. Its line list (TMemoLines) gives the
// lines as displayed: a paragraph wider than the view counts as the lines the view breaks it
// into; no final empty line after a closing line break; an empty view has no lines; a line past
// the last reads as empty text. Lines are UTF-8.
//
// The display lines of a long document are found away from the user-interface thread: right
// after a document is filled in and after the width or the font changes, worker threads lay out
// copies of the paragraphs exactly as the view would, so that reading the lines usually finds
// them ready. A change of the text drops that work. The view and the list break a long paragraph
// into the lines Qt's word wrap gives, without the time Qt takes over one without blanks.
//
// A paragraph longer than kDisplayBlockCharacters is added as display blocks of at most that
// many characters, each beginning a display line as a wrap does: Qt lays out and draws a
// paragraph as a whole, at some 36 bytes a character every time, so that one of megabytes took
// hundreds of them and seconds for each paint. The lines still hold every character of the
// paragraph once and in order, so that what is saved and printed is its text. Text pasted or
// dropped in is held so as well.
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "font.h"

// The longest display block. One ends after the last blank in its second half, or, in a run
// without a blank, where a character ends.
inline constexpr qsizetype kDisplayBlockCharacters = 32 * 1024;

class LineJob;
struct LineMap;
class TMemo;

class TMemoLines {
 public:
  explicit TMemoLines(TMemo& memo) : memo_(memo) {}
  int Count() const;
  std::string operator[](int index) const;  // the display line, in UTF-8
  // One paragraph at the end, ended by a line break (a long one in display blocks).
  void Add(std::string_view line);
  void Clear();                             // no lines, also none of those added in an update
  // Room for `characters` more characters of lines added before the end of the update.
  void Reserve(std::size_t characters);
  void BeginUpdate();
  void EndUpdate();
  // Every display line in order, as operator[] gives them, walking the paragraphs once.
  void ForEach(const std::function<void(std::string_view line)>& visit) const;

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
  void changeEvent(QEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  friend class TMemoLines;
  class DocumentLayout;
  // The display lines as they stand, laid out first when they are not (line_layout.h).
  const LineMap& lineMap();
  void invalidateLines();
  void forgetText();
  void dropJob();
  void setTabStops();
  void flushPending();
  void startLayout(QString text);
  void adoptLayout(int generation);
  void countBlockLines();

  TMemoLines lines_{*this};
  TFont font_;
  TColor color_ = clWindow;
  int updateDepth_ = 0;
  QString pending_;
  // Held while the document's text is the one its paragraphs were last copied from.
  QString snapshot_;
  std::unique_ptr<LineMap> map_;
  std::unique_ptr<LineJob> job_;
  std::vector<std::unique_ptr<LineJob>> dropped_;  // cancelled, their threads ending
  int generation_ = 0;
  bool displayBlocks_ = false;  // whether a long paragraph was put in as display blocks
  QTimer relayout_;
};
