// The settings store through the main window: registry files written here, a real main window
// started on them on Qt's offscreen platform, and what it then holds; closing it, and what the
// file then holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ansi.h"
#include "composition.h"
#include "dialogs.h"
#include "logfont.h"
#include "modal.h"
#include "parent.h"
#include "registry.h"
#include "settings.h"
#include "window_helpers.h"

using namespace testing_windows;
namespace fs = std::filesystem;

namespace {

const std::string kKeyPath = "SOFTWARE\\Morvane\\Plaintex";

// --- registry files, as the registry editor or a user would write them ---

std::string hexList(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  }
  return out;
}

std::string dword(std::int64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "dword:%08x", unsigned(std::uint32_t(value)));
  return text;
}

std::string text(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string typed(std::uint32_t type, std::vector<std::uint8_t> bytes) {
  std::ostringstream out;
  out << "hex(" << std::hex << type << "):" << hexList(bytes);
  return out.str();
}

std::vector<std::uint8_t> withZero(const std::string& value) {
  std::vector<std::uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  return bytes;
}

// One key: its values in file order, each as the text after the equals sign.
struct StoredKey {
  std::vector<std::pair<std::string, std::string>> values;

  StoredKey& set(const std::string& name, const std::string& data) {
    for (auto& [n, d] : values)
      if (n == name) {
        d = data;
        return *this;
      }
    values.emplace_back(name, data);
    return *this;
  }
  StoredKey& drop(const std::string& name) {
    std::erase_if(values, [&](const auto& v) { return v.first == name; });
    return *this;
  }
  std::string file() const {
    std::string out = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + kKeyPath + "]\r\n";
    for (const auto& [name, data] : values) out += '"' + name + "\"=" + data + "\r\n";
    return out;
  }
};

// A stored font that no platform default could be mistaken for, with fields the platform never
// fills itself (lfWidth, lfQuality), which must come back unchanged.
TLogFontRecord storedFontRecord() {
  TLogFont f;
  f.lfHeight = -15;
  f.lfWidth = 7;
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.lfStrikeOut = 1;
  f.lfCharSet = 0;
  f.lfQuality = 3;
  f.lfPitchAndFamily = 0x31;
  const std::string face = "Courier New";
  std::copy(face.begin(), face.end(), f.lfFaceName.begin());
  return encodeLogFont(f);
}

std::string binary(const TLogFontRecord& record) {
  return "hex:" + hexList({record.begin(), record.end()});
}

// All seventeen values, each different from what the window holds when nothing is stored.
StoredKey completeKey() {
  StoredKey key;
  key.set("Left", dword(120)).set("Top", dword(90)).set("Height", dword(420)).set("Width", dword(640));
  key.set("LastOpen", text("/home/ql/letters/memo_doc")).set("LastSave", text("/home/ql/out/memo.txt"));
  key.set("AlwaysPrintHeaders", dword(0)).set("HeaderPageNumbers", dword(0));
  key.set("HeaderTotalPages", dword(0)).set("HeaderAlignment", dword(2));
  key.set("AlwaysPrintFooters", dword(0)).set("FooterPageNumbers", dword(1));
  key.set("FooterTotalPages", dword(1)).set("FooterAlignment", dword(1));
  key.set("Font", binary(storedFontRecord()));
  key.set("FontColour", dword(0x000000FF)).set("BackGround", dword(0x00C0FFFF));
  return key;
}

// --- what the main window holds ---

// The settings as the main window holds them, and the alignments its printing then uses.
struct Held : TSettings {
  TAlignmentPair HeaderPrint{TAlignment::Left, TAlignment::Left};  // even, odd
  TAlignmentPair FooterPrint{TAlignment::Left, TAlignment::Left};
};

Held heldBy(const TFrmParent& w) {
  const QRect b = w.OuterBounds();
  Held h;
  h.Left = b.left();
  h.Top = b.top();
  h.Height = b.height();
  h.Width = b.width();
  h.LastOpen = toFileName(w.OpenDialog1.FileName);
  h.LastSave = toFileName(w.SaveDialog1.FileName);
  h.AlwaysPrintHeaders = w.AlwaysPrintHeaders;
  h.HeaderPageNumbers = w.HeaderPageNumbers;
  h.HeaderTotalPages = w.HeaderTotalPages;
  h.HeaderAlignment = w.HeaderAlignment;
  h.AlwaysPrintFooters = w.AlwaysPrintFooters;
  h.FooterPageNumbers = w.FooterPageNumbers;
  h.FooterTotalPages = w.FooterTotalPages;
  h.FooterAlignment = w.FooterAlignment;
  h.Font = w.Font;
  h.DefaultBackground = w.DefaultBackground;
  h.DialogColor = w.ColorDialog1.Color;
  h.HeaderPrint = {w.MemoPrint1->EvenHeaderAlignment, w.MemoPrint1->OddHeaderAlignment};
  h.FooterPrint = {w.MemoPrint1->EvenFooterAlignment, w.MemoPrint1->OddFooterAlignment};
  return h;
}

// The font as a user sees it: the record it came from is compared byte for byte elsewhere.
void expectSameFont(const TFont& actual, const TFont& expected) {
  EXPECT_EQ(actual.Name, expected.Name);
  EXPECT_EQ(actual.Height, expected.Height);
  EXPECT_EQ(actual.Style, expected.Style);
  EXPECT_EQ(actual.Charset, expected.Charset);
  EXPECT_EQ(actual.Pitch, expected.Pitch);
  EXPECT_EQ(actual.Color, expected.Color);
}

void expectSettings(const TSettings& actual, const TSettings& expected) {
  EXPECT_EQ((QRect(actual.Left, actual.Top, actual.Width, actual.Height)),
            (QRect(expected.Left, expected.Top, expected.Width, expected.Height)));
  EXPECT_EQ(actual.LastOpen, expected.LastOpen);
  EXPECT_EQ(actual.LastSave, expected.LastSave);
  EXPECT_EQ(actual.AlwaysPrintHeaders, expected.AlwaysPrintHeaders);
  EXPECT_EQ(actual.HeaderPageNumbers, expected.HeaderPageNumbers);
  EXPECT_EQ(actual.HeaderTotalPages, expected.HeaderTotalPages);
  EXPECT_EQ(actual.HeaderAlignment, expected.HeaderAlignment);
  EXPECT_EQ(actual.AlwaysPrintFooters, expected.AlwaysPrintFooters);
  EXPECT_EQ(actual.FooterPageNumbers, expected.FooterPageNumbers);
  EXPECT_EQ(actual.FooterTotalPages, expected.FooterTotalPages);
  EXPECT_EQ(actual.FooterAlignment, expected.FooterAlignment);
  expectSameFont(actual.Font, expected.Font);
  EXPECT_EQ(actual.DefaultBackground, expected.DefaultBackground);
  EXPECT_EQ(actual.DialogColor, expected.DialogColor);
}

void expectHeld(const Held& actual, const Held& expected) {
  expectSettings(actual, expected);
  EXPECT_EQ(actual.HeaderPrint, expected.HeaderPrint);
  EXPECT_EQ(actual.FooterPrint, expected.FooterPrint);
}

// --- the tests ---

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "plaintex-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    file = dir / "Plaintex.reg";
    if (const char* old = std::getenv("PLAINTEX_REGISTRY")) oldRegistry = old;
    ::setenv("PLAINTEX_REGISTRY", file.c_str(), 1);
  }
  void TearDown() override {
    oldRegistry ? ::setenv("PLAINTEX_REGISTRY", oldRegistry->c_str(), 1)
                : ::unsetenv("PLAINTEX_REGISTRY");
    QApplication::processEvents();
    fs::remove_all(dir);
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
    const fs::path elsewhere = dir / "first-run";
    fs::create_directories(elsewhere);
    ::setenv("PLAINTEX_REGISTRY", (elsewhere / "Plaintex.reg").c_str(), 1);
    const Held h = heldBy(*start());
    ::setenv("PLAINTEX_REGISTRY", file.c_str(), 1);
    return h;
  }

  // The saved file read back as the next start reads it; the load must get through.
  TSettings saved() {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(registry.OpenKey(kKeyPath, false));
    TSettings s;
    EXPECT_EQ(LoadSettings(registry, s), TLoadStep::BackGround);
    for (const char* name : {"AlwaysPrintHeaders", "HeaderPageNumbers", "HeaderTotalPages",
                             "AlwaysPrintFooters", "FooterPageNumbers", "FooterTotalPages"}) {
      const std::int32_t stored = registry.ReadInteger(name);
      EXPECT_TRUE(stored == 0 || stored == 1) << name << " saved as " << stored;
    }
    return s;
  }

  fs::path dir;
  fs::path file;
  std::optional<std::string> oldRegistry;
};

