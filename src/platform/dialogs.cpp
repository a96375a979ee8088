/*
 * Shows the program's message boxes, questions, text prompt and file, font and colour dialogs,
 * each run through modal::exec. The message functions go through showBox and the questions through
 * ask, with the application's title as caption, or none before there is an application. The
 * Execute methods set a Qt dialog up from the object's fields and return whether the user
 * accepted. The font and colour dialogs change those fields only on OK, while the file dialog
 * records each choice as it is made, even one then turned down.
 */
#include "dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>
#include <optional>

#include "application.h"
#include "controls.h"
#include "modal.h"
#include "qtfont.h"

namespace {

void showBox(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, Application ? Application->Title() : QString(), text, QMessageBox::Ok);
  // Left to itself Qt guesses whether a text is markup, and a message with a tag-like file name in
  // it would be rendered instead of shown.
  box.setTextFormat(Qt::PlainText);
  modal::exec(box);
}

}  // namespace

void ShowMessage(const QString& text) { showBox(QMessageBox::NoIcon, text); }

void ShowWarning(const QString& text) { showBox(QMessageBox::Warning, text); }

// True only when the offer is taken up. Escape and closing the window count as OK, and OK is also
// the default button.
bool ShowWarningWithOffer(const QString& text, const QString& offer) {
  QMessageBox box(QMessageBox::Warning, Application ? Application->Title() : QString(), text,
                  QMessageBox::Ok | QMessageBox::Open);
  box.setTextFormat(Qt::PlainText);
  // Only the caption changes: the button keeps its Open identity, which the result is compared
  // with.
  box.button(QMessageBox::Open)->setText(offer);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  return modal::exec(box) == QMessageBox::Open;
}

