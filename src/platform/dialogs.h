#pragma once
// The message box, the input box and the common dialogs the windows use, each run through the
// modal seam (modal.h). The dialog objects keep their own settings between runs, as the
// platform's do: a file dialog starts each run from the file name it holds.
#include <QComboBox>
#include <QDialog>
#include <QFontDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "font.h"

// The plain message box: the application title as caption, the text, OK, no icon.
void ShowMessage(const QString& text);
// The same box with the warning icon, for what the user should know but need not answer.
void ShowWarning(const QString& text);
// The warning box with a second button beside OK (the default, and Esc) that offers what can be
// done about it, labelled `offer`; true when that one was pressed.
bool ShowWarningWithOffer(const QString& text, const QString& offer);

// A question in a message box with the application title as caption; the first button is the
// default (Enter) and the last one answers Esc and the close box.
enum class TAnswer { Yes, No, Cancel };
TAnswer AskYesNoCancel(const QString& text);
bool AskYesNo(const QString& text);
// A notice to agree to, with OK (the default) and Cancel; true for OK.
bool AskOkCancel(const QString& text);

// A small modal dialog with a caption, a prompt and a one-line entry of at most 255 characters,
// filled with the default and selected; the entry after OK, the default otherwise. The dialog
// is wide enough for its whole caption, and its entry for `shownCharacters` characters of the
// form's font.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText,
                 int shownCharacters = 0);

// Open and save dialogs: Qt's own (not the desktop's), no filter unless given, no default
// extension; a typed name of a missing file is accepted.
class TFileDialog {
 public:
  enum class Kind { Open, Save };
  explicit TFileDialog(Kind kind) : kind_(kind) {}
  QString FileName;
  // The dialog's caption; empty: Qt's own for its kind ("Save As").
  QString Title;
  // The filters the dialog offers, as "Text (*.txt)"; none lists every file.
  QStringList Filters;
  // The filter chosen at the start (empty, or one not offered: the first); after OK, the one the
  // user chose, so that the next run starts from it.
  QString Filter;
  // Several files may be chosen at once (the open dialog only): Files holds them in order and
  // FileName the first. Without it Files holds FileName alone.
  bool MultiSelect = false;
  QStringList Files;
  // Asks before a chosen file that exists is replaced; No shows the dialog again.
  bool OverwritePrompt = false;
  // What the caller says of a chosen name it will not take (empty: the name is fine).
  using Refusal = std::function<QString(const QString& name)>;
  // Shows the dialog until a name is chosen; a name that `refuse` turns away is shown with its
  // message, before any question, and the dialog shows again for another one.
  bool Execute(const Refusal& refuse = {});

 private:
  std::optional<QStringList> choose();
  Kind kind_;
};

// The font dialog: face, size, style with underline and strike-out, and the text colour.
class FontColourDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FontColourDialog(QWidget* parent = nullptr);
  void setColour(TColor colour);
  TColor colour() const;
  QFontDialog* fonts;
  QComboBox* colours;
};

class TFontDialog {
 public:
  TFont Font;
  bool Execute();
};

class TColorDialog {
 public:
  TColor Color = clBlack;
  bool Execute();
};
