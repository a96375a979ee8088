// The QL character set: every byte value through the reader's body rules and caption rules,
// against a table written from the QL's character chart (not from the code), and the encoders
// the text files are written with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ql_charset.h"
#include "quill_fixture.h"
#include "quill_reader.h"
#include "text_encoding.h"

using namespace quill_fixture;
using namespace std::string_literals;

namespace {

// The QL's characters from 0x80 to 0xBF, in order, as the QL shows them.
const std::vector<std::string> kQlHigh = {
    "ä", "ã", "å", "é", "ö", "õ", "ø", "ü", "ç", "ñ", "æ", "œ", "á", "à", "â", "ë",  // 0x80
    "è", "ê", "ï", "í", "ì", "î", "ó", "ò", "ô", "ú", "ù", "û", "ß", "¢", "¥", "`",  // 0x90
    "Ä", "Ã", "Å", "É", "Ö", "Õ", "Ø", "Ü", "Ç", "Ñ", "Æ", "Œ", "α", "δ", "θ", "λ",  // 0xA0
    "µ", "π", "φ", "¡", "¿", "€", "§", "¤", "«", "»", "°", "÷", "←", "→", "↑", "↓",  // 0xB0
};

const std::vector<std::string> kLatin1High = {
    "À", "Á", "Â", "Ã", "Ä", "Å", "Æ", "Ç", "È", "É", "Ê", "Ë", "Ì", "Í", "Î", "Ï",  // 0xC0
    "Ð", "Ñ", "Ò", "Ó", "Ô", "Õ", "Ö", "×", "Ø", "Ù", "Ú", "Û", "Ü", "Ý", "Þ", "ß",  // 0xD0
    "à", "á", "â", "ã", "ä", "å", "æ", "ç", "è", "é", "ê", "ë", "ì", "í", "î", "ï",  // 0xE0
    "ð", "ñ", "ò", "ó", "ô", "õ", "ö", "÷", "ø", "ù", "ú", "û", "ü", "ý", "þ", "ÿ",  // 0xF0
};

// What a byte is in a text: its character, or nothing for a byte that is no character.
std::string expectedCharacter(int byte) {
  if (byte == 0x60) return "£";
  if (byte == 0x7F) return "©";
  if (byte >= 32 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
  if (byte >= 0x80 && byte < 0xC0) return kQlHigh[static_cast<std::size_t>(byte - 0x80)];
  // Key codes on the QL: in a document, the Latin-1 of another machine's editor.
  if (byte >= 0xC0) return kLatin1High[static_cast<std::size_t>(byte - 0xC0)];
  return "";
}

// "<text>". Built by appending: GCC 12 at -O3 takes "<" + text + ">" for an overlapping copy.
std::string inBrackets(const std::string& text) {
  std::string result = "<";
  result += text;
  result += '>';
  return result;
}

// One line holding one byte, read through the whole reader.
TQuillDocument readOneByte(int byte, bool inCaption) {
  const std::string b(1, static_cast<char>(byte));
  TempDir folder;
  const std::string name = folder.file("byte_doc");
  // A zero byte cannot be inside a caption; the caption rows leave it out.
  writeFile(name, inCaption ? quillDocument(inBrackets(b), "F", "x\0"s) : quillDocument("H", "F", inBrackets(b) + '\0'));
  return ConvertQuillFile(name);
}

TEST(QlCharset, EveryByteThroughTheBodyRules) {
  for (int byte = 0; byte < 256; ++byte) {
    const TQuillDocument document = readOneByte(byte, false);
    ASSERT_EQ(document.ErrorMessage, "");
    std::vector<std::string> expected;
    if (byte == 0 || byte == '\n' || byte == '\r')
      expected = {"<", ">"};  // a line end between the brackets
    else if (byte == '\t')
      expected = {"<\t>"};
    else
      expected = {inBrackets(expectedCharacter(byte))};  // control codes are dropped
    EXPECT_EQ(document.Lines, expected) << "byte 0x" << std::hex << byte;
  }
}

TEST(QlCharset, EveryByteThroughTheCaptionRules) {
  for (int byte = 1; byte < 256; ++byte) {
    const TQuillDocument document = readOneByte(byte, true);
    ASSERT_EQ(document.ErrorMessage, "");
    std::string expected;
    if (byte < 32)
      expected = std::string(1, static_cast<char>(byte));  // control bytes stay as they are
    else
      expected = expectedCharacter(byte);
    EXPECT_EQ(document.HeaderCaption, inBrackets(expected)) << "byte 0x" << std::hex << byte;
    EXPECT_EQ(document.HeaderBytes, inBrackets(std::string(1, static_cast<char>(byte))));
  }
}

TEST(QlCharset, APoundInTheBodyAndInTheHeader) {
  TempDir folder;
  const std::string name = folder.file("price_doc");
  writeFile(name, quillDocument("Caf\x83 \x60" "5", "\x9F" "F\x7F", "costs just \x60" "10.00\0"s));
  const TQuillDocument document = ConvertQuillFile(name);
  EXPECT_EQ(document.HeaderCaption, "Café £5");
  EXPECT_EQ(document.FooterCaption, "`F©");
  EXPECT_EQ(document.Lines, std::vector<std::string>{"costs just £10.00"});
}

// --- the encoders ---

TEST(TextEncoding, Windows1252HoldsLatinTextAndReplacesTheRest) {
  struct Case {
    std::string utf8, bytes;
    std::size_t replaced;
  };
  const Case cases[] = {
      {"plain ASCII\t~", "plain ASCII\t~", 0},
      {"café £5 © µ", "caf\xE9 \xA3" "5 \xA9 \xB5", 0},
      {"€ œ Œ", "\x80 \x9C \x8C", 0},
      {"α ← ĉ", "? ? ?", 3},
      {"smile \U0001F600", "smile ?", 1},
      {"bad \xC3 end", "bad ? end", 1},  // a broken sequence is one character the page cannot hold
  };
  for (const Case& c : cases) {
    std::size_t replaced = 0;
    EXPECT_EQ(utf8ToWindows1252(c.utf8, replaced), c.bytes) << c.utf8;
    EXPECT_EQ(replaced, c.replaced) << c.utf8;
  }
}

TEST(TextEncoding, Utf8Validity) {
  EXPECT_TRUE(isValidUtf8("café \uFFFD \U0001F600"));
  for (const std::string& bad : {"\xC3"s, "\xC0\xAF"s, "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s, "a\x80"s})
    EXPECT_FALSE(isValidUtf8(bad)) << testing::PrintToString(bad);
}

}  // namespace
