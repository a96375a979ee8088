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

using namespace testing_registry;

namespace {

RawValue dword(std::int64_t value) {
  const auto u = std::uint32_t(value);
  return {REG_DWORD, {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)}};
}

RawValue text(const std::string& value, std::uint32_t type = REG_SZ) {
  Bytes bytes = bytesOf(value);
  bytes.push_back(0);
  return {type, bytes};
}

RawValue binary(const TLogFontRecord& record) { return {REG_BINARY, Bytes(record.begin(), record.end())}; }

TLogFontRecord recordOf(TLogFont f, const std::string& face) {
  std::copy(face.begin(), face.end(), f.lfFaceName.begin());
  return encodeLogFont(f);
}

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

// A stored font with fields the platform never fills itself (lfWidth, lfQuality), which must come
// back unchanged.
TLogFontRecord storedFontRecord() {
  return recordOf({.lfHeight = -15, .lfWidth = 7, .lfWeight = 700, .lfItalic = 1, .lfStrikeOut = 1,
                   .lfCharSet = 0, .lfQuality = 3, .lfPitchAndFamily = 0x31},
                  "Courier New");
}

// One stored key: its values in the order they are written.
struct StoredKey {
  std::vector<std::pair<std::string, RawValue>> values;

  StoredKey& set(const std::string& name, const RawValue& value) {
    for (auto& [n, v] : values)
      if (n == name) {
        v = value;
        return *this;
      }
    values.emplace_back(name, value);
    return *this;
  }
  StoredKey& drop(const std::string& name) {
    std::erase_if(values, [&](const auto& v) { return v.first == name; });
    return *this;
  }
};

// All seventeen values, each different from the start settings.
StoredKey completeKey() {
  StoredKey key;
  key.set("Left", dword(-8)).set("Top", dword(90)).set("Height", dword(420)).set("Width", dword(640));
  key.set("LastOpen", text("C:\\QL\\letters\\memo_doc")).set("LastSave", text("C:\\QL\\out\\memo.txt"));
  key.set("AlwaysPrintHeaders", dword(0)).set("HeaderPageNumbers", dword(1));
  key.set("HeaderTotalPages", dword(0)).set("HeaderAlignment", dword(2));
  key.set("AlwaysPrintFooters", dword(0)).set("FooterPageNumbers", dword(1));
  key.set("FooterTotalPages", dword(1)).set("FooterAlignment", dword(1));
  key.set("Font", binary(storedFontRecord()));
  key.set("FontColour", dword(0x000000FF)).set("BackGround", dword(0x00C0FFFF));
  return key;
}

// completeKey() as the settings hold it once loaded.
TSettings completeSettings() {
  TSettings s;
  s.Left = -8;
  s.Top = 90;
  s.Height = 420;
  s.Width = 640;
  s.LastOpen = "C:\\QL\\letters\\memo_doc";
  s.LastSave = "C:\\QL\\out\\memo.txt";
  s.AlwaysPrintHeaders = false;
  s.HeaderPageNumbers = true;
  s.HeaderTotalPages = false;
  s.HeaderAlignment = 2;
  s.AlwaysPrintFooters = false;
  s.FooterPageNumbers = true;
  s.FooterTotalPages = true;
  s.FooterAlignment = 1;
  s.Font.Name = "Courier New";
  s.Font.Height = 15;
  s.Font.Style = {.Bold = true, .Italic = true, .Underline = false, .StrikeOut = true};
  s.Font.Charset = 0;
  s.Font.Pitch = TFontPitch::Fixed;
  s.Font.Color = 0x000000FF;
  s.Font.Record = storedFontRecord();
  s.DefaultBackground = 0x00C0FFFF;
  s.DialogColor = 0x00C0FFFF;
  return s;
}

