// TRegistry against a real registry: on Windows (and under Wine) the system's registry, elsewhere
// a registry file on disk. The cases in the first half run against both; the file format and the
// Windows specifics follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <future>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_registry;

namespace {

// Runs `step` and expects an ERegistryException whose message names the value.
void expectFailureNaming(const std::string& name, const std::function<void()>& step) {
  // A step that does not throw reaches ADD_FAILURE, which records the failure and lets the test go
  // on. An exception of another type is not caught here, so it leaves the test body and gtest
  // reports it. The name is looked for with its quotes, so a message about 'LeftMargin' does not
  // pass for 'Left'.
  try {
    step();
    ADD_FAILURE() << "no failure for " << name;
  } catch (const ERegistryException& e) {
    EXPECT_NE(std::string(e.what()).find("'" + name + "'"), std::string::npos) << e.what();
  }
}

// Adds nothing to the fixture; which RegistryFixture it extends depends on _WIN32. The cases above
// the platform split therefore use just what both versions offer: keyPath, storeRaw, storedValue
// and clearStore. SetUp leaves no key behind, so each case starts from an empty store.
class RegistryTest : public RegistryFixture {};

// Makes a pattern in which a shifted, swapped or lost byte shows: the sum wraps modulo 256, giving
// f5, 1a, 3f and so on, and as 37 is odd no byte repeats within 256. The first 61 bytes hold
// neither 0 nor 0xEE, so they cannot be mistaken for cleared or filler bytes.
Bytes countingBytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(0xF5 + 37 * i);
  return b;
}

// --- both backends ---

TEST_F(RegistryTest, StartsWithTheCurrentUserAndNoKeyOpen) {
  TRegistry reg;
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.RootKey(), HKEY_LOCAL_MACHINE);
  // SetRootKey opens nothing, so each read and write from here on must fail. That differs from a
  // missing value in an open key, where ReadString gives an empty text and ReadBinaryData gives 0.
  expectFailureNaming("Left", [&] { reg.ReadInteger("Left"); });
  expectFailureNaming("LastOpen", [&] { reg.ReadString("LastOpen"); });
  std::uint8_t record[60];
  expectFailureNaming("Font", [&] { reg.ReadBinaryData("Font", record, 60); });
  expectFailureNaming("Top", [&] { reg.WriteInteger("Top", 1); });
  expectFailureNaming("HeaderPageNumbers", [&] { reg.WriteBool("HeaderPageNumbers", true); });
  expectFailureNaming("LastSave", [&] { reg.WriteString("LastSave", "a"); });
  expectFailureNaming("Font", [&] { reg.WriteBinaryData("Font", record, 60); });
}

TEST_F(RegistryTest, OpenKeyWithoutCreationFindsOnlyExistingKeys) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(keyPath, false));
  // A failed OpenKey must leave no key open, so the write has nowhere to go and fails instead of
  // creating the key after all.
  expectFailureNaming("Left", [&] { reg.WriteInteger("Left", 1); });
  EXPECT_TRUE(reg.OpenKey(keyPath, true));
  reg.WriteInteger("Left", 1);
  // A second object shows that the key and its value are in the store and not just in the first
  // object's memory. Its later OpenKey calls give paths from the root again, although a key is
  // already open by then.
  TRegistry other;
  other.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(other.OpenKey(keyPath, false));
  EXPECT_EQ(other.ReadInteger("Left"), 1);
  // The parent was created with it.
  EXPECT_TRUE(other.OpenKey(keyPath.substr(0, keyPath.rfind('\\')), false));
  EXPECT_FALSE(other.OpenKey(keyPath + "\\Below", false));
}

TEST_F(RegistryTest, RootsKeepTheirKeysApart) {
  TRegistry machine;
  machine.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey(keyPath, true));
  machine.WriteInteger("Left", 10);
  // The root is not set here: a new TRegistry starts at HKEY_CURRENT_USER, so the same path names
  // a different key. It has to be created, and the value written under the other root must be
  // missing in it.
  TRegistry user;
  ASSERT_TRUE(user.OpenKey(keyPath, true));
  expectFailureNaming("Left", [&] { user.ReadInteger("Left"); });
  user.WriteInteger("Left", 20);
  EXPECT_EQ(machine.ReadInteger("Left"), 10);
}

// Stored values of every kind against what each read makes of them: nullopt means the read fails.
struct StoredCase {
  const char* name;
  std::uint32_t type;
  Bytes data;
  // The three expectations tell two kinds of nothing apart: an empty optional means that the read
  // throws, while an empty text or a count of 0 means that it succeeds and finds nothing.
  std::optional<std::int32_t> integer;
  std::optional<std::string> text;
  // Bytes copied into a buffer of 60. A value of 61 bytes has no count, because one that does not
  // fit must fail rather than be cut short.
  std::optional<int> binaryCount;
};