namespace {

// Room in a title bar beside its caption: the window's icon and its three buttons.
constexpr int kTitleBarButtons = 120;

const QString kReplaceQuestion = QStringLiteral("%1 already exists. Replace it?");

// The first button is the default.
QMessageBox::StandardButton ask(const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton escape) {
  QMessageBox box(QMessageBox::Question, Application ? Application->Title() : QString(), text,
                  buttons);
  box.setTextFormat(Qt::PlainText);
  // Callers pass sets that contain either Yes or Ok, and that affirmative button becomes the
  // default.
  box.setDefaultButton(buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
  // Closing the window gives this answer too, so each caller names the one that leaves things as
  // they are.
  box.setEscapeButton(escape);
  return QMessageBox::StandardButton(modal::exec(box));
}

}  // namespace

TAnswer AskYesNoCancel(const QString& text) {
  switch (ask(text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
              QMessageBox::Cancel)) {
    case QMessageBox::Yes: return TAnswer::Yes;
    case QMessageBox::No: return TAnswer::No;
    // Cancel, Escape and the closed window all arrive here.
    default: return TAnswer::Cancel;
  }
}

bool AskYesNo(const QString& text) {
  return ask(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool AskOkCancel(const QString& text) {
  return ask(text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

// Cancel returns defaultText, so a caller cannot tell it from OK with the text left alone.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText,
                 int shownCharacters) {
  QDialog dialog;
  ApplyFormLook(dialog);
  dialog.setWindowTitle(caption);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(prompt);
  label->setTextFormat(Qt::PlainText);
  auto* entry = new QLineEdit(defaultText);
  // A longer default is cut to 255 characters in the entry, though Cancel still returns it whole.
  // Cutting clears any selection, so the text is selected afterwards.
  entry->setMaxLength(255);
  entry->selectAll();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The layout belongs to the dialog, so adding these widgets makes the dialog their parent and
  // they are deleted with it.
  layout->addWidget(label);
  layout->addWidget(entry);
  layout->addWidget(buttons);
  label->setBuddy(entry);
  entry->setFocus();
  // Qt's entry shows about 17 characters and the dialog takes the width of its controls, which
  // cuts a longer caption in the title bar.
  const QFontMetrics metrics = entry->fontMetrics();
  // What remains of the suggested width without its 17 characters is the entry's borders and
  // margins. With a hint of 142 and an "x" of 7 that is 23; 40 shown characters averaging 6 then
  // need 263, which beats the hint.
  const int frame = entry->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
  entry->setMinimumWidth(std::max(entry->sizeHint().width(), shownCharacters * metrics.averageCharWidth() + frame));
  dialog.setMinimumWidth(QFontMetrics(QApplication::font()).horizontalAdvance(caption) + kTitleBarButtons);
  return modal::exec(dialog) == QDialog::Accepted ? entry->text() : defaultText;
}

// Loops until a choice passes both checks or the user cancels. A refusal or a No leads back to
// choose(), which opens at the name just tried.
bool TFileDialog::Execute(const Refusal& refuse) {
  for (;;) {
    const std::optional<QStringList> chosen = choose();
    if (!chosen) return false;
    Files = *chosen;
    // choose() never returns an empty list, so there is a first file.
    FileName = Files.first();  // after a No the dialog shows again at this name
    if (refuse) {
      const QString refusal = refuse(FileName);
      if (!refusal.isEmpty()) {
        ShowMessage(refusal);
        continue;
      }
    }
    // The question is put only when a prompt is wanted and the file exists; otherwise the choice
    // stands at once.
    if (!OverwritePrompt || !QFileInfo::exists(FileName) ||
        AskYesNo(kReplaceQuestion.arg(QDir::toNativeSeparators(FileName))))
      return true;
  }
}

std::optional<QStringList> TFileDialog::choose() {
  QFileDialog dialog;
  // The selection change below reaches into the views of Qt's own dialog, which a native one would
  // not have.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Execute asks about replacing, so Qt must not ask as well.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (kind_ == Kind::Open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);  // a typed name of a missing file is accepted
    // Qt picks several files only in a mode that turns a typed missing name away; its views
    // take several in this mode too, and the dialog then gives every file chosen.
    if (MultiSelect)
      for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
        if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView"))
          view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  }
  if (!Title.isEmpty()) dialog.setWindowTitle(Title);
  if (!Filters.isEmpty()) dialog.setNameFilters(Filters);
  // The remembered filter is chosen only if it is still among those offered.
  if (Filters.contains(Filter)) dialog.selectNameFilter(Filter);
  if (!FileName.isEmpty()) {
    const QFileInfo info(FileName);
    // A relative name is resolved against the current directory, so the dialog opens in the folder
    // that holds the file.
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  if (modal::exec(dialog) != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // Remembered for the next showing, and only on acceptance. Without Filters the caller's value is
  // left alone.
  if (!Filters.isEmpty()) Filter = dialog.selectedNameFilter();
  return files;
}

namespace {

// The sixteen colours the platform's font dialog offers, as 32-bit colour values.
constexpr std::pair<const char*, TColor> kFontColours[] = {
    {"Black", 0x000000}, {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},  {"Purple", 0x800080}, {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},   {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},  {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00}, {"White", 0xFFFFFF}};

}  // namespace

// Puts Qt's font dialog inside this one, above a colour list, with a single pair of buttons for
// both.
FontColourDialog::FontColourDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Font"));
  auto* layout = new QVBoxLayout(this);
  fonts = new QFontDialog(this);
  fonts->setOption(QFontDialog::DontUseNativeDialog);
  fonts->setOption(QFontDialog::NoButtons);
  // A dialog is a window by default; as a plain widget it takes its place in the layout.
  fonts->setWindowFlags(Qt::Widget);
  colours = new QComboBox(this);
  auto* colourRow = new QHBoxLayout;
  auto* colourLabel = new QLabel(QStringLiteral("&Colour:"), this);
  colourLabel->setBuddy(colours);
  colourRow->addWidget(colourLabel);
  colourRow->addWidget(colours, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(fonts);
  layout->addLayout(colourRow);
  layout->addWidget(buttons);
  // The sample shows the text as it will be, in its colour too.
  connect(colours, &QComboBox::currentIndexChanged, this, [this] {
    // The sample is found by the name Qt gives it internally. If there is none of that name, the
    // sample just stays uncoloured.
    auto* sample = fonts->findChild<QLineEdit*>(QStringLiteral("qt_fontDialog_sampleEdit"));
    if (!sample) return;
    QPalette palette = sample->palette();
    palette.setColor(QPalette::Text, toQColor(colour()));
    sample->setPalette(palette);
  });
}

void FontColourDialog::setColour(TColor colour) {
  // The list is rebuilt on each call, so a "Custom" entry from an earlier colour does not linger.
  colours->clear();
  int current = -1;
  for (const auto& [name, value] : kFontColours) {
    // The count before adding is the index the new item will get: 0x000080 is met with one item in
    // the list, so Maroon is 1. A system colour such as 0x80000008 matches none and becomes
    // "Custom" at 16.
    if (value == colour) current = colours->count();
    colours->addItem(QString::fromLatin1(name), QVariant::fromValue(uint(value)));
  }
  if (current < 0) {  // a system colour or one of the user's own: offered as it is
    current = colours->count();
    colours->addItem(QStringLiteral("Custom"), QVariant::fromValue(uint(colour)));
  }
  colours->setCurrentIndex(current);
}

// The value travels as the item's data, not its name, so "Custom" gives back the exact colour set.
// An empty list gives 0, black.
TColor FontColourDialog::colour() const { return TColor(colours->currentData().toUInt()); }

bool TFontDialog::Execute() {
  FontColourDialog dialog;
  dialog.fonts->setCurrentFont(toQFont(Font));
  dialog.setColour(Font.Color);
  if (modal::exec(dialog) != QDialog::Accepted) return false;
  const TColor colour = dialog.colour();
  Font = fromQFont(dialog.fonts->currentFont(), Font);
  // Set last, because the line before replaces the whole Font, colour included.
  Font.Color = colour;
  return true;
}

bool TColorDialog::Execute() {
  QColorDialog dialog;
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  dialog.setCurrentColor(toQColor(Color));  // a system colour starts from what it stands for
  // On Cancel Color is untouched, so a system colour code stays one.
  if (modal::exec(dialog) != QDialog::Accepted) return false;
  Color = fromQColor(dialog.currentColor());
  return true;
}
