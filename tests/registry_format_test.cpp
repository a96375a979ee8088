// The registry file's format on its own: text in, keys and values out, and back, with no file.
// The file on disk (locking, caching, a damaged file kept as .bad) is registry_test's.
#include "registry_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kStart = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Morvane\\Plaintex]\r\n";
const std::string kKey = "HKEY_CURRENT_USER\\Software\\Morvane\\Plaintex";

// One value line as the registry editor writes it, and the value it stands for.
struct FormCase {
  const char* name;
  std::string line;
  std::uint32_t type;
  Bytes data;
};

class RegistryFormTable : public testing::TestWithParam<FormCase> {};

TEST_P(RegistryFormTable, ReadsTheValueAndWritesTheSameLine) {
  const FormCase& row = GetParam();
  const std::string text = kStart + row.line + "\r\n\r\n";
  const regedit::Document doc = regedit::parse(text);
  EXPECT_FALSE(doc.Malformed);
  const regedit::Section* section = doc.find(kKey);
  ASSERT_NE(section, nullptr);
  ASSERT_EQ(section->Values.size(), 1u);
  EXPECT_EQ(section->Values[0].Data.Type, row.type);
  EXPECT_EQ(section->Values[0].Data.Data, row.data);
  EXPECT_EQ(regedit::format(doc), text);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryFormTable,
    testing::Values(FormCase{"Text", "\"LastOpen\"=\"C:\\\\a \\\"b\\\".doc\"", REG_SZ,
                             Bytes{'C', ':', '\\', 'a', ' ', '"', 'b', '"', '.', 'd', 'o', 'c', 0}},
                    FormCase{"EmptyText", "\"LastSave\"=\"\"", REG_SZ, Bytes{0}},
                    FormCase{"DefaultValue", "@=\"x\"", REG_SZ, Bytes{'x', 0}},
                    FormCase{"NegativeDword", "\"Top\"=dword:fffffffb", REG_DWORD, Bytes{0xfb, 0xff, 0xff, 0xff}},
                    FormCase{"Binary", "\"Tiny\"=hex:f5,ff,00,7a", REG_BINARY, Bytes{0xf5, 0xff, 0x00, 0x7a}},
                    // A text with a line break cannot be quoted; it keeps its type in hex.
                    FormCase{"TextWithALineBreak", "\"Broken\"=hex(1):61,0d,0a,62,00", REG_SZ,
                             Bytes{'a', '\r', '\n', 'b', 0}},
                    FormCase{"ExpandableText", "\"Path\"=hex(2):25,54,25,00", REG_EXPAND_SZ, Bytes{'%', 'T', '%', 0}},
                    FormCase{"EmptyOfAnyType", "\"Empty\"=hex(b):", REG_QWORD, Bytes{}},
                    FormCase{"LongBinaryOnContinuedLines",
                             "\"Font\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
                             "  16,17",
                             REG_BINARY, Bytes{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// What a hand may write: other cases, spaces, LF line ends, comments, a value given twice or
// deleted. The document keeps one of each, and writes it back as the registry editor would.
TEST(RegistryFormat, HandEditedTextIsWrittenBackInTheEditorsForm) {
  const regedit::Document doc = regedit::parse(
      "REGEDIT4\n\n; by hand\n[hkey_current_user\\software\\MORVANE\\Plaintex]\n"
      "\"Left\" = dword:2A\n\"top\"=dword:1\n\"TOP\"=dword:2\n\"Gone\"=dword:3\n\"Gone\"=-\n"
      "\"Font\"=hex:01,\\\n    02 , 03\n"
      "[HKEY_CURRENT_USER\\Software\\Morvane\\Plaintex]\n\"Right\"=dword:4\n");
  EXPECT_FALSE(doc.Malformed);
  EXPECT_TRUE(doc.hasKey("HKEY_CURRENT_USER\\Software"));
  EXPECT_FALSE(doc.hasKey("HKEY_CURRENT_USER\\Software\\Other"));
  EXPECT_EQ(regedit::format(doc),
            "REGEDIT4\r\n\r\n[hkey_current_user\\software\\MORVANE\\Plaintex]\r\n"
            "\"Left\"=dword:0000002a\r\n\"top\"=dword:00000002\r\n\"Font\"=hex:01,02,03\r\n"
            "\"Right\"=dword:00000004\r\n\r\n");
}

// A line that cannot be read is skipped and marks the document, which keeps the rest.
TEST(RegistryFormat, WhatCannotBeReadIsSkippedAndMarked) {
  for (const std::string& bad : {std::string("\"Top\"=word:1"), std::string("\"Top=dword:1"),
                                 std::string("\"Top\"=hex:0g"), std::string("[HKEY_CURRENT_USER")}) {
    SCOPED_TRACE(bad);
    const regedit::Document doc = regedit::parse(kStart + bad + "\r\n\"Left\"=dword:00000007\r\n");
    EXPECT_TRUE(doc.Malformed);
    const regedit::Section* section = doc.find(kKey);
    if (bad.front() == '[') {
      EXPECT_TRUE(section == nullptr || section->find("Left") == nullptr);
    } else {
      ASSERT_NE(section, nullptr);
      ASSERT_NE(section->find("left"), nullptr);
      EXPECT_EQ(section->find("left")->Data.Data, (Bytes{7, 0, 0, 0}));
    }
  }
  EXPECT_TRUE(regedit::parse("Windows Registry Editor Version 5.00\r\n").Malformed);
  EXPECT_FALSE(regedit::parse("").Malformed);
}

// A key exists when it has a section or a key below it has one, in any case; a key nested a
// thousand deep has every key above it, and no name beside them.
TEST(RegistryFormat, EveryKeyAboveASectionExistsAndNoOther) {
  std::string deep = "HKEY_CURRENT_USER\\Software";
  for (int i = 0; i < 1000; ++i) deep += "\\a";
  const regedit::Document doc = regedit::parse("REGEDIT4\r\n\r\n[" + deep + "]\r\n\r\n[" + kKey + "]\r\n");
  EXPECT_FALSE(doc.Malformed);
  for (const char* key : {"HKEY_CURRENT_USER", "hkey_current_user\\SOFTWARE", "HKEY_CURRENT_USER\\Software\\a\\A\\a",
                          "HKEY_CURRENT_USER\\Software\\Morvane", "HKEY_CURRENT_USER\\Software\\Morvane\\PLAINTEX"})
    EXPECT_TRUE(doc.hasKey(key)) << key;
  EXPECT_TRUE(doc.hasKey(deep));
  for (const char* key : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER\\Software\\b", "HKEY_CURRENT_USER\\Software\\Morvane\\Plain",
                          "HKEY_CURRENT_USER\\Software\\Morvane\\Plaintex\\Sub", "HKEY_CURRENT_USER\\Software\\a\\Morvane"})
    EXPECT_FALSE(doc.hasKey(key)) << key;
  EXPECT_FALSE(doc.hasKey(deep + "\\a"));
}

}  // namespace
