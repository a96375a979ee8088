// The 60-byte font record to and from our font description.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "logfont.h"

namespace {

// Checks the conversion between fonts and 60-byte records in both directions. Built fonts go
// through logFontOf and are compared with records that encodeLogFont makes from fields written out
// by hand; records go through fontFromLogFont and are judged by what the font reports. A font made
// from a record keeps that record, so the tests expect the same bytes back even where the font's
// own fields cannot express them. Comparisons with a built font drop the kept record first.
TLogFont withFace(TLogFont f, const std::string& face) {
  // At most 32 characters are copied, the size of the field. No closing zero is written here, so a
  // shorter face ends at the zeros f already holds.
  std::copy_n(face.begin(), std::min<std::size_t>(face.size(), 32), f.lfFaceName.begin());
  return f;
}

// Everything but the kept record, which a font made from a record has and a built one has not.
TFont withoutRecord(TFont font) {
  // The parameter is a copy, so the caller's font keeps its record.
  font.Record.reset();
  return font;
}

TEST(LogFont, TheLayoutsFontGivesTheRecordThePlatformWould) {
  const TLogFontRecord r = logFontOf(TFont{});
  // The 28 bytes before the face: F5 FF FF FF is -11 as a little-endian number, 0x0190 at offset
  // 16 is weight 400, and the charset sits at offset 23.
  const std::vector<std::uint8_t> start = {0xF5, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0x90, 0x01, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), r.begin()));
  const std::string face = "MS Sans Serif";
  EXPECT_TRUE(std::equal(face.begin(), face.end(), r.begin() + 28));
  // The 19 bytes left after the 13 of the face must be zero, or equal fonts could give unequal
  // records.
  EXPECT_TRUE(std::all_of(r.begin() + 28 + face.size(), r.end(), [](std::uint8_t b) { return b == 0; }));
}

struct BuiltCase {
  TFont font;
  TLogFont fields;
};

TEST(LogFont, ABuiltFontsRecordHoldsItsFaceHeightStyleCharsetAndPitch) {
  auto fields = [](std::int32_t height, std::int32_t weight, std::uint8_t italic, std::uint8_t underline,
                   std::uint8_t strikeOut, std::uint8_t charset, std::uint8_t pitch, const std::string& face) {
    return withFace({.lfHeight = height, .lfWeight = weight, .lfItalic = italic, .lfUnderline = underline,
                     .lfStrikeOut = strikeOut, .lfCharSet = charset, .lfPitchAndFamily = pitch},
                    face);
  };
  // The font's height is positive and the record's negative, which on Windows means character
  // height rather than cell height. Bold maps to weight 700 and otherwise 400; the pitch becomes 1
  // for fixed, 2 for variable and 0 for default.
  const std::vector<BuiltCase> cases = {
      {TFont{"Courier New", 13, {true, false, false, false}, 0, TFontPitch::Fixed, clBlue, {}},
       fields(-13, 700, 0, 0, 0, 0, 1, "Courier New")},
      {TFont{"Arial", 20, {false, true, true, true}, 238, TFontPitch::Variable, clBlack, {}},
       fields(-20, 400, 1, 1, 1, 238, 2, "Arial")},
      // A face longer than the record can hold keeps its first 31 characters and its zero.
      {TFont{std::string(40, 'F'), 8, {}, 1, TFontPitch::Default, clWindowText, {}},
       fields(-8, 400, 0, 0, 0, 1, 0, std::string(31, 'F'))},
  };
  for (const BuiltCase& c : cases) {
    SCOPED_TRACE(c.font.Name);
    const TLogFontRecord record = logFontOf(c.font);
    EXPECT_EQ(decodeLogFont(record), c.fields);
    EXPECT_EQ(record, encodeLogFont(c.fields));
    // And back: the same font, now keeping its record.
    TFont expected = c.font;
    // The name of 40 letters comes back with 31; shorter names pass through substr unchanged.
    expected.Name = expected.Name.substr(0, 31);
    // The record has no field for the colour, so the caller hands it over separately.
    EXPECT_EQ(withoutRecord(fontFromLogFont(record, c.font.Color)), expected);
  }
}

