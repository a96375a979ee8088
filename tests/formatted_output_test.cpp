// What the formatted writers share: text made fit for XML and HTML whatever bytes it came from
// (a file name as a title, a face's name), and the title's fallback.
#include <gtest/gtest.h>

#include <string>

#include "formatted_output.h"
#include "html_writer.h"
#include "text_encoding.h"

using namespace std::string_literals;

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(XmlText, SpecialsEscapedBytesThatAreNoCharacterReplacedForbiddenControlsLeftOut) {
  struct Case {
    const char* caption;
    std::string text, escaped;
  };
  const Case cases[] = {
      {"the four specials", "a&b<c>\"d", "a&amp;b&lt;c&gt;&quot;d"},
      {"characters beyond ASCII stay", "caf\xC3\xA9 \xE2\x86\x90 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x86\x90 \xF0\x9F\x98\x80"},
      {"tab and line ends stay", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"controls XML forbids are left out", "a\x01\x1b[31mb\x7f"s, "a[31mb\x7f"},
      {"a zero byte too", "a\0b"s, "ab"},
      {"a byte that starts no character", "a\xFFz", "a" + kReplacement + "z"},
      {"a cut character", "a\xC3", "a" + kReplacement},
      {"an overlong form", "\xC0\x80", kReplacement + kReplacement},
      {"a surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"U+FFFE, no XML character", "\xEF\xBF\xBE", kReplacement + kReplacement + kReplacement},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    std::string escaped;
    appendEscaped(escaped, c.text);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_TRUE(isValidUtf8(xmlSafeText(c.text)));
  }
  EXPECT_EQ(xmlSafeText("a<b\x01\xFF"), "a<b" + kReplacement);
}

TEST(XmlText, TheTitleIsTheHeaderWithoutItsPageNumberOrTheFileNameMadeValid) {
  QuillDocument document;
  FormatOptions options;
  options.title = "bad\x01\x1b]0;title\x07\xFF_doc";
  EXPECT_EQ(documentTitle(document, options), "bad]0;title" + kReplacement + "_doc");
  document.Header.Runs = {TextRun{"Report page nnn", 0}};
  EXPECT_EQ(documentTitle(document, options), "Report page");
  // The page that uses it: valid UTF-8, the control characters gone.
  std::string html;
  WriteHtml(QuillDocument{}, options, [&html](std::string_view bytes) { html += bytes; });
  EXPECT_TRUE(isValidUtf8(html));
  EXPECT_NE(html.find("<title>bad]0;title" + kReplacement + "_doc</title>"), std::string::npos) << html;
}

}  // namespace