// Everything completeKey() holds, as the window holds it once loaded.
Held completeHeld() {
  Held h;
  h.Left = 120;
  h.Top = 90;
  h.Height = 420;
  h.Width = 640;
  h.LastOpen = "/home/ql/letters/memo_doc";
  h.LastSave = "/home/ql/out/memo.txt";
  h.AlwaysPrintHeaders = false;
  h.HeaderPageNumbers = false;
  h.HeaderTotalPages = false;
  h.HeaderAlignment = 2;
  h.AlwaysPrintFooters = false;
  h.FooterPageNumbers = true;
  h.FooterTotalPages = true;
  h.FooterAlignment = 1;
  h.Font.Name = "Courier New";
  h.Font.Height = 15;
  h.Font.Style = {.Bold = true, .Italic = true, .Underline = false, .StrikeOut = true};
  h.Font.Charset = 0;
  h.Font.Pitch = TFontPitch::Fixed;
  h.Font.Color = 0x000000FF;
  h.DefaultBackground = 0x00C0FFFF;
  h.DialogColor = 0x00C0FFFF;
  h.HeaderPrint = {TAlignment::Right, TAlignment::Right};  // "Right - all pages"
  h.FooterPrint = {TAlignment::Center, TAlignment::Center};  // "Centre - all pages"
  return h;
}

