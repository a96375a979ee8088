#pragma once
// What the settings tables have in common, the store's and the main window's: stored keys built
// value by value with their raw types, the seventeen values a state is stored as, the stored font
// record, and the comparison of two settings. No Qt, so that the store's table runs under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "logfont.h"
#include "registry.h"
#include "registry_fixture.h"
#include "settings.h"

namespace testing_settings {

using testing_registry::Bytes;
using testing_registry::RawValue;

inline RawValue dword(std::int64_t value) {
  const auto u = std::uint32_t(value);
  return {REG_DWORD, {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)}};
}

inline RawValue text(const std::string& value, std::uint32_t type = REG_SZ) {
  Bytes bytes = testing_registry::bytesOf(value);
  bytes.push_back(0);
  return {type, bytes};
}

inline RawValue binary(const TLogFontRecord& record) { return {REG_BINARY, Bytes(record.begin(), record.end())}; }

inline TLogFontRecord recordOf(TLogFont f, const std::string& face) {
  std::copy(face.begin(), face.end(), f.lfFaceName.begin());
  return encodeLogFont(f);
}

// A stored font that no platform default could be mistaken for, with fields the platform never
// fills itself (lfWidth, lfQuality), which must come back unchanged.
inline TLogFontRecord storedFontRecord() {
  return recordOf({.lfHeight = -15, .lfWidth = 7, .lfWeight = 700, .lfItalic = 1, .lfStrikeOut = 1,
                   .lfCharSet = 0, .lfQuality = 3, .lfPitchAndFamily = 0x31},
                  "Courier New");
}

// The stored font record with one byte more than a record has.
inline RawValue overlongFontRecord() {
  RawValue value = binary(storedFontRecord());
  value.data.push_back(0);
  return value;
}

using StoredValues = std::vector<std::pair<std::string, RawValue>>;

// One stored key: its values in the order they are written.
struct StoredKey {
  StoredValues values;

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

// The seventeen values a save of `s` leaves, in the save's order, with their types.
inline StoredValues savedValues(const TSettings& s, const TLogFontRecord& font) {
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

// All seventeen values of `s`, which keeps the record of its font, as one stored key.
inline StoredKey keyOf(const TSettings& s) { return {savedValues(s, s.Font.Record.value())}; }

// A state in which every value differs from the built-in one, with the stored font.
inline TSettings completeSettings() {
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

// `start` with every value up to `got` taken from `stored`, in the load's order. A font loaded
// without its colour keeps the colour it had.
inline TSettings loadedUpTo(const TSettings& start, const TSettings& stored, TLoadStep got) {
  TSettings s = start;
  auto take = [&](TLoadStep step, auto member) {
    if (got >= step) s.*member = stored.*member;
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
  if (got >= TLoadStep::Font)
    s.Font = TFont{stored.Font.Name,  stored.Font.Height, stored.Font.Style, stored.Font.Charset,
                   stored.Font.Pitch, s.Font.Color,       stored.Font.Record};
  if (got >= TLoadStep::FontColour) s.Font.Color = stored.Font.Color;
  take(TLoadStep::BackGround, &TSettings::DefaultBackground);
  take(TLoadStep::BackGround, &TSettings::DialogColor);
  return s;
}

// The font as a user sees it, without the record it came from.
inline void expectSameFont(const TFont& actual, const TFont& expected) {
  EXPECT_EQ(actual.Name, expected.Name);
  EXPECT_EQ(actual.Height, expected.Height);
  EXPECT_EQ(actual.Style, expected.Style);
  EXPECT_EQ(actual.Charset, expected.Charset);
  EXPECT_EQ(actual.Pitch, expected.Pitch);
  EXPECT_EQ(actual.Color, expected.Color);
}

// Whether expectSettings compares the font's kept record too; the window's table compares the
// record byte for byte on its own, once it is saved.
enum class FontRecord { Compared, Ignored };

inline void expectSettings(const TSettings& actual, const TSettings& expected,
                           FontRecord record = FontRecord::Compared) {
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
  expectSameFont(actual.Font, expected.Font);
  if (record == FontRecord::Compared) {
    EXPECT_EQ(actual.Font.Record, expected.Font.Record);
  }
  EXPECT_EQ(actual.DefaultBackground, expected.DefaultBackground);
  EXPECT_EQ(actual.DialogColor, expected.DialogColor);
}

// The test's registry, written a whole key at a time and checked value by value with types.
class SettingsRegistry : public testing_registry::RegistryFixture {
 protected:
  void store(const StoredKey& key) {
    for (const auto& [name, value] : key.values) storeRaw(name, value.type, value.data);
  }

  void expectStored(const StoredValues& values) {
    for (const auto& [name, value] : values) EXPECT_EQ(storedValue(name), value) << name;
  }
};

}  // namespace testing_settings