TEST(LogFont, FieldsAreLittleEndianAtTheirOffsets) {
  // Nearly every byte differs from its neighbours, so swapped fields or a wrong byte order would
  // show. The negative height tests the sign: -0x01020304 is 0xFEFDFCFC, stored as FC FC FD FE.
  const TLogFont f = withFace({.lfHeight = -0x01020304, .lfWidth = 0x05060708, .lfEscapement = 0x090A0B0C,
                               .lfOrientation = -1, .lfWeight = 0x11121314, .lfItalic = 0x21,
                               .lfUnderline = 0x22, .lfStrikeOut = 0x23, .lfCharSet = 0x24,
                               .lfOutPrecision = 0x25, .lfClipPrecision = 0x26, .lfQuality = 0x27,
                               .lfPitchAndFamily = 0x28},
                              "Face");
  const TLogFontRecord r = encodeLogFont(f);
  const std::vector<std::uint8_t> expected = {0xFC, 0xFC, 0xFD, 0xFE, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B,
                                              0x0A, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0x13, 0x12, 0x11,
                                              0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 'F',  'a',
                                              'c',  'e',  0};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.begin()));
  EXPECT_EQ(decodeLogFont(r), f);
}

TEST(LogFont, ALoadedRecordIsSavedBackUnchanged) {
  // Several of these values have no place in the font's own fields, such as the width, the
  // escapement and weight 600.
  TLogFontRecord record = encodeLogFont(withFace({.lfHeight = -16, .lfWidth = 7, .lfEscapement = 900,
                                                  .lfOrientation = 900, .lfWeight = 600, .lfCharSet = 204,
                                                  .lfOutPrecision = 3, .lfClipPrecision = 2, .lfQuality = 5,
                                                  .lfPitchAndFamily = 0x31},  // modern family, fixed pitch
                                                 "Verdana"));
  // The face starts at offset 28, so the zero after "Verdana" is at 35 and this byte lies beyond
  // it.
  record[40] = 0xAB;  // bytes after the face name's zero are kept too
  const TFont font = fontFromLogFont(record, clBlue);
  // Building the record anew from the font's fields would give weight 400 instead of 600, so this
  // holds only if the loaded record itself is returned.
  EXPECT_EQ(logFontOf(font), record);
  EXPECT_EQ(font.Name, "Verdana");
  EXPECT_EQ(font.Height, 16);
  EXPECT_FALSE(font.Style.Bold);  // 600 is not bold
  EXPECT_EQ(font.Charset, 204);
  EXPECT_EQ(font.Pitch, TFontPitch::Fixed);
  EXPECT_EQ(font.Color, clBlue);
}

// What a font made from a record reports, field by field.
struct ReportCase {
  const char* what;
  // Changes one field of a plain Arial record, so that a failing case points at that field.
  std::function<void(TLogFont&)> edit;
  std::function<bool(const TFont&)> holds;
};