TEST_F(Settings, NothingStoredGivesTheBuiltInStateAndTheFirstCloseWritesAllSeventeenValues) {
  auto window = start();
  const Held h = heldBy(*window);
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

  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKey(kKeyPath, false));
  EXPECT_EQ(registry.ReadInteger("Left"), h.Left);
  EXPECT_EQ(registry.ReadInteger("Top"), h.Top);
  EXPECT_EQ(registry.ReadInteger("Height"), 348);
  EXPECT_EQ(registry.ReadInteger("Width"), 550);
  EXPECT_EQ(registry.ReadString("LastOpen"), "");
  EXPECT_EQ(registry.ReadString("LastSave"), "");
  EXPECT_EQ(registry.ReadInteger("AlwaysPrintHeaders"), 1);
  EXPECT_EQ(registry.ReadInteger("HeaderPageNumbers"), 1);
  EXPECT_EQ(registry.ReadInteger("HeaderTotalPages"), 1);
  EXPECT_EQ(registry.ReadInteger("HeaderAlignment"), 3);
  EXPECT_EQ(registry.ReadInteger("AlwaysPrintFooters"), 1);
  EXPECT_EQ(registry.ReadInteger("FooterPageNumbers"), 0);
  EXPECT_EQ(registry.ReadInteger("FooterTotalPages"), 0);
  EXPECT_EQ(registry.ReadInteger("FooterAlignment"), 3);
  TLogFontRecord font{};
  EXPECT_EQ(registry.ReadBinaryData("Font", font.data(), int(font.size())), 60);
  const TLogFont f = decodeLogFont(font);
  EXPECT_EQ(f.lfHeight, -11);
  EXPECT_EQ(f.lfWeight, 400);
  EXPECT_EQ(std::string(f.lfFaceName.data()), "MS Sans Serif");
  EXPECT_EQ(std::uint32_t(registry.ReadInteger("FontColour")), 0x80000008u);
  EXPECT_EQ(std::uint32_t(registry.ReadInteger("BackGround")), 0x80000005u);
  EXPECT_EQ(readFile(file).find("hex(2)"), std::string::npos);
}

// One stored key against what the main window then holds; closing the window must then write
// exactly that back, well-formed, whatever the key held before.
struct StoredCase {
  const char* what;
  std::optional<std::string> file;  // none: no registry file at all
  // What the window holds, from the built-in state and the complete key's state.
  std::function<Held(const Held& builtIn, const Held& complete)> expected;
  bool keepsBadCopy = false;
};

