// The settings store against a real registry: stored keys written value by value with their raw
// types (on Windows and under Wine as real keys, elsewhere as a registry file), loaded into known
// settings, saved, and read back with their types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logfont.h"
#include "registry.h"
#include "registry_fixture.h"
#include "settings.h"
#include "settings_rows.h"

using namespace testing_registry;
using namespace testing_settings;

namespace {

// The layout's font, as the platform describes it.
TLogFontRecord layoutFontRecord() {
  return recordOf({.lfHeight = -11, .lfWeight = 400, .lfCharSet = DEFAULT_CHARSET}, "MS Sans Serif");
}

// The settings a load starts from: none of them the built-in value or a stored one.
TSettings startSettings() {
  TSettings s;
  s.Left = 11;
  s.Top = 22;
  s.Height = 333;
  s.Width = 444;
  s.LastOpen = "start.qdf";
  s.LastSave = "start.txt";
  s.AlwaysPrintHeaders = true;
  s.HeaderPageNumbers = false;
  s.HeaderTotalPages = true;
  s.HeaderAlignment = 4;
  s.AlwaysPrintFooters = true;
  s.FooterPageNumbers = false;
  s.FooterTotalPages = false;
  s.FooterAlignment = 0;
  s.Font.Name = "Arial";
  s.Font.Height = 13;
  s.Font.Style = {.Bold = true, .Italic = false, .Underline = true, .StrikeOut = false};
  s.Font.Charset = 0;
  s.Font.Pitch = TFontPitch::Variable;
  s.Font.Color = 0x00112233;
  s.DefaultBackground = 0x00445566;
  s.DialogColor = 0x00778899;
  return s;
}

// What the platform gives for the start font, which was built from a face and not from a record.
TLogFontRecord startFontRecord() {
  return recordOf({.lfHeight = -13, .lfWeight = 700, .lfUnderline = 1, .lfCharSet = 0, .lfPitchAndFamily = 2},
                  "Arial");
}

// All seventeen values, each different from the start settings.
StoredKey completeKey() { return keyOf(completeSettings()); }

class SettingsStore : public SettingsRegistry {
 protected:
  // The settings key as the program opens it. On Windows a key of the test's own instead, so
  // that running the tests never touches the user's settings.
  std::unique_ptr<TRegistry> openStore() {
#ifdef _WIN32
    auto registry = std::make_unique<TRegistry>();
    registry->SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(registry->OpenKey(keyPath, true));
    return registry;
#else
    return OpenSettingsKey();
#endif
  }
};

TEST_F(SettingsStore, FirstRunLoadsNothingAndTheFirstSaveWritesAllSeventeenValues) {
  TSettings built;  // the built-in state, with the bounds the window has on a first run
  built.Left = 40;
  built.Top = 30;
  built.Height = 348;
  built.Width = 550;
  {
    auto registry = openStore();
    TSettings s = built;
    EXPECT_EQ(LoadSettings(*registry, s), TLoadStep::Nothing);
    EXPECT_FALSE(boundsLoaded(TLoadStep::Nothing));
    expectSettings(s, built);
    EXPECT_TRUE(SaveSettings(*registry, s));
  }
  const auto saved = savedValues(built, layoutFontRecord());
  expectStored(saved);
  EXPECT_EQ(storedValue("BackGround"), dword(0x80000005));
  EXPECT_EQ(storedValue("FontColour"), dword(0x80000008));

  // The next run gets everything back; the font now comes from its record.
  auto registry = openStore();
  TSettings next = startSettings();
  EXPECT_EQ(LoadSettings(*registry, next), TLoadStep::BackGround);
  TSettings expected = built;
  expected.Font.Record = layoutFontRecord();
  expected.DialogColor = clWindow;
  expectSettings(next, expected);
}

TEST_F(SettingsStore, WithoutAnOpenKeyNothingIsLoadedOrSaved) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  store(completeKey());
  TSettings s = startSettings();
  EXPECT_EQ(LoadSettings(registry, s), TLoadStep::Nothing);
  expectSettings(s, startSettings());
  EXPECT_FALSE(SaveSettings(registry, s));
  expectStored(completeKey().values);
}

// One stored key against what the load makes of the start settings and what the save then
// leaves: always all seventeen values with their own types.
struct StoredCase {
  const char* what;
  std::function<void(StoredKey&)> edit;  // of the complete key
  TLoadStep got;
  std::function<void(TSettings&)> adjust = [](TSettings&) {};  // of the start settings loaded up to `got`
};