TEST_F(RegistryTest, ReadsTakeOnlyTheirOwnTypesAndSizes) {
  // Integers are given low byte first: 26 02 00 00 is 0x0226, which is 550. Texts with a zero
  // inside or at the end need an explicit length, since a string_view made from the bare literal
  // would stop at the first zero; the 17 for LastOpen is 16 characters and the zero.
  const std::vector<StoredCase> cases = {
      {"Width", REG_DWORD, {0x26, 0x02, 0, 0}, 550, {}, {}},
      {"HeaderAlignment", REG_DWORD, {0xFB, 0xFF, 0xFF, 0xFF}, -5, {}, {}},
      {"FontColour", REG_DWORD, {0x08, 0, 0, 0x80}, std::int32_t(0x80000008u), {}, {}},
      // A shorter integer would leave bytes unset: it fails like a wrong type.
      {"ShortDword", REG_DWORD, {0x02, 0x00}, {}, {}, {}},
      {"LongDword", REG_DWORD, {1, 0, 0, 0, 0}, {}, {}, {}},
      {"EmptyDword", REG_DWORD, {}, {}, {}, {}},
      {"FourBinaryBytes", REG_BINARY, {1, 0, 0, 0}, {}, {}, 4},
      {"LastOpen", REG_SZ, bytesOf(std::string_view("C:\\Quill\\a b.qdf\0", 17)), {}, "C:\\Quill\\a b.qdf", {}},
      {"TwoTexts", REG_SZ, bytesOf(std::string_view("ab\0cd\0", 6)), {}, "ab", {}},
      {"NoZero", REG_SZ, bytesOf("abc"), {}, "abc", {}},
      {"EmptyText", REG_SZ, {}, {}, "", {}},
      // Expandable text is read as it stands, nothing expanded.
      {"LastSave", REG_EXPAND_SZ, bytesOf(std::string_view("%TEMP%\\x.txt\0", 13)), {}, "%TEMP%\\x.txt", {}},
      {"Font", REG_BINARY, countingBytes(60), {}, {}, 60},
      {"LongFont", REG_BINARY, countingBytes(61), {}, {}, {}},
      {"ShortFont", REG_BINARY, countingBytes(10), {}, {}, 10},
      {"EmptyBinary", REG_BINARY, {}, {}, {}, 0},
      {"Quad", REG_QWORD, countingBytes(8), {}, {}, 8},
      {"NoType", REG_NONE, countingBytes(3), {}, {}, 3},
      {"Lines", REG_MULTI_SZ, {}, {}, {}, 0},
  };
  // All values are stored before TRegistry opens the key. With the registry file, storeRaw
  // rewrites the whole file from the fixture's own text, so a call made after a TRegistry write
  // would drop what that write added.
  for (const StoredCase& c : cases) storeRaw(c.name, c.type, c.data);

  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  auto check = [&](const StoredCase& c) {
    SCOPED_TRACE(c.name);
    if (c.integer) {
      EXPECT_EQ(reg.ReadInteger(c.name), *c.integer);
      // ReadBool follows the integer rules, and any number but 0 is true: the stored -5 reads as
      // true. Where the integer read fails, the bool read must fail as well.
      EXPECT_EQ(reg.ReadBool(c.name), *c.integer != 0);
    } else {
      expectFailureNaming(c.name, [&] { reg.ReadInteger(c.name); });
      expectFailureNaming(c.name, [&] { reg.ReadBool(c.name); });
    }
    if (c.text) {
      EXPECT_EQ(reg.ReadString(c.name), *c.text);
    } else {
      expectFailureNaming(c.name, [&] { reg.ReadString(c.name); });
    }
    std::array<std::uint8_t, 60> record;
    // The filler marks bytes that a read did not touch. It differs from the test data, so a stray
    // copy or a cleared tail shows up.
    record.fill(0xEE);
    if (c.binaryCount) {
      // An assertion rather than an expectation, because the count is used as an offset into the
      // 60 bytes below; a wrong count above 60 would run past the end of the array.
      ASSERT_EQ(reg.ReadBinaryData(c.name, record.data(), 60), *c.binaryCount);
      EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), record.begin()));
      // Nothing beyond the value's bytes is touched.
      EXPECT_TRUE(std::all_of(record.begin() + *c.binaryCount, record.end(),
                              [](std::uint8_t b) { return b == 0xEE; }));
    } else {
      expectFailureNaming(c.name, [&] { reg.ReadBinaryData(c.name, record.data(), 60); });
      // A read that fails must leave the caller's buffer as it was, with no partial copy before
      // the exception.
      EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
  };
  for (const StoredCase& c : cases) check(c);
  // A missing value: integers fail, text is empty, binary data copies nothing.
  check({"Missing", REG_NONE, {}, {}, "", 0});
}