TEST_F(Settings, EachStoredKeyGivesWhatTheLoadCanReadAndIsSavedBackWhole) {
  const std::string awkwardName = "C:\\QL \"letters\"\r\nmemo_doc";
  const TLogFontRecord record = storedFontRecord();
  const std::string font61 = "hex:" + hexList([&] {
    std::vector<std::uint8_t> b(record.begin(), record.end());
    b.push_back(0);
    return b;
  }());
  // The load ends at Font: the font, its colour and the background stay as they were.
  const auto stopsAtFont = [](const Held& b, const Held& c) {
    Held h = c;
    h.Font = b.Font;
    h.DefaultBackground = b.DefaultBackground;
    h.DialogColor = b.DialogColor;
    return h;
  };
  const std::vector<StoredCase> cases = {
      {"no key", std::nullopt, [](const Held& b, const Held&) { return b; }},
      {"every value", completeKey().file(), [](const Held&, const Held& c) { return c; }},
      {"LastOpen missing", completeKey().drop("LastOpen").file(),
       [](const Held&, const Held& c) {
         Held h = c;
         h.LastOpen = "";
         return h;
       }},
      {"LastOpen of type REG_DWORD", completeKey().set("LastOpen", dword(5)).file(),
       [](const Held& b, const Held&) { return b; }},
      {"Height missing", completeKey().drop("Height").file(),
       [](const Held& b, const Held&) { return b; }},
      {"HeaderTotalPages of type REG_SZ", completeKey().set("HeaderTotalPages", text("0")).file(),
       [](const Held& b, const Held& c) {
         Held h = b;
         h.Left = c.Left;
         h.Top = c.Top;
         h.Height = c.Height;
         h.Width = c.Width;
         h.LastOpen = c.LastOpen;
         h.LastSave = c.LastSave;
         h.AlwaysPrintHeaders = c.AlwaysPrintHeaders;
         h.HeaderPageNumbers = c.HeaderPageNumbers;
         return h;
       }},
      {"alignments 7 and -5",
       completeKey().set("HeaderAlignment", dword(7)).set("FooterAlignment", dword(-5)).file(),
       [](const Held& b, const Held& c) {
         Held h = c;
         h.HeaderAlignment = 7;
         h.FooterAlignment = -5;
         h.HeaderPrint = b.HeaderPrint;  // no choice: printing keeps its own
         h.FooterPrint = b.FooterPrint;
         return h;
       }},
      {"a boolean of 5", completeKey().set("HeaderPageNumbers", dword(5)).file(),
       [](const Held&, const Held& c) {
         Held h = c;
         h.HeaderPageNumbers = true;
         return h;
       }},
      {"Font of 61 bytes", completeKey().set("Font", font61).file(), stopsAtFont},
      {"Font of type REG_DWORD", completeKey().set("Font", dword(60)).file(), stopsAtFont},
      {"Font missing", completeKey().drop("Font").file(),
       [](const Held& b, const Held& c) {
         Held h = c;  // the font stays as it was; its colour and the background still load
         h.Font = b.Font;
         h.Font.Color = c.Font.Color;
         return h;
       }},
      {"BackGround of type REG_SZ", completeKey().set("BackGround", text("12648447")).file(),
       [](const Held& b, const Held& c) {
         Held h = c;  // the font's colour is never taken for the background
         h.DefaultBackground = b.DefaultBackground;
         h.DialogColor = b.DialogColor;
         return h;
       }},
      {"LastSave of type REG_EXPAND_SZ",
       completeKey().set("LastSave", typed(REG_EXPAND_SZ, withZero("%TEMP%\\out.txt"))).file(),
       [](const Held&, const Held& c) {
         Held h = c;
         h.LastSave = "%TEMP%\\out.txt";
         return h;
       }},
      {"a malformed line where Height was",
       [] {
         std::string f = completeKey().file();
         f.replace(f.find("\"Height\"="), 9, "\"Height=");
         return f;
       }(),
       [](const Held& b, const Held&) { return b; }, true},
      {"a file name with a quote, a backslash and a line break",
       completeKey().set("LastOpen", typed(1, withZero(awkwardName))).file(),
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
    fs::remove(file);
    fs::remove(dir / "Plaintex.reg.bad");
    if (c.file) writeFile(file, *c.file);

    auto window = start();
    const Held expected = c.expected(first, complete);
    expectHeld(heldBy(*window), expected);

    close(*window);
    Held again = expected;
    again.DialogColor = expected.DefaultBackground;  // the next start's colour dialog starts there
    expectSettings(saved(), again);
    EXPECT_EQ(readFile(file).find("hex(2)"), std::string::npos) << "REG_SZ written back";
    EXPECT_EQ(fs::exists(dir / "Plaintex.reg.bad"), c.keepsBadCopy);
    if (c.keepsBadCopy) {
      EXPECT_EQ(readFile(dir / "Plaintex.reg.bad"), *c.file);
    }
  }
}

TEST_F(Settings, ALoadedFontRecordIsSavedBackByteForByte) {
  writeFile(file, completeKey().file());
  auto window = start();
  close(*window);
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKey(kKeyPath, false));
  TLogFontRecord saved{};
  EXPECT_EQ(registry.ReadBinaryData("Font", saved.data(), int(saved.size())), 60);
  EXPECT_EQ(saved, storedFontRecord());
}