// The start settings with every value up to `got` taken from the complete key, in the load's
// order. A font loaded without its colour keeps the colour it had.
TSettings loadedUpTo(TLoadStep got) {
  TSettings s = startSettings();
  const TSettings c = completeSettings();
  auto take = [&](TLoadStep step, auto member) {
    if (got >= step) s.*member = c.*member;
  };
  take(TLoadStep::Left, &TSettings::Left);
  take(TLoadStep::Top, &TSettings::Top);
  take(TLoadStep::Height, &TSettings::Height);
  take(TLoadStep::Width, &TSettings::Width);
  take(TLoadStep::LastOpen, &TSettings::LastOpen);
  take(TLoadStep::LastSave, &TSettings::LastSave);
  take(TLoadStep::AlwaysPrintHeaders, &TSettings::AlwaysPrintHeaders);
  take(TLoadStep::HeaderPageNumbers, &TSettings::HeaderPageNumbers);
  take(TLoadStep::HeaderTotalPages, &TSettings::HeaderTotalPages);
  take(TLoadStep::HeaderAlignment, &TSettings::HeaderAlignment);
  take(TLoadStep::AlwaysPrintFooters, &TSettings::AlwaysPrintFooters);
  take(TLoadStep::FooterPageNumbers, &TSettings::FooterPageNumbers);
  take(TLoadStep::FooterTotalPages, &TSettings::FooterTotalPages);
  take(TLoadStep::FooterAlignment, &TSettings::FooterAlignment);
  if (got >= TLoadStep::Font) s.Font = TFont{c.Font.Name, c.Font.Height, c.Font.Style, c.Font.Charset,
                                             c.Font.Pitch, s.Font.Color, c.Font.Record};
  if (got >= TLoadStep::FontColour) s.Font.Color = c.Font.Color;
  take(TLoadStep::BackGround, &TSettings::DefaultBackground);
  take(TLoadStep::BackGround, &TSettings::DialogColor);
  return s;
}

void expectSettings(const TSettings& actual, const TSettings& expected) {
  EXPECT_EQ(actual.Left, expected.Left);
  EXPECT_EQ(actual.Top, expected.Top);
  EXPECT_EQ(actual.Height, expected.Height);
  EXPECT_EQ(actual.Width, expected.Width);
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
  EXPECT_EQ(actual.Font.Name, expected.Font.Name);
  EXPECT_EQ(actual.Font.Height, expected.Font.Height);
  EXPECT_EQ(actual.Font.Style, expected.Font.Style);
  EXPECT_EQ(actual.Font.Charset, expected.Font.Charset);
  EXPECT_EQ(actual.Font.Pitch, expected.Font.Pitch);
  EXPECT_EQ(actual.Font.Color, expected.Font.Color);
  EXPECT_EQ(actual.Font.Record, expected.Font.Record);
  EXPECT_EQ(actual.DefaultBackground, expected.DefaultBackground);
  EXPECT_EQ(actual.DialogColor, expected.DialogColor);
}

// The seventeen values a save of `s` leaves, in the save's order, with their types.
std::vector<std::pair<std::string, RawValue>> savedValues(const TSettings& s, const TLogFontRecord& font) {
  return {
      {"Left", dword(s.Left)},
      {"Top", dword(s.Top)},
      {"Height", dword(s.Height)},
      {"Width", dword(s.Width)},
      {"BackGround", dword(s.DefaultBackground)},
      {"LastOpen", text(s.LastOpen)},
      {"LastSave", text(s.LastSave)},
      {"AlwaysPrintHeaders", dword(s.AlwaysPrintHeaders ? 1 : 0)},
      {"HeaderPageNumbers", dword(s.HeaderPageNumbers ? 1 : 0)},
      {"HeaderTotalPages", dword(s.HeaderTotalPages ? 1 : 0)},
      {"HeaderAlignment", dword(s.HeaderAlignment)},
      {"AlwaysPrintFooters", dword(s.AlwaysPrintFooters ? 1 : 0)},
      {"FooterPageNumbers", dword(s.FooterPageNumbers ? 1 : 0)},
      {"FooterTotalPages", dword(s.FooterTotalPages ? 1 : 0)},
      {"FooterAlignment", dword(s.FooterAlignment)},
      {"Font", binary(font)},
      {"FontColour", dword(s.Font.Color)},
  };
}

class SettingsStore : public RegistryFixture {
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

  void store(const StoredKey& key) {
    for (const auto& [name, value] : key.values) storeRaw(name, value.type, value.data);
  }

  void expectStored(const std::vector<std::pair<std::string, RawValue>>& values) {
    for (const auto& [name, value] : values) EXPECT_EQ(storedValue(name), value) << name;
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
  std::function<void(TSettings&)> adjust = [](TSettings&) {};  // of loadedUpTo(got)
};

TEST_F(SettingsStore, EachStoredKeyLoadsUpToItsFirstFailingValueAndIsSavedBackWhole) {
  const std::string awkwardName = "C:\\QL \"letters\"\r\nmemo\\doc";
  Bytes font61 = binary(storedFontRecord()).data;
  font61.push_back(0);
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
      {"Font of 61 bytes", [&](StoredKey& k) { k.set("Font", {REG_BINARY, font61}); }, TLoadStep::FooterAlignment},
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
    TSettings expected = loadedUpTo(c.got);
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