TEST_F(RegistryTest, WrittenValuesReadBackAfterTheKeyIsClosed) {
  const std::vector<std::int32_t> integers = {INT_MIN, -1, 0, 348, INT_MAX, std::int32_t(0x80000008u)};
  // These texts hold the characters that mean something in the registry file: quotes, backslashes,
  // line breaks, a semicolon, brackets and a whole value line. Each must come back unchanged as
  // one text.
  const std::vector<std::string> texts = {
      "",
      "plain.qdf",
      "C:\\Quill\\\"quoted\" \\ name.qdf",
      "first\r\nsecond",
      "line\nfeed and a lone\rreturn",
      "tab\there; [HKEY_LOCAL_MACHINE\\SOFTWARE] \"x\"=dword:1",
      "/home/m\xC3\xBCller/caf\xC3\xA9 \xE2\x82\xAC.qdf",  // a file name in UTF-8
  };
  const Bytes record = countingBytes(60);
  {
    // The inner scope ends this object before the values are read through a new one, so the second
    // half depends on what was stored and not on what the writer still remembers.
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(keyPath, true));
    for (std::size_t i = 0; i < integers.size(); ++i) reg.WriteInteger("Int" + std::to_string(i), integers[i]);
    for (std::size_t i = 0; i < texts.size(); ++i) reg.WriteString("Text" + std::to_string(i), texts[i]);
    reg.WriteBool("True", true);
    reg.WriteBool("False", false);
    reg.WriteBinaryData("Font", record.data(), 60);
    reg.WriteBinaryData("Nothing", record.data(), 0);
    // Value names need the same care as texts: this one has quotes and a backslash that must
    // survive in the name itself.
    reg.WriteString("Odd \"name\" \\ here", "odd");
  }
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, false));
  for (std::size_t i = 0; i < integers.size(); ++i) EXPECT_EQ(reg.ReadInteger("Int" + std::to_string(i)), integers[i]);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(reg.ReadString("Text" + std::to_string(i)), texts[i]);
  EXPECT_EQ(reg.ReadInteger("True"), 1);
  EXPECT_EQ(reg.ReadInteger("False"), 0);
  std::array<std::uint8_t, 60> loaded{};
  EXPECT_EQ(reg.ReadBinaryData("Font", loaded.data(), 60), 60);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), loaded.begin()));
  EXPECT_EQ(reg.ReadBinaryData("Nothing", loaded.data(), 60), 0);
  // The value of zero bytes does exist, with a binary type, so reading it as text fails. Had the
  // write been dropped, ReadString would give an empty text here and the mistake would show.
  expectFailureNaming("Nothing", [&] { reg.ReadString("Nothing"); });
  EXPECT_EQ(reg.ReadString("Odd \"name\" \\ here"), "odd");
}

TEST_F(RegistryTest, ValueNamesIgnoreCaseAndAWriteReplacesTheType) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  reg.WriteString("LastSave", "a.txt");
  EXPECT_EQ(reg.ReadString("LASTSAVE"), "a.txt");
  // A write under another spelling of the name must replace the old value together with its type.
  // If it added a second value instead, the text would still be readable and the next failure
  // check would not hold.
  reg.WriteInteger("lastsave", 7);
  EXPECT_EQ(reg.ReadInteger("LastSave"), 7);
  expectFailureNaming("LastSave", [&] { reg.ReadString("LastSave"); });
  reg.WriteString("LastSave", "b.txt");
  EXPECT_EQ(reg.ReadString("lastSave"), "b.txt");
}

TEST_F(RegistryTest, TwoCopiesWritingInTurnKeepEachOthersValues) {
  TRegistry first, second;
  // The loop runs over pointers because a braced list of the objects themselves would hold copies,
  // and the setup would then be lost on first and second.
  for (TRegistry* reg : {&first, &second}) {
    reg->SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg->OpenKey(keyPath, true));
  }
  // The writes alternate on purpose. If an object wrote back the state it saw when it opened the
  // key, the third write would remove Top, which the other object stored in between.
  first.WriteInteger("Left", 1);
  second.WriteInteger("Top", 2);
  first.WriteInteger("Width", 3);
  second.WriteString("LastOpen", "second.qdf");
  first.WriteString("LastOpen", "first.qdf");  // the copy that writes last leaves its value

  TRegistry reader;
  reader.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reader.OpenKey(keyPath, false));
  EXPECT_EQ(reader.ReadInteger("Left"), 1);
  EXPECT_EQ(reader.ReadInteger("Top"), 2);
  EXPECT_EQ(reader.ReadInteger("Width"), 3);
  EXPECT_EQ(reader.ReadString("LastOpen"), "first.qdf");
  // An open key sees what another copy wrote after it was opened.
  EXPECT_EQ(second.ReadString("LastOpen"), "first.qdf");
}

#ifdef _WIN32

// --- the Windows registry ---

TEST_F(RegistryTest, ValuesLiveInThe32BitView) {
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(keyPath, true));
    reg.WriteInteger("Left", 5);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideOfAscii(keyPath).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  // On entry size is the room in bytes and on return the bytes stored, so it has to be set before
  // the call.
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, L"Left", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(value, 5u);
  RegCloseKey(key);
  // On 64-bit Windows, HKEY_LOCAL_MACHINE\SOFTWARE has separate 32-bit and 64-bit views. Finding
  // the key through the 64-bit view would mean that it was created without the 32-bit flag.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideOfAscii(keyPath).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, TextIsStoredAsUtf16) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  reg.WriteString("LastOpen", "C:\\caf\xC3\xA9 \xE2\x82\xAC.qdf");  // UTF-8, as our file names are
  reg.WriteString("Ansi", "caf\xE9");                               // not UTF-8: Windows-1252
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideOfAscii(keyPath).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  // Reads the raw value past TRegistry. The size comes back in bytes, so it is divided by the
  // width of a wchar_t, and the length is passed explicitly to keep the stored terminating zero;
  // that is why the expected texts below add one.
  auto stored = [&](const wchar_t* name) {
    wchar_t text[64] = {};
    DWORD type = 0, size = sizeof text;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    return std::wstring(text, size / sizeof(wchar_t));
  };
  EXPECT_EQ(stored(L"LastOpen"), std::wstring(L"C:\\caf\u00e9 \u20ac.qdf") + L'\0');
  EXPECT_EQ(stored(L"Ansi"), std::wstring(L"caf\u00e9") + L'\0');
  RegCloseKey(key);
  // The text comes back as UTF-8 whatever it was written as: the single byte E9 went in, and the
  // two bytes C3 A9 come out.
  EXPECT_EQ(reg.ReadString("Ansi"), "caf\xC3\xA9");
}