TEST(LogFont, AFontFromARecordReportsWhatTheRecordSays) {
  // Pitch is read from the low two bits: 0x12 gives 2, variable, while 0x43 gives 3, which is
  // neither fixed nor variable and so the default. INT_MIN has no positive counterpart in 32 bits,
  // so its height must end at MaxFontHeight instead of being negated. A face of 32 letters without
  // a zero still gives a name of 31.
  const std::vector<ReportCase> cases = {
      {"weight 700 is bold", [](TLogFont& f) { f.lfWeight = 700; }, [](const TFont& t) { return t.Style.Bold; }},
      {"weight 1000 is bold", [](TLogFont& f) { f.lfWeight = 1000; }, [](const TFont& t) { return t.Style.Bold; }},
      {"weight 699 is not", [](TLogFont& f) { f.lfWeight = 699; }, [](const TFont& t) { return !t.Style.Bold; }},
      {"negative weight is not", [](TLogFont& f) { f.lfWeight = -700; }, [](const TFont& t) { return !t.Style.Bold; }},
      {"italic 1", [](TLogFont& f) { f.lfItalic = 1; }, [](const TFont& t) { return t.Style.Italic; }},
      {"italic 2 is not", [](TLogFont& f) { f.lfItalic = 2; }, [](const TFont& t) { return !t.Style.Italic; }},
      {"underline 1", [](TLogFont& f) { f.lfUnderline = 1; }, [](const TFont& t) { return t.Style.Underline; }},
      {"strike-out 1", [](TLogFont& f) { f.lfStrikeOut = 1; }, [](const TFont& t) { return t.Style.StrikeOut; }},
      {"pitch 0x12 is variable", [](TLogFont& f) { f.lfPitchAndFamily = 0x12; },
       [](const TFont& t) { return t.Pitch == TFontPitch::Variable; }},
      {"pitch 0x43 is default", [](TLogFont& f) { f.lfPitchAndFamily = 0x43; },
       [](const TFont& t) { return t.Pitch == TFontPitch::Default; }},
      {"positive height is the cell height", [](TLogFont& f) { f.lfHeight = 14; },
       [](const TFont& t) { return t.Height == 14; }},
      {"height 0 is the default", [](TLogFont& f) { f.lfHeight = 0; },
       [](const TFont& t) { return t.Height == TFont{}.Height; }},
      {"the most negative height", [](TLogFont& f) { f.lfHeight = INT_MIN; },
       [](const TFont& t) { return t.Height == MaxFontHeight; }},
      {"no zero in the face name", [](TLogFont& f) { f.lfFaceName.fill('A'); },
       [](const TFont& t) { return t.Name == std::string(31, 'A'); }},
      {"empty face name", [](TLogFont& f) { f.lfFaceName.fill(0); }, [](const TFont& t) { return t.Name.empty(); }},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    TLogFont f = withFace({.lfHeight = -12, .lfWeight = 400}, "Arial");
    c.edit(f);
    const TFont font = fontFromLogFont(encodeLogFont(f), clWindowText);
    EXPECT_TRUE(c.holds(font));
    // The record survives even where the font reports something else: a height of INT_MIN is saved
    // back as INT_MIN, not as the limited height.
    EXPECT_EQ(logFontOf(font), encodeLogFont(f));
  }
}

TEST(LogFont, ARecordOfAnyBytesGivesAUsableFont) {
  // The fills reach the extremes: 0x00 gives height 0, 0x7F and 0x80 huge heights of either sign,
  // and 0xFF height -1 with a face that has no zero.
  for (std::uint8_t fill : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
    // Without the cast the byte would be printed as a character.
    SCOPED_TRACE(int(fill));
    TLogFontRecord record;
    record.fill(fill);
    const TFont font = fontFromLogFont(record, clWindowText);
    EXPECT_LE(font.Name.size(), 31u);
    EXPECT_GE(font.Height, 1);
    EXPECT_LE(font.Height, MaxFontHeight);
    EXPECT_EQ(logFontOf(font), record);
  }
}

TEST(LogFont, AMissingOrShortStoredRecordLeavesTheRestOfTheFontAsItWas) {
  const TFont current{"Courier New", 13, {true, false, true, false}, 0, TFontPitch::Fixed, clBlue, {}};
  // Nothing stored: the same font.
  TLogFontRecord record = fontRecordBeforeLoad(current);
  EXPECT_EQ(withoutRecord(fontFromLogFont(record, current.Color)), current);
  // Only the height stored: the height changes, nothing else.
  const std::uint8_t height[] = {0xEC, 0xFF, 0xFF, 0xFF};
  // Overwrites just the first four bytes, as a short stored record would; EC FF FF FF is -20,
  // hence the height of 20 below.
  std::copy(std::begin(height), std::end(height), record.begin());
  TFont expected = current;
  expected.Height = 20;
  EXPECT_EQ(withoutRecord(fontFromLogFont(record, current.Color)), expected);
  // A font that came from a record starts from that record.
  const TFont loaded = fontFromLogFont(record, clBlack);
  // The bytes must be those of the loaded record, not a new encoding of the font's fields.
  EXPECT_EQ(fontRecordBeforeLoad(loaded), record);
}

}  // namespace