TEST_F(Settings, WithoutARegistryToWriteNothingIsLoadedOrSavedAndNothingIsSaid) {
  // The registry file's folder is a plain file, so no key can be opened or made.
  writeFile(dir / "not-a-folder", "x");
  ::setenv("PLAINTEX_REGISTRY", (dir / "not-a-folder" / "Plaintex.reg").c_str(), 1);
  auto window = start();
  window->OpenDialog1.FileName = QStringLiteral("/home/ql/memo_doc");
  close(*window);  // fails silently: start() and close() check that nothing was shown
  EXPECT_EQ(window->Registry, nullptr);
  EXPECT_EQ(readFile(dir / "not-a-folder"), "x");
}

TEST_F(Settings, AWindowShownAgainLoadsNothing) {
  writeFile(file, completeKey().file());
  auto window = start();
  writeFile(file, completeKey().set("LastOpen", text("/elsewhere")).file());
  window->hide();
  window->show();
  window->showMinimized();
  window->showNormal();
  QApplication::processEvents();
  EXPECT_EQ(window->OpenDialog1.FileName, QStringLiteral("/home/ql/letters/memo_doc"));
}

TEST_F(Settings, TheProgramClosingLastLeavesItsValues) {
  writeFile(file, completeKey().file());
  auto first = start();
  auto second = start();
  first->OpenDialog1.FileName = QStringLiteral("/first");
  first->HeaderAlignment = 0;
  second->OpenDialog1.FileName = QStringLiteral("/second");
  second->SetOuterBounds(QRect(40, 30, 600, 400));
  close(*first);
  close(*second);

  auto next = start();
  EXPECT_EQ(next->OpenDialog1.FileName, QStringLiteral("/second"));
  EXPECT_EQ(next->HeaderAlignment, 2);
  EXPECT_EQ(next->OuterBounds(), QRect(40, 30, 600, 400));
}

TEST_F(Settings, EverythingTheUserSetSurvivesACloseAndTheNextStart) {
  auto window = start();
  window->SetOuterBounds(QRect(150, 60, 700, 450));
  QApplication::processEvents();
  window->OpenDialog1.FileName = QStringLiteral("/home/ql/letters/tab_doc");
  window->SaveDialog1.FileName = QStringLiteral("/home/ql/out/tab.txt");
  window->AlwaysPrintHeaders = false;
  window->HeaderTotalPages = false;
  window->HeaderAlignment = 4;
  window->FooterPageNumbers = true;
  window->FooterAlignment = 0;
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
  const Held before = heldBy(*window);
  ASSERT_EQ(window->OuterBounds(), QRect(150, 60, 700, 450));
  ASSERT_EQ(before.Font.Name, "DejaVu Sans Mono");
  // The offscreen platform draws a frame too, so a window that grew by it would show here.
  ASSERT_NE(window->geometry().size(), window->frameGeometry().size());
  close(*window);
  window.reset();

  auto next = start();
  Held expected = before;
  expected.DialogColor = 0x302010;  // the loaded background is where the colour dialog starts
  expected.HeaderPrint = {TAlignment::Right, TAlignment::Left};  // "Right - even pages and left - odd pages"
  expected.FooterPrint = {TAlignment::Left, TAlignment::Left};   // "Left - all pages"
  expectHeld(heldBy(*next), expected);
  EXPECT_EQ(next->Font.Height, 17);
  EXPECT_EQ(next->Font.Style, (TFontStyles{.Bold = true, .Italic = true, .Underline = true, .StrikeOut = false}));
  EXPECT_EQ(next->Font.Color, 0x000080u);
  EXPECT_EQ(next->DefaultBackground, 0x302010u);
}

}  // namespace