// Left in place on purpose: script/test-windows stops the registry server and then looks for
// this run's mark in the prefix's registry files.
TEST(WindowsRegistry, WritesReachTheStoredRegistry) {
  // This case is a plain TEST, without the fixture, so no TearDown removes the key. The write goes
  // to a path beside the keys of the other cases, which clear just their own.
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(TestKeys + "\\Stored", true));
  // getenv gives null when the variable is not set; an empty text is then written and expected, so
  // the case also runs without the script.
  const char* mark = std::getenv("PLAINTEX_RUN_STAMP");
  reg.WriteString("Run", mark ? mark : "");
  EXPECT_EQ(reg.ReadString("Run"), mark ? mark : "");
}

#else

// --- the registry file ---

TEST_F(RegistryTest, FileIsWrittenInTheRegistryEditorsFormat) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  // Opening with creation stores the key itself.
  EXPECT_EQ(readText(file), Header + "\r\n");
  reg.WriteInteger("Left", 100);
  // Integers are stored as eight lower-case hex digits of their 32 bits: 100 becomes 00000064 and
  // -5, in two's complement, fffffffb.
  reg.WriteInteger("HeaderAlignment", -5);
  reg.WriteString("LastOpen", "C:\\Quill\\\"a\".qdf");
  reg.WriteString("LastSave", "");
  reg.WriteString("Broken", "a\r\nb");
  reg.WriteBool("AlwaysPrintHeaders", true);
  const Bytes four = {0xF5, 0xFF, 0x00, 0x7A};
  reg.WriteBinaryData("Tiny", four.data(), 4);
  // Changing the root is followed by a new OpenKey, and from there the writes go to a second
  // section of the same file.
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("Software\\Other", true));
  reg.WriteString("Name", "caf\xE9");
  // The whole file is compared, so order counts too: values stand in the order in which they were
  // first written, sections in the order of their creation, and a blank line closes each section.
  // The text with a line break takes the hex form with its closing zero, and the byte E9 is kept
  // as it is.
  EXPECT_EQ(readText(file), Header +
                                "\"Left\"=dword:00000064\r\n"
                                "\"HeaderAlignment\"=dword:fffffffb\r\n"
                                "\"LastOpen\"=\"C:\\\\Quill\\\\\\\"a\\\".qdf\"\r\n"
                                "\"LastSave\"=\"\"\r\n"
                                "\"Broken\"=hex(1):61,0d,0a,62,00\r\n"
                                "\"AlwaysPrintHeaders\"=dword:00000001\r\n"
                                "\"Tiny\"=hex:f5,ff,00,7a\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                                "\"Name\"=\"caf\xE9\"\r\n"
                                "\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "Plaintex.reg.bad"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Plaintex.reg.new"));
}

TEST_F(RegistryTest, LongBinaryValuesAreContinuedOnShortLines) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  const Bytes record = countingBytes(60);
  reg.WriteBinaryData("Font", record.data(), 60);
  // The fixed start of the file is cut off, so the first line read is the value's own. The loop
  // ends at the blank line that closes the section, which getline returns as a lone carriage
  // return.
  std::istringstream lines(readText(file).substr(Header.size()));
  std::string line, joined;
  int count = 0;
  while (std::getline(lines, line) && line != "\r") {
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    EXPECT_LE(line.size(), 80u) << line;
    if (count++ > 0) {
      EXPECT_EQ(line.substr(0, 2), "  ");
    }
    joined += line;
  }
  // Sixty bytes take 179 characters with their commas, and the name with hex: takes 11 more. These
  // 190 cannot fit on two lines of at most 80, so three is the fewest possible.
  EXPECT_EQ(count, 3);
  // The joined text still has its backslashes and indents, so just its start is compared; the full
  // value is checked by reading it back below.
  EXPECT_EQ(joined.find("\"Font\"=hex:f5,1a,"), 0u) << joined;
  std::array<std::uint8_t, 60> loaded{};
  EXPECT_EQ(reg.ReadBinaryData("Font", loaded.data(), 60), 60);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), loaded.begin()));
}

TEST_F(RegistryTest, HandEditedFilesAreRead) {
  writeText(file,
            "REGEDIT4\n"
            "\n"
            "; kept by hand, LF line ends\n"
            "[hkey_local_machine\\Software\\MORVANE\\Plaintex]\n"
            "\"Left\" = dword:2A\n"
            "\"top\"=dword:00000001\n"
            "\"TOP\"=dword:00000002\n"
            "\"Gone\"=dword:00000003\n"
            "\"Gone\"=-\n"
            "@=\"default\"\n"
            "\"LastSave\"=hex(2):25,54,45,4d,50,25,00\n"
            "\"Font\"=hex:01,02,\\\n"
            "    03 , 04,\\\n"
            "  05\n"
            "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\n"
            "\"Empty\"=hex(1):\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Plaintex\\Below]\n"
            "\"Left\"=dword:00000063\n");
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, false));
  // The digits after dword: are hexadecimal even when there are fewer than eight: 2A is 42. The
  // key named Below has a Left of its own, 63 in hex or 99, which must not be taken for this one.
  EXPECT_EQ(reg.ReadInteger("Left"), 42);
  // The second spelling of the name replaces the first, so the later value 2 counts. Gone below is
  // removed by the minus sign that follows its value.
  EXPECT_EQ(reg.ReadInteger("Top"), 2);
  expectFailureNaming("Gone", [&] { reg.ReadInteger("Gone"); });
  EXPECT_EQ(reg.ReadString(""), "default");
  EXPECT_EQ(reg.ReadString("LastSave"), "%TEMP%");
  std::array<std::uint8_t, 60> record{};
  // Five bytes from three lines: the spaces around the commas, the indents and the continuation
  // backslashes are no part of the data.
  EXPECT_EQ(reg.ReadBinaryData("Font", record.data(), 60), 5);
  EXPECT_EQ(record[4], 5);
  EXPECT_EQ(reg.ReadBinaryData("Quad", record.data(), 60), 8);
  EXPECT_EQ(reg.ReadString("Empty"), "");

  // A write keeps what it does not change, types and all, and needs no .bad copy.
  reg.WriteInteger("Width", 550);
  EXPECT_FALSE(std::filesystem::exists(folder / "Plaintex.reg.bad"));
  // The write of Width puts out the entire file again, so these checks are about the values it did
  // not touch: their types, their bytes and the section of the key below must come through
  // unchanged.
  const std::string text = readText(file);
  EXPECT_NE(text.find("\"LastSave\"=hex(2):25,54,45,4d,50,25,00\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Empty\"=hex(1):\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Plaintex\\Below]\r\n\"Left\"=dword:00000063\r\n"),
            std::string::npos);
  EXPECT_EQ(reg.ReadInteger("Left"), 42);
}

