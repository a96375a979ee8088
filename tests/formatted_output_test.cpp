// What the formatted writers share: text made fit for XML and HTML whatever bytes it came from
// (a file name as a title, a face's name), and the title's fallback. The text is looked through
// 16 bytes at a time: it must be what the rules give byte by byte for text that trips the vector
// loop, every byte value, the specials and controls at each place around a group of 16,
// characters beyond ASCII (well formed or not) across a group's end; and where the writers stop
// for a tab, a line break or a repeated blank, at each place around a group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {"controls XML forbids are left out", "a\x01\x1b[31mb"s, "a[31mb"},
      {"DEL and the C1 controls too", "a\x7f\xC2\x80" "b\xC2\x85\xC2\x9F" "c\xC2\xA0"s, "abc\xC2\xA0"},
      {"a zero byte too", "a\0b"s, "ab"},
      {"a byte that starts no character", "a\xFFz", "a" + kReplacement + "z"},
      {"a cut character", "a\xC3", "a" + kReplacement},
      {"an overlong form", "\xC0\x80", kReplacement + kReplacement},
      {"a surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"U+FFFE, no XML character", "\xEF\xBF\xBE", kReplacement + kReplacement + kReplacement},
      {"U+FDD0, a noncharacter", "\xEF\xB7\x90", kReplacement + kReplacement + kReplacement},
      {"U+1FFFF, a noncharacter", "\xF0\x9F\xBF\xBF", kReplacement + kReplacement + kReplacement + kReplacement},
      {"U+FDCF and U+FDF0 are characters", "\xEF\xB7\x8F\xEF\xB7\xB0", "\xEF\xB7\x8F\xEF\xB7\xB0"},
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

// The rules one byte at a time: the four specials as references (when escaping), tab and line
// ends kept, the other controls (DEL and the C1 ones too) left out, a well-formed character that
// is no noncharacter kept and any other byte from 0x80 as U+FFFD.
std::size_t allowedLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
    code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  const bool noncharacter = (code >= 0xFDD0 && code <= 0xFDEF) || code % 0x10000 >= 0xFFFE;
  return noncharacter ? 0 : length;
}

std::string byTheRules(std::string_view text, bool escape) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = allowedLength(text.substr(i));
      const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      if (!c1) out += length ? std::string(text.substr(i, length)) : "\xEF\xBF\xBD";
      i += length ? length : 1;
      continue;
    }
    if (escape && c == '&') out += "&amp;";
    else if (escape && c == '<') out += "&lt;";
    else if (escape && c == '>') out += "&gt;";
    else if (escape && c == '"') out += "&quot;";
    else if ((c >= ' ' && c != 0x7F) || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
    ++i;
  }
  return out;
}

std::vector<std::string> trickyTexts() {
  std::vector<std::string> texts;
  std::string every;
  for (unsigned c = 0; c < 256; ++c) every += static_cast<char>(c);
  texts.push_back(every);
  texts.emplace_back(every.rbegin(), every.rend());
  for (const char special : {'&', '<', '>', '"', '\x01', '\t', '\n', '\x7f', '\x80', '\xC3'})
    for (std::size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 33, 40}) {
      std::string text(41, 'q');
      text[at] = special;
      texts.push_back(text);
    }
  // Characters beyond ASCII across the end of a group, whole and cut.
  for (std::size_t at = 10; at < 20; ++at) {
    std::string text(at, 'a');
    texts.push_back(text + "\xE2\x82\xAC" + std::string(20, 'b'));
    texts.push_back(text + "\xE2\x82" + std::string(20, 'b'));
    texts.push_back(text + "\xF0\x9F\x98\x80 \xED\xA0\x80 \xEF\xBF\xBE" + std::string(20, 'c'));
    texts.push_back(text + "\xC2\x85\x7f\xEF\xB7\x90\xF4\x8F\xBF\xBE\xC2\xA0" + std::string(20, 'd'));
  }
  for (std::size_t length = 0; length < 50; ++length) texts.push_back(std::string(length, 'x') + "&");
  texts.push_back("");
  return texts;
}

TEST(XmlText, EscapedAsTheRulesSay) {
  for (const std::string& text : trickyTexts()) {
    std::string out = "kept ";
    appendEscaped(out, text);
    EXPECT_EQ(out, "kept " + byTheRules(text, true)) << text;
  }
}

TEST(XmlText, MadeSafeAsTheRulesSay) {
  for (const std::string& text : trickyTexts()) EXPECT_EQ(xmlSafeText(text), byTheRules(text, false)) << text;
}

// Where the writers' text stops for an element of its own, byte by byte: the first tab or line
// break asked for, or a blank after a blank (or at the start, after one that came before).
std::size_t stopByTheRules(std::string_view text, unsigned stops, bool afterBlank) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '\t' && (stops & kStopAtTab)) || (c == '\n' && (stops & kStopAtLineBreak))) return i;
    if (c == ' ' && (stops & kStopAtRepeatedBlank) && (i == 0 ? afterBlank : text[i - 1] == ' ')) return i;
  }
  return text.size();
}

