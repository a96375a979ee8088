// The settings store through the main window: registry files written here, a real main window
// started on them on Qt's offscreen platform, and what it then shows through its dialogs, its
// document windows and its print; closing it, and what the file then holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPageLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utf8.h"
#include "composition.h"
#include "dialogs.h"
#include "logfont.h"
#include "modal.h"
#include "parent.h"
#include "registry.h"
#include "registry_fixture.h"
#include "settings.h"
#include "settings_rows.h"
#include "window_helpers.h"
#include "pdf_helpers.h"
#include "headers.h"
#include "child.h"
#include "application.h"
#include "qtfont.h"

using namespace testing_windows;
using namespace testing_settings;
using namespace testing_pdf;
using testing_registry::EnvironmentVariable;
namespace fs = std::filesystem;

namespace {

// The complete state as this table stores it: every value different from what the window holds
// when nothing is stored, on the screen, with this platform's file names, and with
// HeaderPageNumbers off so that a stored 5 is seen to turn it on.
TSettings completeStored() {
  TSettings s = completeSettings();
  s.Left = 120;
  s.LastOpen = "/home/ql/letters/memo_doc";
  s.LastSave = "/home/ql/out/memo.txt";
  s.HeaderPageNumbers = false;
  return s;
}

// All seventeen values of the stored state.
StoredKey completeKey() { return keyOf(completeStored()); }

// --- what the main window shows ---

// The settings as the main window shows them, and the alignments its printing then uses. Only
// a saved file shows LastSave: the table reads it from there.
struct Held : TSettings {
  TAlignmentPair HeaderPrint{TAlignment::Left, TAlignment::Left};  // even, odd
  TAlignmentPair FooterPrint{TAlignment::Left, TAlignment::Left};
};

// The name the Open dialog starts from when the window holds `name`: its last part, typed in
// for the user, in its folder where that folder exists. The whole name shows in the saved file.
QString startingName(const QString& name) { return QFileInfo(name).fileName(); }

// Where a printed line stands across the printable area `area`.
TAlignment alignmentOf(const Row& row, const QRectF& area) {
  if (std::abs(row.xMin - area.left()) < 1.0) return TAlignment::Left;
  if (std::abs(row.xMax - area.right()) < 1.5) return TAlignment::Right;
  return TAlignment::Center;
}

// What `w` shows of its settings, seen as a user sees them, in `folder`: its bounds; where
// Defaults, Background's colour dialog starts; the choices the Headers & Footers defaults dialog
// shows; the name File, Open starts from; the font, background and print boxes of the document
// window that Open makes; and, with every heading and footing switched on there, where they stand
// on the first two printed pages. Opening changes the Open dialog's name, so a window is seen once.
Held seenIn(TFrmParent& w, const fs::path& folder) {
  const QRect b = w.OuterBounds();
  Held h;
  h.Left = b.left();
  h.Top = b.top();
  h.Height = b.height();
  h.Width = b.width();

  modal::Script script;
  script.then([&h](QDialog& d) {
    h.DialogColor = fromQColor(dynamic_cast<QColorDialog&>(d).currentColor());
    return int(QDialog::Rejected);
  });
  script.then([&h](QDialog& d) {
    auto& dialog = dynamic_cast<TFrmHeaders&>(d);
    h.AlwaysPrintHeaders = dialog.CbPrintHeaders->Checked();
    h.HeaderPageNumbers = dialog.CbHeadPage->Checked();
    h.HeaderTotalPages = dialog.CbHeadTotal->Checked();
    h.HeaderAlignment = dialog.RgHeadAlign->ItemIndex();
    h.AlwaysPrintFooters = dialog.CbPrintFooters->Checked();
    h.FooterPageNumbers = dialog.CbFootPage->Checked();
    h.FooterTotalPages = dialog.CbFootTotal->Checked();
    h.FooterAlignment = dialog.RgFootAlign->ItemIndex();
    return int(QDialog::Rejected);
  });
  const fs::path document = folder / "seen_doc";
  std::string body;
  for (int i = 0; i < 200; ++i) body += "Line" + std::to_string(i) + '\0';
  writeFile(document, quillDocument("Head", "Foot", body));
  QString startedWith;
  script.then([&startedWith, &document](QDialog& d) {
    auto& files = dynamic_cast<QFileDialog&>(d);
    startedWith = files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    files.selectFile(qpath(document));
    return int(QDialog::Accepted);
  });
  EXPECT_TRUE(choose(w, QStringLiteral("&Defaults"), QStringLiteral("&Background ...")));
  EXPECT_TRUE(choose(w, QStringLiteral("&Defaults"), QStringLiteral("&Headers && Footers ...")));
  EXPECT_TRUE(choose(w, QStringLiteral("&File"), QStringLiteral("&Open ...")));
  h.LastOpen = toFileName(startedWith);
  EXPECT_EQ(script.unanswered(), 0);
  TFrmChild* child = FrmChild.data();
  if (!child) {
    ADD_FAILURE() << "no document window";
    return h;
  }
  h.Font = child->MemMain->Font();
  h.DefaultBackground = child->MemMain->Color();
  EXPECT_EQ(child->CbPrintHeader->Checked(), h.AlwaysPrintHeaders);
  EXPECT_EQ(child->CbHeadPage->Checked(), h.HeaderPageNumbers);
  EXPECT_EQ(child->CbHeadTotal->Checked(), h.HeaderTotalPages);
  EXPECT_EQ(child->CbPrintFooter->Checked(), h.AlwaysPrintFooters);
  EXPECT_EQ(child->CbFootPage->Checked(), h.FooterPageNumbers);
  EXPECT_EQ(child->CbFootTotal->Checked(), h.FooterTotalPages);

  if (!child->CbPrintHeader->Checked()) child->CbPrintHeader->click();
  if (!child->CbPrintFooter->Checked()) child->CbPrintFooter->click();
  const QString pdf = qpath(folder / "seen.pdf");
  modal::Script printing;
  printing.then(printTo(pdf));
  EXPECT_TRUE(choose(w, QStringLiteral("&File"), QStringLiteral("&Print ...")));
  EXPECT_EQ(printing.unanswered(), 0);
  const auto pages = pdfRows(pdf);
  const QRectF area = Printer().Device().pageLayout().paintRect(QPageLayout::Point);
  if (pages.size() < 2 || pages[0].size() < 3 || pages[1].size() < 3) {
    ADD_FAILURE() << "the print has no two pages with a heading and a footing";
    return h;
  }
  h.HeaderPrint = {alignmentOf(pages[1].front(), area), alignmentOf(pages[0].front(), area)};
  h.FooterPrint = {alignmentOf(pages[1].back(), area), alignmentOf(pages[0].back(), area)};
  return h;
}

// The name File, Open starts from, the dialog then cancelled.
QString openStartsFrom(TFrmParent& w) {
  QString startedWith;
  modal::Script script;
  script.then([&startedWith](QDialog& d) {
    startedWith = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(choose(w, QStringLiteral("&File"), QStringLiteral("&Open ...")));
  EXPECT_EQ(script.unanswered(), 0);
  return startedWith;
}

// Opens a Quill document made at `document` through File, Open.
void openThroughMenu(TFrmParent& w, const fs::path& document) {
  writeFile(document, quillDocument("Head", "Foot", std::string("Line") + '\0'));
  modal::Script script;
  script.then(chooseFile(qpath(document)));
  EXPECT_TRUE(choose(w, QStringLiteral("&File"), QStringLiteral("&Open ...")));
  EXPECT_EQ(script.unanswered(), 0);
}

// `h` with other settings, its printing alignments kept.
Held withSettings(Held h, const TSettings& settings) {
  static_cast<TSettings&>(h) = settings;
  return h;
}

// What a window holding `held` shows of it: the Open dialog starts from the last part of the
// name, the defaults dialog shows a choice out of its range as its nearest end, or as none;
// LastSave shows nowhere, so `seen`'s is taken.
Held shown(Held held, const Held& seen) {
  held.LastOpen = toFileName(startingName(fromFileName(held.LastOpen)));
  held.HeaderAlignment = std::clamp(held.HeaderAlignment, -1, 4);
  held.FooterAlignment = std::clamp(held.FooterAlignment, -1, 4);
  held.LastSave = seen.LastSave;
  return held;
}

// The font record is compared once it is saved, byte for byte.
void expectHeld(const Held& actual, const Held& expected) {
  expectSettings(actual, shown(expected, actual), FontRecord::Ignored);
  EXPECT_EQ(actual.HeaderPrint, expected.HeaderPrint);
  EXPECT_EQ(actual.FooterPrint, expected.FooterPrint);
}

// --- the tests ---

class WindowSettings : public SettingsRegistry {
 protected:
  void SetUp() override {
    QPrinter& device = Printer().Device();
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(QPageLayout::Portrait);
    SettingsRegistry::SetUp();
    FrmHeaders = new TFrmHeaders();
  }
  void TearDown() override {
    delete FrmHeaders;
    FrmHeaders = nullptr;
    QApplication::processEvents();
    SettingsRegistry::TearDown();
  }

  // A main window started as the program starts it; every dialog or message it shows fails.
  std::unique_ptr<TFrmParent> start() {
    modal::Script silent;
    auto window = std::make_unique<TFrmParent>();
    QApplication::processEvents();
    EXPECT_EQ(silent.unanswered(), 0) << "the load showed something";
    return window;
  }

  void close(TFrmParent& window) {
    modal::Script silent;
    window.close();
    EXPECT_EQ(silent.unanswered(), 0) << "the save showed something";
  }

  // What a first run holds, from a window started on a folder of its own with no file in it.
  Held builtIn() {
    const fs::path elsewhere = folder / "first-run";
    fs::create_directories(elsewhere);
    const EnvironmentVariable firstRun("PLAINTEX_REGISTRY", (elsewhere / "Plaintex.reg").c_str());
    return seenIn(*start(), elsewhere);
  }

  // The saved file read back as the next start reads it; the load must get through.
  TSettings saved() {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(registry.OpenKey(keyPath, false));
    TSettings s;
    EXPECT_EQ(LoadSettings(registry, s), TLoadStep::BackGround);
    for (const char* name : {"AlwaysPrintHeaders", "HeaderPageNumbers", "HeaderTotalPages",
                             "AlwaysPrintFooters", "FooterPageNumbers", "FooterTotalPages"}) {
      const std::int32_t stored = registry.ReadInteger(name);
      EXPECT_TRUE(stored == 0 || stored == 1) << name << " saved as " << stored;
    }
    return s;
  }
};

// Everything completeKey() holds, as the window holds it once loaded.
Held completeHeld() {
  Held h = withSettings({}, completeStored());
  h.HeaderPrint = {TAlignment::Right, TAlignment::Right};  // "Right - all pages"
  h.FooterPrint = {TAlignment::Center, TAlignment::Center};  // "Centre - all pages"
  return h;
}

TEST_F(WindowSettings, NothingStoredGivesTheBuiltInStateAndTheFirstCloseWritesAllSeventeenValues) {
  auto window = start();
  auto last = start();  // closed last, it leaves what the start gave
  const Held h = seenIn(*window, folder);
  EXPECT_EQ(h.Width, 550);
  EXPECT_EQ(h.Height, 348);
  EXPECT_EQ(h.LastOpen, "");
  EXPECT_TRUE(h.AlwaysPrintHeaders && h.HeaderPageNumbers && h.HeaderTotalPages && h.AlwaysPrintFooters);
  EXPECT_FALSE(h.FooterPageNumbers || h.FooterTotalPages);
  EXPECT_EQ(h.HeaderAlignment, 3);
  EXPECT_EQ(h.FooterAlignment, 3);
  EXPECT_EQ(h.Font.Name, "MS Sans Serif");
  EXPECT_EQ(h.DefaultBackground, clWindow);
  close(*window);
  close(*last);

  expectStored({
      {"Left", dword(h.Left)},
      {"Top", dword(h.Top)},
      {"Height", dword(348)},
      {"Width", dword(550)},
      {"LastOpen", text("")},
      {"LastSave", text("")},
      {"AlwaysPrintHeaders", dword(1)},
      {"HeaderPageNumbers", dword(1)},
      {"HeaderTotalPages", dword(1)},
      {"HeaderAlignment", dword(3)},
      {"AlwaysPrintFooters", dword(1)},
      {"FooterPageNumbers", dword(0)},
      {"FooterTotalPages", dword(0)},
      {"FooterAlignment", dword(3)},
      {"FontColour", dword(0x80000008)},
      {"BackGround", dword(0x80000005)},
  });
  const std::optional<RawValue> font = storedValue("Font");
  ASSERT_TRUE(font);
  EXPECT_EQ(font->type, REG_BINARY);
  ASSERT_EQ(font->data.size(), sizeof(TLogFontRecord));
  TLogFontRecord record{};
  std::copy(font->data.begin(), font->data.end(), record.begin());
  const TLogFont f = decodeLogFont(record);
  EXPECT_EQ(f.lfHeight, -11);
  EXPECT_EQ(f.lfWeight, 400);
  EXPECT_EQ(std::string(f.lfFaceName.data()), "MS Sans Serif");
  EXPECT_EQ(readFile(file).find("hex(2)"), std::string::npos);
}

// One stored key against what the main window then holds; closing the window must then write
// exactly that back, well-formed, whatever the key held before.
struct StoredCase {
  const char* what;
  std::optional<StoredKey> key;  // none: no registry file at all
  // What the window holds, from the built-in state and the complete key's state.
  std::function<Held(const Held& builtIn, const Held& complete)> expected;
  // A value whose line then loses the quote after its name, so that the file cannot be read and
  // is kept as a bad copy.
  const char* malformed = nullptr;
};

TEST_F(WindowSettings, EachStoredKeyGivesWhatTheLoadCanReadAndIsSavedBackWhole) {
  const std::string awkwardName = "C:\\QL \"letters\"\r\nmemo_doc";
  // The load ends at Font: the font, its colour and the background stay as they were.
  const auto stopsAtFont = [](const Held& b, const Held& c) {
    return withSettings(c, loadedUpTo(b, c, TLoadStep::FooterAlignment));
  };
  const std::vector<StoredCase> cases = {
      {"no key", std::nullopt, [](const Held& b, const Held&) { return b; }},
      {"every value", completeKey(), [](const Held&, const Held& c) { return c; }},
      {"LastOpen missing", completeKey().drop("LastOpen"),
       [](const Held&, const Held& c) {
         Held h = c;
         h.LastOpen = "";
         return h;
       }},
      {"LastOpen of type REG_DWORD", completeKey().set("LastOpen", dword(5)),
       [](const Held& b, const Held&) { return b; }},
      {"Height missing", completeKey().drop("Height"),
       [](const Held& b, const Held&) { return b; }},
      {"HeaderTotalPages of type REG_SZ", completeKey().set("HeaderTotalPages", text("0")),
       [](const Held& b, const Held& c) {
         return withSettings(b, loadedUpTo(b, c, TLoadStep::HeaderPageNumbers));
       }},
      {"alignments 7 and -5",
       completeKey().set("HeaderAlignment", dword(7)).set("FooterAlignment", dword(-5)),
       [](const Held& b, const Held& c) {
         Held h = c;
         h.HeaderAlignment = 7;
         h.FooterAlignment = -5;
         h.HeaderPrint = b.HeaderPrint;  // no choice: printing keeps its own
         h.FooterPrint = b.FooterPrint;
         return h;
       }},
      {"a boolean of 5", completeKey().set("HeaderPageNumbers", dword(5)),
       [](const Held&, const Held& c) {
         Held h = c;
         h.HeaderPageNumbers = true;
         return h;
       }},
      {"Font of 61 bytes", completeKey().set("Font", overlongFontRecord()), stopsAtFont},
      {"Font of type REG_DWORD", completeKey().set("Font", dword(60)), stopsAtFont},
      {"Font missing", completeKey().drop("Font"),
       [](const Held& b, const Held& c) {
         Held h = c;  // the font stays as it was; its colour and the background still load
         h.Font = b.Font;
         h.Font.Color = c.Font.Color;
         return h;
       }},
      {"BackGround of type REG_SZ", completeKey().set("BackGround", text("12648447")),
       [](const Held& b, const Held& c) {
         Held h = c;  // the font's colour is never taken for the background
         h.DefaultBackground = b.DefaultBackground;
         h.DialogColor = b.DialogColor;
         return h;
       }},
      {"LastSave of type REG_EXPAND_SZ",
       completeKey().set("LastSave", text("%TEMP%\\out.txt", REG_EXPAND_SZ)),
       [](const Held&, const Held& c) {
         Held h = c;
         h.LastSave = "%TEMP%\\out.txt";
         return h;
       }},
      {"a malformed line where Height was", completeKey(), [](const Held& b, const Held&) { return b; },
       "Height"},
      {"a file name with a quote, a backslash and a line break",
       completeKey().set("LastOpen", text(awkwardName)),
       [awkwardName](const Held&, const Held& c) {
         Held h = c;
         h.LastOpen = awkwardName;
         return h;
       }},
  };

  const Held first = builtIn();
  const Held complete = completeHeld();
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    clearStore();
    fs::remove(folder / "Plaintex.reg.bad");
    if (c.key) store(*c.key);
    if (c.malformed) {
      std::string f = readFile(file);
      const std::string name = '"' + std::string(c.malformed) + '"';
      f.replace(f.find(name + '='), name.size(), name.substr(0, name.size() - 1));
      writeFile(file, f);
    }
    const std::string written = c.key ? readFile(file) : "";

    auto window = start();
    auto last = start();  // closed last, it leaves what the start gave
    const Held expected = c.expected(first, complete);
    expectHeld(seenIn(*window, folder), expected);

    close(*window);
    close(*last);
    Held again = expected;
    again.DialogColor = expected.DefaultBackground;  // the next start's colour dialog starts there
    expectSettings(saved(), again, FontRecord::Ignored);
    EXPECT_EQ(readFile(file).find("hex(2)"), std::string::npos) << "REG_SZ written back";
    const bool keepsBadCopy = c.malformed != nullptr;
    EXPECT_EQ(fs::exists(folder / "Plaintex.reg.bad"), keepsBadCopy);
    if (keepsBadCopy) {
      EXPECT_EQ(readFile(folder / "Plaintex.reg.bad"), written);
    }
  }
}

TEST_F(WindowSettings, ALoadedFontRecordIsSavedBackByteForByte) {
  store(completeKey());
  auto window = start();
  close(*window);
  EXPECT_EQ(storedValue("Font"), binary(storedFontRecord()));
}

TEST_F(WindowSettings, WithoutARegistryToWriteNothingIsLoadedOrSavedAndNothingIsSaid) {
  // The registry file's folder is a plain file, so no key can be opened or made.
  writeFile(folder / "not-a-folder", "x");
  const EnvironmentVariable unwritable("PLAINTEX_REGISTRY", (folder / "not-a-folder" / "Plaintex.reg").c_str());
  auto window = start();
  openThroughMenu(*window, folder / "memo_doc");
  close(*window);  // fails silently: start() and close() check that nothing was shown
  EXPECT_EQ(readFile(folder / "not-a-folder"), "x");
  auto next = start();
  EXPECT_EQ(openStartsFrom(*next), QString()) << "the name opened was kept somewhere";
  close(*next);
}

TEST_F(WindowSettings, AWindowShownAgainLoadsNothing) {
  store(completeKey());
  auto window = start();
  clearStore();
  store(completeKey().set("LastOpen", text("/elsewhere")));
  window->hide();
  window->show();
  window->showMinimized();
  window->showNormal();
  QApplication::processEvents();
  EXPECT_EQ(openStartsFrom(*window), QStringLiteral("memo_doc"));
}

TEST_F(WindowSettings, TheProgramClosingLastLeavesItsValues) {
  store(completeKey());
  auto first = start();
  auto second = start();
  openThroughMenu(*first, folder / "first_doc");
  setHeaderDefaults(*first, [](TFrmHeaders& dialog) { dialog.RgHeadAlign->SetItemIndex(0); });
  openThroughMenu(*second, folder / "second_doc");
  second->SetOuterBounds(QRect(40, 30, 600, 400));
  close(*first);
  close(*second);

  auto next = start();
  EXPECT_EQ(openStartsFrom(*next), QStringLiteral("second_doc"));
  EXPECT_EQ(headerAlignmentShown(*next), 2);
  EXPECT_EQ(next->OuterBounds(), QRect(40, 30, 600, 400));
}

TEST_F(WindowSettings, EverythingTheUserSetSurvivesACloseAndTheNextStart) {
  auto window = start();
  window->SetOuterBounds(QRect(150, 60, 700, 450));
  QApplication::processEvents();
  setHeaderDefaults(*window, [](TFrmHeaders& dialog) {
    // From the built-in state: headers with page numbers and totals, no footer numbers.
    dialog.CbHeadTotal->click();
    dialog.CbPrintHeaders->click();
    dialog.RgHeadAlign->SetItemIndex(4);
    dialog.CbFootPage->click();
    dialog.RgFootAlign->SetItemIndex(0);
  });
  {
    modal::Script script;
    script.then(chooseFont(QStringLiteral("DejaVu Sans Mono"), 17,
                           {.Bold = true, .Italic = true, .Underline = true},
                           QStringLiteral("Maroon")));
    script.then(chooseColour(QColor(0x10, 0x20, 0x30)));
    ASSERT_TRUE(choose(*window, QStringLiteral("&Defaults"), QStringLiteral("&Font ...")));
    ASSERT_TRUE(choose(*window, QStringLiteral("&Defaults"), QStringLiteral("&Background ...")));
    EXPECT_EQ(script.unanswered(), 0);
  }
  const Held before = seenIn(*window, folder);
  // The text of the document window that saw it saved, and then another document opened.
  const fs::path savedText = folder / "tab.txt";
  {
    modal::Script script;
    script.then(chooseFile(qpath(savedText)));
    ASSERT_TRUE(choose(*window, QStringLiteral("&File"), QStringLiteral("&Save as ...")));
    EXPECT_EQ(script.unanswered(), 0);
  }
  ASSERT_TRUE(fs::exists(savedText));
  EXPECT_FALSE(before.AlwaysPrintHeaders || before.HeaderTotalPages);
  EXPECT_TRUE(before.FooterPageNumbers);
  EXPECT_EQ(before.HeaderAlignment, 4);
  EXPECT_EQ(before.FooterAlignment, 0);
  openThroughMenu(*window, folder / "tab_doc");
  ASSERT_EQ(window->OuterBounds(), QRect(150, 60, 700, 450));
  ASSERT_EQ(before.Font.Name, "DejaVu Sans Mono");
  // The offscreen platform draws a frame too, so a window that grew by it would show here.
  ASSERT_NE(window->geometry().size(), window->frameGeometry().size());
  close(*window);
  window.reset();

  auto next = start();
  Held expected = before;
  expected.LastOpen = toFileName(qpath(folder / "tab_doc"));
  expected.DialogColor = 0x302010;  // the loaded background is where the colour dialog starts
  expected.HeaderPrint = {TAlignment::Right, TAlignment::Left};  // "Right - even pages and left - odd pages"
  expected.FooterPrint = {TAlignment::Left, TAlignment::Left};   // "Left - all pages"
  const Held after = seenIn(*next, folder);
  expectHeld(after, expected);
  EXPECT_EQ(after.Font.Height, 17);
  EXPECT_EQ(after.Font.Style, (TFontStyles{.Bold = true, .Italic = true, .Underline = true, .StrikeOut = false}));
  EXPECT_EQ(after.Font.Color, 0x000080u);
  EXPECT_EQ(after.DefaultBackground, 0x302010u);
  close(*next);
  EXPECT_EQ(saved().LastSave, toFileName(qpath(savedText)));
}

}  // namespace