// Files a program or a hand can leave behind, with a value each still holds where one is readable.
struct MalformedCase {
  // Shown by SCOPED_TRACE when a check in the loop fails, to tell which file it was.
  const char* what;
  std::string text;
  std::optional<std::int32_t> left;  // "Left" where it can still be read
};

TEST_F(RegistryTest, MalformedFilesGiveWhatCanBeReadAndAreKeptOnTheNextWrite) {
  const std::string section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Plaintex]\r\n";
  // In most rows the damage stands before Left, so reading Left proves that one bad line does not
  // end the reading. Where Left is expected to be missing, there is no such value or its section
  // cannot be known. The junk row passes its length of 12, because its first byte is a zero and
  // the text would otherwise be empty.
  const std::vector<MalformedCase> cases = {
      {"no first line", section + "\"Left\"=dword:00000001\r\n", 1},
      {"version 5", "Windows Registry Editor Version 5.00\r\n\r\n" + section + "\"Left\"=dword:00000001\r\n", 1},
      {"unterminated name", Header + "\"Top=dword:00000001\r\n\"Left\"=dword:00000002\r\n", 2},
      {"unterminated text", Header + "\"LastOpen\"=\"a\r\n\"Left\"=dword:00000003\r\n", 3},
      {"bad hex digit", Header + "\"Font\"=hex:0g\r\n\"Left\"=dword:00000004\r\n", 4},
      {"dword of nine digits", Header + "\"Top\"=dword:000000001\r\n\"Left\"=dword:00000005\r\n", 5},
      {"bad type", Header + "\"Top\"=hex(zz):00\r\n\"Left\"=dword:00000006\r\n", 6},
      {"unknown form", Header + "\"Top\"=word:1\r\n\"Left\"=dword:00000007\r\n", 7},
      {"nothing after the equals sign", Header + "\"Top\"=\r\n\"Left\"=dword:00000009\r\n", 9},
      {"value before any section", "REGEDIT4\r\n\r\n\"Left\"=dword:00000001\r\n", {}},
      {"section without end", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\r\n\"Left\"=dword:00000001\r\n", {}},
      {"deleted key", "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Plaintex]\r\n", {}},
      {"continued past the end", Header + "\"Left\"=dword:00000008\r\n\"Font\"=hex:01,\\", 8},
      {"binary junk", std::string("\x00\xFF\xFE[\r\n\"\\\r\n=\x01", 12), {}},
      {"only the first line", "REGEDIT", {}},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy left by the previous row goes first, so the one compared below must come from this
    // row's file.
    std::filesystem::remove(folder / "Plaintex.reg.bad");
    writeText(file, c.text);
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // Creation is asked for because some rows have no readable section for the key, the deleted
    // key among them; the open must succeed for those as well.
    ASSERT_TRUE(reg.OpenKey(keyPath, true));
    if (c.left) {
      EXPECT_EQ(reg.ReadInteger("Left"), *c.left);
    } else {
      expectFailureNaming("Left", [&] { reg.ReadInteger("Left"); });
    }
    reg.WriteInteger("Width", 550);
    // The set-aside copy has to match the damaged file byte for byte, including the parts that
    // could be read.
    EXPECT_EQ(readText(folder / "Plaintex.reg.bad"), c.text);
    const std::string rewritten = readText(file);
    // With a start position of 0, rfind can match just at the front, so this checks that the file
    // begins with the right first line.
    EXPECT_EQ(rewritten.rfind("REGEDIT4\r\n\r\n", 0), 0u);
    EXPECT_EQ(reg.ReadInteger("Width"), 550);
    if (c.left) {
      EXPECT_EQ(reg.ReadInteger("Left"), *c.left);
    }
    // The rewritten file is well-formed: the next write leaves the .bad copy alone.
    std::filesystem::remove(folder / "Plaintex.reg.bad");
    reg.WriteInteger("Height", 348);
    EXPECT_FALSE(std::filesystem::exists(folder / "Plaintex.reg.bad"));
  }
}