// The text up to the first stop, escaped as the rules say, and the stop's place: for every set of
// stops, with and without a blank before, on the tricky texts and on blanks at each place around
// a group of 16 (a pair across a group's end, a blank at a group's start after one at the end of
// the group before).
TEST(XmlText, EscapedUpToTheFirstStopAsTheRulesSay) {
  std::vector<std::string> texts = trickyTexts();
  for (std::size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 33, 40}) {
    std::string single(41, 'q'), pair(42, 'q');
    single[at] = ' ';
    pair[at] = pair[at + 1] = ' ';
    texts.insert(texts.end(), {single, pair, single + " a\t  b\n", "a &" + single.substr(3) + "\x01 "});
  }
  texts.push_back(std::string(40, ' '));
  texts.push_back("a\tb\nc d  e");
  for (const std::string& text : texts) {
    for (unsigned stops = 0; stops < 8; ++stops) {
      for (const bool afterBlank : {false, true}) {
        SCOPED_TRACE(testing::PrintToString(text) + " stops " + std::to_string(stops) + (afterBlank ? " after a blank" : ""));
        std::string out = "kept ";
        const std::size_t stop = appendEscapedUntil(out, text, stops, afterBlank);
        EXPECT_EQ(stop, stopByTheRules(text, stops, afterBlank));
        EXPECT_EQ(out, "kept " + byTheRules(std::string_view(text).substr(0, stop), true));
      }
    }
  }
}

// Whatever the model's text holds, the page made from it is valid UTF-8 without the controls.
TEST(XmlText, TheBodyOfAPageIsValidWhateverItsTextHolds) {
  QuillDocument document;
  Paragraph paragraph;
  paragraph.Runs = {TextRun{"a\x01" "b\xFF" "c & <d>", kBold}};
  document.Paragraphs = {paragraph};
  std::string html;
  WriteHtml(document, FormatOptions{}, [&html](std::string_view bytes) { html += bytes; });
  EXPECT_TRUE(isValidUtf8(html));
  EXPECT_EQ(html.find('\x01'), std::string::npos);
  EXPECT_NE(html.find("<b>ab" + kReplacement + "c &amp; &lt;d&gt;</b>"), std::string::npos) << html;
}

// Quill breaks lines only at blanks and soft hyphens: the runs are marked where a renderer would
// break inside a word, or would not at a blank, and nowhere else; across runs too.
TEST(QuillLineBreaks, MarkedWhereARendererWouldBreakOtherwise) {
  const std::string hyphen(kNonBreakingHyphen), joiner(kWordJoiner), space(kZeroWidthSpace);
  struct Case {
    const char* caption;
    std::vector<std::string> runs, marked, unmarked;  // with InWordBreaks::Marked and ::Unmarked
  };
  const Case cases[] = {
      {"a hyphen inside a word", {"front-end"}, {"front" + hyphen + "end"}, {"front-end"}},
      {"one before a digit or at a word's start", {"UTF-8 x -1"}, {"UTF" + hyphen + "8 x " + hyphen + "1"},
       {"UTF-8 x -1"}},
      {"one before a blank, or at the end, stays", {"pre- and post-"}, {"pre- and post-"}, {"pre- and post-"}},
      {"a slash, ? and a closing bracket inside a word",
       {"and/or why?not f(a)b"},
       {"and/" + joiner + "or why?" + joiner + "not f(a)" + joiner + "b"},
       {"and/or why?not f(a)b"}},
      {"blanks after an opening bracket", {"string ( L2 [ x"}, {"string ( " + space + "L2 [ " + space + "x"},
       {"string ( " + space + "L2 [ " + space + "x"}},
      {"a blank before what never starts a line",
       {"a ) b , c . d / e"},
       {"a " + space + ") b " + space + ", c " + space + ". d " + space + "/ e"},
       {"a " + space + ") b " + space + ", c " + space + ". d " + space + "/ e"}},
      {"a quote, a blank and a bracket", {"\" (x"}, {"\" " + space + "(x"}, {"\" " + space + "(x"}},
      {"plain words, a line's start, a tab", {"one  two\n ) three (\t four"}, {"one  two\n ) three (\t four"},
       {"one  two\n ) three (\t four"}},
      {"across runs", {"front-", "end (", " ", "x"}, {"front" + hyphen, "end (", " ", space + "x"},
       {"front-", "end (", " ", space + "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    std::vector<TextRun> runs;
    for (const std::string& text : c.runs) runs.push_back(TextRun{text, kBold});
    for (const auto& [inWord, expected] : {std::pair{InWordBreaks::Marked, &c.marked}, {InWordBreaks::Unmarked, &c.unmarked}}) {
      const std::vector<TextRun> marked = withQuillLineBreaks(runs, inWord);
      std::vector<std::string> texts;
      for (const TextRun& run : marked) {
        texts.push_back(run.Text);
        EXPECT_EQ(run.Style, kBold);
      }
      EXPECT_EQ(texts, *expected);
    }
  }
}

// A web page holds a word together where a browser would break it, a style change inside it too.
TEST(QuillLineBreaks, AWebPageHoldsAWordAcrossItsStyles) {
  QuillDocument document;
  Paragraph paragraph;
  paragraph.Runs = {TextRun{"a front-", 0}, TextRun{"end and/", kBold}, TextRun{"o", kItalic}, TextRun{"r (", 0},
                    TextRun{" x", 0}};
  document.Paragraphs = {paragraph};
  std::string html;
  WriteHtml(document, FormatOptions{}, [&html](std::string_view bytes) { html += bytes; });
  EXPECT_NE(html.find("a front<span class=\"held\">-<b>e</b></span><b>nd and</b><span class=\"held\"><b>/</b><i>o</i>"
                      "</span>r ( <wbr>x</p>"),
            std::string::npos)
      << html;
}

}  // namespace