TEST_F(SettingsStore, EachStoredKeyLoadsUpToItsFirstFailingValueAndIsSavedBackWhole) {
  const std::string awkwardName = "C:\\QL \"letters\"\r\nmemo\\doc";
  const std::vector<StoredCase> cases = {
      {"every value", [](StoredKey&) {}, TLoadStep::BackGround},
      {"LastOpen missing", [](StoredKey& k) { k.drop("LastOpen"); }, TLoadStep::BackGround,
       [](TSettings& s) { s.LastOpen = ""; }},
      {"LastOpen of type REG_DWORD", [](StoredKey& k) { k.set("LastOpen", dword(5)); }, TLoadStep::Width},
      {"Height missing", [](StoredKey& k) { k.drop("Height"); }, TLoadStep::Top},
      {"HeaderTotalPages of type REG_SZ", [](StoredKey& k) { k.set("HeaderTotalPages", text("0")); },
       TLoadStep::HeaderPageNumbers},
      {"alignments 7 and -5",
       [](StoredKey& k) { k.set("HeaderAlignment", dword(7)).set("FooterAlignment", dword(-5)); },
       TLoadStep::BackGround,
       [](TSettings& s) {
         s.HeaderAlignment = 7;
         s.FooterAlignment = -5;
       }},
      {"a boolean of 5",
       [](StoredKey& k) { k.set("AlwaysPrintHeaders", dword(5)); }, TLoadStep::BackGround,
       [](TSettings& s) { s.AlwaysPrintHeaders = true; }},
      {"Font of 61 bytes", [](StoredKey& k) { k.set("Font", overlongFontRecord()); }, TLoadStep::FooterAlignment},
      {"Font of type REG_DWORD", [](StoredKey& k) { k.set("Font", dword(400)); }, TLoadStep::FooterAlignment},
      // The font stays as it was, now made from its record, and the load goes on.
      {"Font missing", [](StoredKey& k) { k.drop("Font"); }, TLoadStep::BackGround,
       [](TSettings& s) {
         const TColor loadedColour = s.Font.Color;
         s.Font = startSettings().Font;
         s.Font.Color = loadedColour;
         s.Font.Record = startFontRecord();
       }},
      {"LastSave of type REG_EXPAND_SZ",
       [](StoredKey& k) { k.set("LastSave", text("%TEMP%\\memo.txt", REG_EXPAND_SZ)); }, TLoadStep::BackGround,
       [](TSettings& s) { s.LastSave = "%TEMP%\\memo.txt"; }},
      // The font colour reaches the font only, never the background.
      {"BackGround of type REG_SZ", [](StoredKey& k) { k.set("BackGround", text("12648447")); },
       TLoadStep::FontColour},
      {"a file name with a quote, backslashes and a line break",
       [&](StoredKey& k) { k.set("LastOpen", text(awkwardName)); }, TLoadStep::BackGround,
       [&](TSettings& s) { s.LastOpen = awkwardName; }},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    clearStore();
    StoredKey key = completeKey();
    c.edit(key);
    store(key);
    TSettings expected = loadedUpTo(startSettings(), completeSettings(), c.got);
    c.adjust(expected);

    auto registry = openStore();
    TSettings s = startSettings();
    EXPECT_EQ(LoadSettings(*registry, s), c.got);
    expectSettings(s, expected);
    EXPECT_TRUE(SaveSettings(*registry, s));
    expectStored(savedValues(expected, expected.Font.Record.value_or(startFontRecord())));
  }
}

TEST_F(SettingsStore, TwoCopiesSavingOneAfterTheOtherLeaveTheLastOnesValues) {
  store(completeKey());
  auto first = openStore();
  auto second = openStore();
  TSettings one = startSettings(), other = startSettings();
  ASSERT_EQ(LoadSettings(*first, one), TLoadStep::BackGround);
  ASSERT_EQ(LoadSettings(*second, other), TLoadStep::BackGround);
  one.Left = 1;
  one.LastOpen = "first.qdf";
  one.FooterAlignment = 4;
  other.Width = 700;
  other.LastSave = "second.txt";
  other.HeaderPageNumbers = false;
  other.Font = startSettings().Font;  // the user chose another font in this copy

  EXPECT_TRUE(SaveSettings(*first, one));
  EXPECT_TRUE(SaveSettings(*second, other));
  expectStored(savedValues(other, startFontRecord()));
}

}  // namespace