TEST_F(RegistryTest, AFileNameCannotInjectAValueOrASection) {
  // The text closes its own quote and then spells out a section and a value line. Written
  // unescaped it would add both to the file; it must stay a single text and read back the same.
  const std::string name = "x.qdf\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]\r\n\"Left\"=dword:00000001\r\n\\";
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  reg.WriteString("LastOpen", name);
  reg.WriteString("LastSave", "y.txt\"\r\n\"Top\"=dword:00000001");
  EXPECT_EQ(reg.ReadString("LastOpen"), name);
  expectFailureNaming("Left", [&] { reg.ReadInteger("Left"); });
  expectFailureNaming("Top", [&] { reg.ReadInteger("Top"); });
  const std::string text = readText(file);
  // A text with line breaks is written as hex bytes, so its words do not appear in the file as
  // plain characters at all.
  EXPECT_EQ(text.find("Evil]"), std::string::npos);
  // A line break cannot be put into a value's name at all.
  expectFailureNaming("a\r\nb", [&] { reg.WriteInteger("a\r\nb", 1); });
}

TEST_F(RegistryTest, FileLivesInTheUsersConfigurationFolder) {
  // Ending the fixture's guard restores whatever the variable held before the test, which may be a
  // real setting. The second guard then removes it for the length of this case, so the default
  // location is used. TearDown's own reset finds the optional empty and does nothing.
  environment.reset();
  EnvironmentVariable registry("PLAINTEX_REGISTRY", nullptr);
  struct Place {
    std::optional<std::string> config;  // $XDG_CONFIG_HOME
    std::filesystem::path expected;
  };
  // This folder does not exist yet, nor do those below it, so the write has to make the whole
  // path.
  const std::string home = (folder / "home").string();
  for (const Place& p : {Place{(folder / "xdg").string(), folder / "xdg/Morvane/Plaintex.reg"},
                         Place{std::nullopt, folder / "home/.config/Morvane/Plaintex.reg"}}) {
    // HOME is set in both rounds, so the first one also shows that XDG_CONFIG_HOME wins when both
    // are there. The guards are declared before the TRegistry and so outlive it: the variables
    // still hold while it closes.
    EnvironmentVariable config("XDG_CONFIG_HOME", p.config ? p.config->c_str() : nullptr);
    EnvironmentVariable homeVariable("HOME", home.c_str());
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(keyPath, true));
    reg.WriteInteger("Left", 1);
    EXPECT_NE(readText(p.expected).find("\"Left\"=dword:00000001"), std::string::npos) << p.expected;
  }
}

// A FIFO in the file's place (nobody writing to it) must not hang the program either.
TEST_F(RegistryTest, AFileThatCannotBeMadeOpensNoKey) {
  writeText(folder / "plain", "not a folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // Three ways for the path to be useless: its parent is an ordinary file, it is itself a folder,
  // or it is a FIFO, whose plain opening for reading would wait for a writer. In each, OpenKey
  // returns false instead of throwing.
  for (const std::filesystem::path& place : {folder / "plain/Plaintex.reg", folder, folder / "fifo"}) {
    EnvironmentVariable registry("PLAINTEX_REGISTRY", place.c_str());
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.OpenKey(keyPath, true)) << place;
    expectFailureNaming("Left", [&] { reg.ReadInteger("Left"); });
    expectFailureNaming("Left", [&] { reg.WriteInteger("Left", 1); });
  }
}

TEST_F(RegistryTest, AWriteKeepsTheFilesPermissions) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  // The mode is changed after OpenKey has made the file. As a write puts a new file in its place,
  // that new file has to take over the mode, or settings made private would be opened up by the
  // usual default.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  reg.WriteInteger("Left", 1);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(RegistryTest, CopiesWritingAtTheSameTimeLoseNoWrite) {
  constexpr int Copies = 4;
  constexpr int Writes = 25;
  // This copy keeps its key open all the while, as the program does for a whole run.
  TRegistry mine;
  mine.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(mine.OpenKey(keyPath, true));
  std::vector<pid_t> children;
  for (int c = 0; c < Copies; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child makes no gtest checks, since their results would be lost with its process. It
      // reports through its exit status: 1 for a key that did not open, 2 for an exception. It
      // leaves by _exit, so neither the test's cleanup nor the parent's buffered output is run a
      // second time.
      int status = 0;
      try {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(keyPath, true)) status = 1;
        for (int w = 0; w < Writes && status == 0; ++w)
          reg.WriteInteger("Copy" + std::to_string(c) + "_" + std::to_string(w), w);
      } catch (...) {
        status = 2;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  // The parent writes while the children do, which makes 125 values from five processes, each
  // under a name of its own. A single missing one means that a copy overwrote the file from an
  // outdated reading.
  for (int w = 0; w < Writes; ++w) mine.WriteString("Mine" + std::to_string(w), "m");
  for (pid_t pid : children) {
    // All the children are waited for before the values are checked, so none can still be writing.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < Copies; ++c)
    for (int w = 0; w < Writes; ++w) EXPECT_EQ(mine.ReadInteger("Copy" + std::to_string(c) + "_" + std::to_string(w)), w);
  for (int w = 0; w < Writes; ++w) EXPECT_EQ(mine.ReadString("Mine" + std::to_string(w)), "m");
  // A .bad copy would show that one of the processes took the file for damaged, as it might after
  // reading it half written.
  EXPECT_FALSE(std::filesystem::exists(folder / "Plaintex.reg.bad"));
}

// A file grown to 100,000 entries (in the sections of other keys) is read in linear time: it
// opens, reads and takes a write like a small one, and the write keeps every entry.
TEST_F(RegistryTest, AFileOf100000EntriesKeepsThemAllThroughAWrite) {
  std::string text = "REGEDIT4\r\n\r\n";
  for (int i = 0; i < 100000; ++i) {
    // Starts a section for each hundred values, 1000 in all: Key500 holds Value50000 to
    // Value50099, and Key999 begins with Value99900, as the checks below expect.
    if (i % 100 == 0) text += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\Key" + std::to_string(i / 100) + "]\r\n";
    text += "\"Value" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
  }
  writeText(file, text + "\r\n" + Section + "\"Left\"=dword:00000007\r\n");
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  EXPECT_EQ(reg.ReadInteger("Left"), 7);
  reg.WriteInteger("Top", 9);
  EXPECT_EQ(reg.ReadInteger("Top"), 9);
  const std::string written = readText(file);
  std::size_t values = 0;
  // Counts the names by their opening quote. The data are bare numbers and the section names have
  // no quote before them, so nothing else matches.
  for (std::size_t at = written.find("\"Value"); at != std::string::npos; at = written.find("\"Value", at + 1)) ++values;
  EXPECT_EQ(values, 100000u);
  EXPECT_NE(written.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\Key999]\r\n\"Value99900\"=\"99900\"\r\n"), std::string::npos);
  TRegistry other;
  other.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(other.OpenKey("SOFTWARE\\Other\\Key500", false));
  EXPECT_EQ(other.ReadString("value50099"), "50099");
}

// Dotfile managers keep the file elsewhere and link it in: a write replaces the file the link
// points to and keeps the link.
TEST_F(RegistryTest, AFileThatIsALinkStaysALink) {
  const std::filesystem::path kept = folder / "dotfiles" / "Plaintex.reg";
  std::filesystem::create_directories(kept.parent_path());
  writeText(kept, Header + "\"Left\"=dword:00000001\r\n");
  // The link's target is relative, so it counts from the folder of the link and not from the
  // working folder. Following it has to take that into account to reach the kept file.
  std::filesystem::create_symlink("dotfiles/Plaintex.reg", file);
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  reg.WriteInteger("Top", 2);
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(std::filesystem::read_symlink(file), "dotfiles/Plaintex.reg");
  const std::string text = readText(kept);
  EXPECT_NE(text.find("\"Left\"=dword:00000001\r\n\"Top\"=dword:00000002\r\n"), std::string::npos) << text;
  // The folder of the real file must hold nothing else afterwards: no temporary file and no copy
  // set aside.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kept.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Plaintex.reg"});
}

// Another copy that holds the lock of the file and is stopped (or hung on a network home), having
// taken it through `name`: a process of its own, stopped while it holds it.
class StoppedLockHolder {
 public:
  // The child takes the lock and then stops itself. A flock belongs to the opened file rather than
  // to its name, so a hard or symbolic link leads to the same lock. If the file cannot be opened
  // or locked, the child exits and stopped() is false, which the tests check before they rely on
  // it.
  explicit StoppedLockHolder(const std::filesystem::path& name) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(name.c_str(), O_RDWR);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid return when the child stops and not just when it ends. As the child
    // stops after taking the lock, the lock is held by the time the constructor returns.
    stopped_ = pid_ > 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedLockHolder() { release(); }
  bool stopped() const { return stopped_; }
  void release() {
    // Covers a failed fork and a second call, such as the destructor's after an explicit release.
    // It matters because kill with a pid of -1 would signal every process the user may signal.
    // SIGKILL also ends a stopped process, and waiting for it ensures that its lock is gone on
    // return.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

// Builds the value as storedValue returns it, low byte first: 550 gives 26 02 00 00.
RawValue dwordValue(std::uint32_t value) {
  return RawValue{REG_DWORD, Bytes{std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                   std::uint8_t(value >> 24)}};
}

// Runs `write` on a thread of its own: its outcome, or a note that it never ended.
std::string outcomeOf(const std::function<void()>& write) {
  // Failures come back as the message text, so a test can compare the outcome with "written" and
  // show the reason when it differs. An exception of another type is thrown again by get().
  auto done = std::async(std::launch::async, [write] {
    try {
      write();
      return std::string("written");
    } catch (const ERegistryException& e) {
      return std::string(e.what());
    }
  });
  // Returning a failure would not help here: the destructor of a future from std::async waits for
  // its thread, so a hanging write would hang the test as well. Aborting is the way out.
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) std::abort();  // hangs for ever
  return done.get();
}

// The lock is the file's, whatever name leads to it: a copy that holds it through a link holds
// it for every name. Writes meanwhile neither hang nor fail nor are lost: they are kept, read
// back, and written with the first write that has the lock again. Reading needs no lock at all.
TEST_F(RegistryTest, WritesBehindALockHeldElsewhereAreKeptAndWrittenLater) {
  const char* const holderNames[] = {"Plaintex.reg", "hard.reg", "soft.reg"};
  for (const char* holderName : holderNames) {
    SCOPED_TRACE(holderName);
    clearStore();
    std::filesystem::remove(folder / "hard.reg");
    std::filesystem::remove(folder / "soft.reg");
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(keyPath, true));
    reg.WriteInteger("Left", 1);
    // Both links are made after the write, because a write puts a new file in place and an older
    // hard link would still lead to the previous one, whose lock is a different one.
    std::filesystem::create_hard_link(file, folder / "hard.reg");
    std::filesystem::create_symlink("Plaintex.reg", folder / "soft.reg");
    StoppedLockHolder holder(folder / holderName);
    ASSERT_TRUE(holder.stopped());

    TRegistry reader;
    reader.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reader.OpenKey(keyPath, true));
    EXPECT_EQ(reader.ReadInteger("Left"), 1);

    EXPECT_EQ(outcomeOf([&] { reg.WriteInteger("Left", 2); }), "written");
    EXPECT_EQ(outcomeOf([&] { reg.WriteInteger("Top", 3); }), "written");
    // The object reads its own waiting writes, while storedValue, which looks at the file itself,
    // still finds the old Left and no Top.
    EXPECT_EQ(reg.ReadInteger("Left"), 2);
    EXPECT_EQ(reg.ReadInteger("Top"), 3);
    EXPECT_EQ(storedValue("Left"), dwordValue(1));
    EXPECT_EQ(storedValue("Top"), std::nullopt);

    holder.release();
    // One write with the lock free again must bring the two waiting ones with it, so all three are
    // then in the file.
    reg.WriteInteger("Width", 4);
    EXPECT_EQ(storedValue("Left"), dwordValue(2));
    EXPECT_EQ(storedValue("Top"), dwordValue(3));
    EXPECT_EQ(storedValue("Width"), dwordValue(4));
  }
}

// A file larger than any registry file of ours is never read nor copied, however little of it is
// on the disk (a sparse one): it reads as empty, and the first write renames it to .bad, says so
// in one line and puts a well-formed file in its place. One at the limit is still read.
TEST_F(RegistryTest, OversizedFileIsSetAsideByARenameUnread) {
  struct Case {
    const char* what;
    std::uintmax_t size;
    bool read;
  };
  const Case cases[] = {
      {"16 MB", std::uintmax_t{16} << 20, true},
      {"a byte more", (std::uintmax_t{16} << 20) + 1, false},
      {"1 GB", std::uintmax_t{1} << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder / "Plaintex.reg.bad");
    writeText(file, Header + "\"Left\"=dword:00000007\r\n");
    // Growing the file fills it with zeros that need take no room on the disk. These zeros also
    // make the file at the limit malformed after its last good line, which is why that round ends
    // with a .bad copy too, though without a message.
    std::filesystem::resize_file(file, c.size);
    struct stat planted;
    // Taken before TRegistry sees the file, for comparing the file's identity and its disk use
    // afterwards.
    ASSERT_EQ(::stat(file.c_str(), &planted), 0);
    // The capture spans the inner scope, so what is printed while the object closes is compared as
    // well.
    testing::internal::CaptureStderr();
    {
      TRegistry reg;
      reg.SetRootKey(HKEY_LOCAL_MACHINE);
      ASSERT_TRUE(reg.OpenKey(keyPath, true));
      if (c.read) {
        EXPECT_EQ(reg.ReadInteger("Left"), 7);
      } else {
        expectFailureNaming("Left", [&] { reg.ReadInteger("Left"); });
      }
      reg.WriteInteger("Width", 550);
      EXPECT_EQ(reg.ReadInteger("Width"), 550);
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    struct stat aside;
    ASSERT_EQ(::stat((folder / "Plaintex.reg.bad").c_str(), &aside), 0);
    // The size must match in all three rounds: the file is kept whole whether or not it was read.
    EXPECT_EQ(aside.st_size, off_t(c.size));
    if (c.read) {
      EXPECT_EQ(messages, "");
      EXPECT_EQ(storedValue("Left"), dwordValue(7));
    } else {
      // The very file, renamed: nothing was written for it.
      EXPECT_EQ(aside.st_ino, planted.st_ino);
      // The same number of blocks shows that the empty stretches were not filled in on the way,
      // which a plain copy of 1 GB would have done.
      EXPECT_EQ(aside.st_blocks, planted.st_blocks);
      EXPECT_EQ(messages, "plaintex: the settings were not read: " + file.string() +
                              " is larger than 16 MB; it is kept as " + file.string() + ".bad\n");
      EXPECT_EQ(storedValue("Left"), std::nullopt);
    }
    EXPECT_EQ(readText(file).rfind("REGEDIT4\r\n\r\n", 0), 0u);
    EXPECT_EQ(storedValue("Width"), dwordValue(550));
  }
}

// A key closed while the lock is still held elsewhere says so, in one line, and the file keeps
// what it had.
TEST_F(RegistryTest, SettingsNotSavedBehindAHeldLockAreSaidOnceAtTheClose) {
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(keyPath, true));
    reg.WriteInteger("Left", 1);
  }
  // The file has to exist by now, because the holder opens it without creating it; the scope above
  // has made it and closed it.
  StoppedLockHolder holder(file);
  ASSERT_TRUE(holder.stopped());
  testing::internal::CaptureStderr();
  {
    // The message is due when this object closes at the end of the scope, so the captured output
    // is read after it. Two writes are waiting by then, and the exact comparison allows just one
    // line for both.
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(keyPath, true));
    EXPECT_EQ(outcomeOf([&] {
                reg.WriteInteger("Left", 2);
                reg.WriteInteger("Top", 3);
              }),
              "written");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "plaintex: the settings were not saved: another program holds the lock of " + file.string() + "\n");
  EXPECT_EQ(storedValue("Left"), dwordValue(1));
  EXPECT_EQ(storedValue("Top"), std::nullopt);
}

// No lock file is made beside the registry file: nothing is left in its folder but the file.
TEST_F(RegistryTest, WritingLeavesNothingButTheFile) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(keyPath, true));
  reg.WriteInteger("Left", 1);
  // The folder is new for each test, so whatever else is listed here was left by the open, the
  // write or the lock.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Plaintex.reg"});
}

#endif

}  // namespace
