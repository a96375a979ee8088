// The formatted documents as the programs people open them with read them: LibreOffice (the odt
// and the docx, converted to HTML headless), pandoc (docx, odt and CommonMark, as its JSON) and
// html5lib in strict mode (the HTML). Every document is converted once by the real converter and
// each reader runs once over all of them, with a time limit and, for LibreOffice, a profile
// folder of its own, so that the run never hangs and never meets another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <cstdlib>
#include <map>
#include <set>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "formatted_output.h"
#include "laid_out_pages.h"
#include "process.h"
#include "page_layout.h"
#include "quill_document.h"
#include "quill_fixture.h"
#include "quill_reader.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

using namespace quill_fixture;
using namespace std::string_literals;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command; its exit status, or -1 when it did not exit.
int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool havePython() { return shell("/usr/bin/python3 -c 'import html5lib' >/dev/null 2>&1") == 0; }
bool haveProgram(const std::string& name) { return shell("command -v " + name + " >/dev/null 2>&1") == 0; }

const std::string kNonBreakingHyphen = "\xE2\x80\x91";

// The words of a text, by the characters the plain text keeps: anything beyond ASCII (and the
// two ASCII codes the QL shows as other characters) is left out, blanks and control bytes split.
// A hyphen no line breaks at (U+2011) is the hyphen typed.
Words words(std::string_view text) {
  Words result;
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i, kNonBreakingHyphen.size()) == kNonBreakingHyphen) {
      word += '-';
      i += kNonBreakingHyphen.size() - 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == '`' || c == '\x7f') continue;
    if (byte <= 32) {
      if (!word.empty()) result.push_back(word);
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) result.push_back(word);
  return result;
}

Words plainWords(const std::string& file) {
  Words result;
  for (const std::string& line : ConvertQuillFile(file).Lines) {
    const Words lineWords = words(line);
    result.insert(result.end(), lineWords.begin(), lineWords.end());
  }
  return result;
}

// HTML as text: inline elements vanish, block elements become blanks, character references are
// resolved (those beyond ASCII vanish, as words() drops them anyway, but for the hyphen no line
// breaks at; the invisible marks of where lines may break and may not vanish within a word).
std::string htmlText(std::string html) {
  static const std::regex inlineTag("</?(b|u|i|sup|sub|span|font|strong|em|sdfield|wbr)\\b[^>]*>", std::regex::icase);
  static const std::regex anyTag("<[^>]*>");
  static const std::regex numericReference("&#(x?[0-9a-fA-F]+);");
  static const std::regex breakMark("&#(x200[bB]|x2060|8203|8288);");
  static const std::regex hyphen("&#(x2011|8209);");
  html = std::regex_replace(html, inlineTag, "");
  html = std::regex_replace(html, breakMark, "");
  html = std::regex_replace(html, hyphen, "-");
  html = std::regex_replace(html, anyTag, " ");
  html = std::regex_replace(html, numericReference, " ");
  for (const auto& [reference, text] : std::vector<std::pair<std::string, std::string>>{
           {"&shy;", ""}, {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (std::size_t at = html.find(reference); at != std::string::npos; at = html.find(reference, at + text.size()))
      html.replace(at, reference.size(), text);
  }
  return html;
}

// The part of an HTML file between two markers (the body without a header and footer, say).
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

std::string withoutElement(std::string html, const std::string& open, const std::string& close) {
  for (std::size_t start = html.find(open); start != std::string::npos; start = html.find(open, start)) {
    const std::size_t end = html.find(close, start);
    html.erase(start, end == std::string::npos ? std::string::npos : end + close.size() - start);
  }
  return html;
}

// LibreOffice's HTML of a document: the words of its body, without the page header and footer.
Words libreOfficeBodyWords(const std::string& html) {
  std::string body = between(html, "<body", "</body>");
  body.erase(0, body.find('>') + 1);  // the body element's attributes
  body = withoutElement(body, "<div title=\"header\">", "</div>");
  body = withoutElement(body, "<div title=\"footer\">", "</div>");
  return words(htmlText(body));
}

// The text of pandoc's JSON, in document order: strings, and a blank for every space, break or
// new block; raw HTML is not text.
std::string pandocText(const std::string& json) {
  static const std::regex token(
      "\\{\"t\":\"Str\",\"c\":\"((?:[^\"\\\\]|\\\\.)*)\"\\}|\\{\"t\":\"(Space|SoftBreak|LineBreak|Para|Plain|Header)\"");
  std::string text;
  for (auto match = std::sregex_iterator(json.begin(), json.end(), token); match != std::sregex_iterator(); ++match) {
    if (!(*match)[1].matched) {
      text += ' ';
      continue;
    }
    const std::string escaped = (*match)[1];
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] != '\\' || i + 1 == escaped.size()) {
        text += escaped[i];
        continue;
      }
      const char next = escaped[++i];
      if (next == 'u') {
        i += 4;  // a character beyond ASCII, or a control: not part of a word
        text += ' ';
      } else {
        text += next == 'n' || next == 't' ? ' ' : next;
      }
    }
  }
  return text;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t found = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++found;
  return found;
}

// A document of our own with every formatting the converter keeps: a centred bold title, styles,
// a soft hyphen, a page break, QL characters, text that Markdown would take for markup, a bold
// right-aligned header with a page number and a centred footer.
std::string formatsFixture() {
  QuillBytes bytes;
  bytes.header = "Morvane report page nnn";
  bytes.footer = "Footer nnn of the report";
  bytes.body =
      "\x0fQuarterly Title\x0f\0"
      "Some \x10underlined\x10 and \x0f" "bold\x0f words, H\x11" "2\x11O and x\x12" "2\x12, co\x1eop.\0"
      "\x0c\0"
      "After the break.\0"
      "*not emphasis* _nor_ `code` <b>tag</b> & [link](x) | ~ \\ end\0"
      "1. not a list\0"
      "# not a heading\0"
      "- not a list either\0"
      "\t\tindented by tabs\0"
      "costs \x60" "5, caf\x83 \x9c\0"
      "H\x0f(2)\x0fO and word\x0f\x10x\x10\x0f end\0"s;
  std::string fixed = layoutFixedPart();
  fixed[4] = 5;   // the first page is page 5
  fixed[14] = 3;  // header right
  fixed[18] = 1;  // header bold
  fixed[19] = 0;  // footer not
  return withTables(bytes, {{0, 0, 80, 1, 1}, {9, 14, 72, 0, 1}}, layoutTable(fixed));
}

// A document of our own for the layout: a hanging indent whose first line goes to stops left of
// its left margin, a table set with tabs, a page break, a justified paragraph, a paragraph at
// column 0, a line break inside a paragraph and italics, a header and a footer with page
// numbers.
std::string layoutFixture() {
  QuillBytes bytes;
  bytes.header = "Layout nnn";
  bytes.footer = "Page nnn";
  bytes.body =
      "=1\t\tSet the stack space for the program being linked, a text that goes on to a second line.\0"
      "one\ttwo\tthree\0"
      "eleven\ttwelve\tthirteen\0"
      "\x0c\0"
      "Quill pads the blanks between the words of a justified paragraph so that each of its lines but "
      "the last ends at the right margin, as the printers of its day did.\0"
      "A paragraph at column zero, which no printer put on the paper's very edge.\0"
      "first line\nsecond \x13italic\x13 line\0"s;
  std::string fixed = layoutFixedPart();
  fixed[14] = 1;  // header left
  return withTables(bytes,
                    {{29, 14, 72, 0, 2}, {9, 9, 72, 0, 1}, {9, 9, 72, 0, 1}, {9, 9, 72, 0, 1}, {9, 9, 72, 2, 1},
                     {0, 0, 80, 0, 1}},
                    layoutTable(fixed, tabTable(1, {9, 19, 29, 39, 49, 59, 69}) + tabTable(2, {19, 24, 29, 34, 39})));
}

// A document of our own for where lines break: each of its first paragraphs puts, on the column
// where its first line ends (72, from 9), a place where a word processor or a browser would break
// otherwise than Quill: a typed hyphen inside a word, "(" before a blank, a blank before ")", a
// slash inside a word, "UTF-8"; then scripts with tabs after them, text that pandoc's Markdown
// would take for math, superscripts, dashes, quotes and lists, and the same at the start of a
// line inside a paragraph.
std::string breaksFixture() {
  const std::string filler = "abcdef abcdef abcdef abcdef abcdef abcdef abcdef abcdef ";  // 56 columns
  QuillBytes bytes;
  bytes.body = filler + "front-end stays whole, so that the hyphen is never at a line's end.\0"s +
               filler + "abcd ( longword after a bracket and a blank at the line's end )\0"s +
               filler + "abcdef ) starts the line: the blank before it breaks\0"s +
               filler + "input/output stays whole, and so does the next word\0"s +
               filler + "abc UTF-8 stays whole too, as Quill kept it\0"s +
               "\x11High normal\x11\tlow\t\x12low normal\x12\tend of the scripts\0"s +
               "Costs $5 and $6: CODE(INKEY$(-1)) : REMark INKEY$ -- a dash --- and ... \"quoted\" it's "
               "x^2^ H~2~O e.g. this, i.e. that, @cite\0"s +
               "first\n: not a definition\n% not a title\na. not a list\n(b) nor this\0"s;
  return withTables(bytes, {{9, 9, 72, 0, 1}, {9, 9, 72, 0, 1}, {9, 9, 72, 0, 1}, {9, 9, 72, 0, 1}, {9, 9, 72, 0, 1},
                            {9, 9, 72, 0, 2}, {9, 9, 72, 0, 1}},
                    layoutTable(layoutFixedPart(), tabTable(1, {9, 19, 29, 39, 49, 59, 69}) +
                                                       tabTable(2, {19, 39, 49, 59, 69})));
}

// A word of a PDF page where pdftotext -bbox finds it, in points from the page's top left.
struct PdfWord {
  std::string text;
  double xMin, yMin, xMax, yMax;
};
using PdfPage = std::vector<PdfWord>;

std::vector<PdfPage> pdfWords(const std::string& pdf, const std::string& scratch) {
  std::vector<PdfPage> pages;
  if (shell("timeout 60 pdftotext -bbox " + inQuotes(pdf) + " " + inQuotes(scratch)) != 0) return pages;
  static const std::regex token(
      "<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
  const std::string html = readFile(scratch);
  for (auto match = std::sregex_iterator(html.begin(), html.end(), token); match != std::sregex_iterator(); ++match) {
    if (!(*match)[1].matched) {
      pages.emplace_back();
      continue;
    }
    std::string text = (*match)[5];
    for (const auto& [reference, character] : {std::pair{"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"},
                                               {"&amp;", "&"}})
      for (std::size_t at = text.find(reference); at != std::string::npos; at = text.find(reference, at + 1))
        text.replace(at, std::string_view(reference).size(), character);
    pages.back().push_back(PdfWord{text, std::stod((*match)[1]), std::stod((*match)[2]), std::stod((*match)[3]),
                                   std::stod((*match)[4])});
  }
  return pages;
}

const PdfWord* findWord(const PdfPage& page, const std::string& text) {
  for (const PdfWord& word : page)
    if (word.text == text) return &word;
  return nullptr;
}

constexpr double kTenMillimetres = 72 * 10 / 25.4;

// typefaces.doc with one byte stuffed into its text: its paragraph table no longer matches.
std::string stuffed(const std::string& document) {
  std::string file = document;
  std::uint32_t textEnd = 0;
  for (int i = 10; i < 14; ++i) textEnd = textEnd << 8 | static_cast<unsigned char>(file[i]);
  file.insert(32, "x");
  file.replace(10, 4, u32be(textEnd + 1));
  return file;
}

const char* const kFormats[] = {"html", "md", "odt", "docx"};

// A line as the pages are compared: its words joined by single blanks, a hyphen no line breaks
// at (U+2011) a hyphen, the marks of where a line may break and may not (U+200B, U+2060) and
// soft hyphens that did not end a line left out.
std::string comparable(std::string_view text) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xE2\x80\x8B") || rest.starts_with("\xE2\x81\xA0")) {
      i += 2;
      continue;
    }
    if (rest.starts_with("\xC2\xAD")) {
      ++i;
      continue;
    }
    if (rest.starts_with(kNonBreakingHyphen)) {
      out += '-';
      i += kNonBreakingHyphen.size() - 1;
      continue;
    }
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += text[i];
  }
  return out;
}

// A printed line: its row of the page and its text (comparable).
struct PrintedLine {
  int row;
  std::string text;
};
using PrintedPages = std::vector<std::vector<PrintedLine>>;

// Our pages as the PDF and the laid-out text have them: the page layout in the fixed-pitch face.
PrintedPages ourPages(const QuillDocument& model, const PageFrame& frame) {
  const FixedPitchMeasure measure(frame.pitch());
  PageLayouter layouter(model, frame, measure);
  PrintedPages pages;
  for (LaidOutPage page; layouter.nextPage(page);) {
    std::vector<PrintedLine>& lines = pages.emplace_back();
    for (const PlacedLine& line : page.lines) {
      std::string text;
      double end = -1;
      for (const PlacedRun& run : line.runs) {
        if (end >= 0 && run.x > end + 0.01) text += ' ';  // a tab's gap
        text += run.text;
        end = run.x + run.width;
      }
      if (!comparable(text).empty()) lines.push_back(PrintedLine{line.row, comparable(text)});
    }
  }
  return pages;
}

// A renderer's page in the rows of our page layout: each word on the row its middle lies in (a
// raised or lowered script too), each row left to right.
std::map<int, std::vector<PdfWord>> rowsOf(const PdfPage& page, const PageFrame& frame) {
  std::map<int, std::vector<PdfWord>> rows;
  for (const PdfWord& word : page)
    rows[static_cast<int>(std::floor(((word.yMin + word.yMax) / 2 - frame.rowY(0)) / frame.lineHeight()))].push_back(word);
  for (auto& [row, words] : rows)
    std::sort(words.begin(), words.end(), [](const PdfWord& a, const PdfWord& b) { return a.xMin < b.xMin; });
  return rows;
}

// A renderer's pages as lines: the words of a row, those that touch (a word drawn in two pieces)
// as one.
PrintedPages renderedPages(const std::vector<PdfPage>& pdf, const PageFrame& frame) {
  PrintedPages pages;
  for (const PdfPage& page : pdf) {
    std::vector<PrintedLine>& lines = pages.emplace_back();
    for (const auto& [row, words] : rowsOf(page, frame)) {
      std::string text;
      for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0 && words[w].xMin - words[w - 1].xMax > frame.pitch() / 2) text += ' ';
        text += words[w].text;
      }
      if (!comparable(text).empty()) lines.push_back(PrintedLine{row, comparable(text)});
    }
  }
  return pages;
}

// The first line of a page's body, below its header.
std::string firstBodyLine(const std::vector<PrintedLine>& lines, const PageFrame& frame) {
  for (const PrintedLine& line : lines)
    if (line.row >= frame.bodyFirstRow()) return line.text;
  return "";
}

const char* const kPrintedFormats[] = {"odt", "docx", "html"};

// A need of a test that is not met skips it (or fails it, when the reader could not read the
// documents), and the test ends there: GTEST_SKIP in a helper ends only the helper.
#define NEED(helper)                               \
  do {                                             \
    helper;                                        \
    if (IsSkipped() || HasFatalFailure()) return;  \
  } while (false)

class FormatReaders : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    const std::string in = folder_->file("in");
    fs::create_directories(pathFromUtf8(in));
    writeFile(in + "/formats_doc", formatsFixture());
    documents_.push_back("formats");
    // No header, no footer, no paragraph: each format's smallest document must still open.
    writeFile(in + "/empty_doc", withTables(quillBody("")));
    documents_.push_back("empty");
    writeFile(in + "/layout_doc", layoutFixture());
    documents_.push_back("layout");
    writeFile(in + "/breaks_doc", breaksFixture());
    documents_.push_back("breaks");
    for (const char* name : {"amuse.doc", "typefaces.doc", "libC68.doc", "DEMOS2.DOC"}) {
      const std::optional<std::string> file = corpusFile(name);
      if (!file) continue;
      const std::string base = std::string(name).substr(0, std::string(name).find('.'));
      fs::copy_file(pathFromUtf8(*file), pathFromUtf8(in + "/" + base + "_doc"));
      documents_.push_back(base);
      if (base == "typefaces") {
        writeFile(in + "/stuffed_doc", stuffed(readFile(*file)));
        documents_.push_back("stuffed");
      }
    }
    // The converter is started directly, its arguments a list; the readers through a shell.
    std::vector<std::string> all;
    for (const std::string& document : documents_) all.push_back(in + "/" + document + "_doc");
    fs::create_directories(pathFromUtf8(folder_->file("letter")));
    for (const char* format : kFormats) {
      const std::string out = folder_->file(format);
      fs::create_directories(pathFromUtf8(out));
      std::vector<std::string> arguments{"--to", format, "-o", out};
      arguments.insert(arguments.end(), all.begin(), all.end());
      const process::Result converted = process::run(PLAINTEX_CONVERT, arguments);
      writeFile(folder_->file(std::string(format) + ".err"), converted.err);
      convertStatus_[format] = converted.status;
    }
    letterStatus_ = 0;
    for (const char* format : {"odt", "docx"}) {
      const process::Result converted = process::run(
          PLAINTEX_CONVERT, {"--paper", "letter", "--to", format, "-o", folder_->file("letter"), in + "/formats_doc"});
      if (converted.status != 0) letterStatus_ = converted.status;
    }
    if (haveProgram("soffice")) convertWithLibreOffice();
    if (haveProgram("pandoc")) readWithPandoc();
    if (haveProgram("chromium")) printWithChromium();
  }

  // Every html printed by one start of Chromium headless, as a browser's print does it.
  static void printWithChromium() {
    const std::string out = folder_->file("chromium");
    fs::create_directories(pathFromUtf8(out));
    std::string pages;
    for (const std::string& document : documents_)
      pages += " " + inQuotes("file://" + folder_->file("html") + "/" + document + ".html") + " " +
               inQuotes(out + "/" + document + ".pdf");
    chromiumStatus_ = shell("timeout 180 /usr/bin/python3 " + inQuotes(PRINT_HTML_PAGES) + " " +
                            inQuotes(folder_->file("chromium-profile")) + pages + " >" +
                            inQuotes(folder_->file("chromium.log")) + " 2>&1");
  }

  static void TearDownTestSuite() {
    if (std::getenv("PLAINTEX_KEEP_READER_FILES")) {
      std::printf("the readers' files are kept in %s\n", folder_.release()->name().c_str());  // to look at them
      return;
    }
    folder_.reset();
  }

  // Every odt and docx to HTML in one start of LibreOffice, each under a name that tells where it
  // came from (amuse-odt.html).
  static void convertWithLibreOffice() {
    const std::string in = folder_->file("office-in"), out = folder_->file("office");
    fs::create_directories(pathFromUtf8(in));
    std::string files;
    for (const std::string& document : documents_)
      for (const char* format : {"odt", "docx"}) {
        const std::string target = in + "/" + document + "-" + format + "." + format;
        std::error_code error;
        fs::copy_file(pathFromUtf8(folder_->file(format) + "/" + document + "." + format), pathFromUtf8(target), error);
        files += " " + inQuotes(target);
      }
    for (const char* format : {"odt", "docx"}) {
      const std::string target = in + "/letter-" + format + "." + format;
      std::error_code error;
      fs::copy_file(pathFromUtf8(folder_->file("letter") + "/formats." + format), pathFromUtf8(target), error);
      files += " " + inQuotes(target);
    }
    const std::string profile = "file://" + folder_->file("office-profile");
    officeStatus_ = shell("timeout 180 soffice -env:UserInstallation=" + inQuotes(profile) +
                          " --headless --norestore --convert-to html --outdir " + inQuotes(out) + files + " >" +
                          inQuotes(folder_->file("office.log")) + " 2>&1");
    // Printed, for what only pages show: the page numbers the fields become, where pages break.
    std::string printed;
    for (const std::string& document : documents_)
      for (const char* format : {"odt", "docx"}) printed += " " + inQuotes(in + "/" + document + "-" + format + "." + format);
    if (officeStatus_ == 0)
      officeStatus_ = shell("timeout 180 soffice -env:UserInstallation=" + inQuotes(profile) +
                            " --headless --norestore --convert-to pdf --outdir " + inQuotes(out) + printed + " >>" +
                            inQuotes(folder_->file("office.log")) + " 2>&1");
    for (const std::string& document : documents_)
      for (const char* format : {"odt", "docx"}) {
        const std::string pdf = out + "/" + document + "-" + format + ".pdf";
        if (fileExists(pdf)) shell("timeout 60 pdftotext -layout " + inQuotes(pdf) + " " + inQuotes(pdf + ".txt"));
      }
  }

  static void readWithPandoc() {
    const std::string out = folder_->file("pandoc");
    fs::create_directories(pathFromUtf8(out));
    // The Markdown as text by both of pandoc's readers: all the files in one run of each, every
    // one after a paragraph of its own that names it (pandoc reads the files as one text).
    std::string markdown;
    for (const std::string& document : documents_) {
      const std::string name = out + "/" + document + "-name.md";
      writeFile(name, kDocumentMark + document + "\n\n");
      markdown += " " + inQuotes(name) + " " + inQuotes(folder_->file("md") + "/" + document + ".md");
    }
    for (const char* reader : {"markdown", "commonmark"})
      pandocStatus_[reader] = shell(std::string("timeout 60 pandoc -f ") + reader + " -t plain --wrap=none" + markdown +
                                    " -o " + inQuotes(out + "/" + reader + ".txt"));
    for (const std::string& document : documents_)
      for (const auto& [format, reader] : {std::pair{"docx", "docx"}, {"odt", "odt"}, {"md", "commonmark"}}) {
        const std::string json = out + "/" + document + "-" + format + ".json";
        pandocStatus_[document + "-" + format] =
            shell(std::string("timeout 60 pandoc -f ") + reader + " -t json " +
                  inQuotes(folder_->file(format) + "/" + document + "." + format) + " -o " + inQuotes(json));
      }
  }

  static bool haveDocument(const std::string& document) {
    return std::find(documents_.begin(), documents_.end(), document) != documents_.end();
  }
  static std::string office(const std::string& document, const char* format) {
    return readFile(folder_->file("office") + "/" + document + "-" + format + ".html");
  }
  // The printed pages' text, page by page.
  static std::vector<std::string> printedPages(const std::string& document, const char* format) {
    const std::string text = readFile(folder_->file("office") + "/" + document + "-" + format + ".pdf.txt");
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t end = text.find('\f'); end != std::string::npos; start = end + 1, end = text.find('\f', start))
      pages.push_back(text.substr(start, end - start));
    return pages;
  }
  // Where LibreOffice printed the words of each page.
  static std::vector<PdfPage> printedWords(const std::string& document, const char* format) {
    const std::string pdf = folder_->file("office") + "/" + document + "-" + format + ".pdf";
    return pdfWords(pdf, pdf + ".bbox");
  }
  // The text pandoc's reader made of the document's Markdown.
  static std::string pandocPlain(const std::string& document, const char* reader) {
    const std::string all = readFile(folder_->file("pandoc") + "/" + reader + ".txt");
    return between(all, kDocumentMark + document + "\n", kDocumentMark);
  }
  static inline const std::string kDocumentMark = "DOCUMENT:";
  static std::string pandoc(const std::string& document, const char* format) {
    return readFile(folder_->file("pandoc") + "/" + document + "-" + format + ".json");
  }
  static std::string written(const std::string& document, const char* format) {
    return readFile(folder_->file(format) + "/" + document + "." + format);
  }
  static std::string quillFile(const std::string& document) { return folder_->file("in") + "/" + document + "_doc"; }

  void SetUp() override {
    for (const char* format : kFormats) ASSERT_EQ(convertStatus_[format], 0) << readFile(folder_->file(std::string(format) + ".err"));
  }
  void needLibreOffice() {
    if (!haveProgram("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed; script/test installs it";
    ASSERT_EQ(officeStatus_, 0) << readFile(folder_->file("office.log"));
  }
  void needPandoc() {
    if (!haveProgram("pandoc")) GTEST_SKIP() << "pandoc is not installed; script/test installs it";
  }
  void needChromium() {
    if (!haveProgram("chromium")) GTEST_SKIP() << "Chromium is not installed; script/test installs it";
    ASSERT_EQ(chromiumStatus_, 0) << readFile(folder_->file("chromium.log"));
  }
  // Every printed format's renderer there, and pdftotext to read what they printed.
  void needPrinters() {
    NEED(needLibreOffice());
    NEED(needChromium());
    if (!haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  }
  // The renderer's pages of a document in a printed format: LibreOffice's of the odt and the
  // docx, Chromium's of the html.
  static std::vector<PdfPage> renderedWords(const std::string& document, const std::string& format) {
    const std::string pdf = format == "html" ? folder_->file("chromium") + "/" + document + ".pdf"
                                             : folder_->file("office") + "/" + document + "-" + format + ".pdf";
    return pdfWords(pdf, pdf + ".bbox");
  }

  // The documents LibreOffice prints: ours (a column-0 paragraph), the layout fixture, and of the
  // real ones a manual and a document of 123 columns.
  static inline const std::string kPrinted[] = {"formats", "layout", "libC68", "amuse"};

  static std::unique_ptr<TempDir> folder_;
  static std::vector<std::string> documents_;
  static std::map<std::string, int> convertStatus_, pandocStatus_;
  static int officeStatus_, letterStatus_;
  static inline int chromiumStatus_ = -1;
};

std::unique_ptr<TempDir> FormatReaders::folder_;
std::vector<std::string> FormatReaders::documents_;
std::map<std::string, int> FormatReaders::convertStatus_, FormatReaders::pandocStatus_;
int FormatReaders::officeStatus_ = -1, FormatReaders::letterStatus_ = -1;

TEST_F(FormatReaders, LibreOfficeReadsTheWordsOfEveryParagraphInOrder) {
  NEED(needLibreOffice());
  for (const std::string& document : documents_)
    for (const char* format : {"odt", "docx"}) {
      SCOPED_TRACE(document + "." + format);
      const std::string html = office(document, format);
      ASSERT_FALSE(html.empty()) << "LibreOffice wrote nothing";
      EXPECT_EQ(libreOfficeBodyWords(html), plainWords(quillFile(document)));
    }
}

TEST_F(FormatReaders, PandocReadsTheWordsOfEveryParagraphInOrder) {
  NEED(needPandoc());
  for (const std::string& document : documents_) {
    const QuillDocument model = ReadQuillDocument(quillFile(document)).Document;
    for (const char* format : {"docx", "odt", "md"}) {
      SCOPED_TRACE(document + "." + format);
      ASSERT_EQ(pandocStatus_[document + "-" + format], 0);
      Words expected = plainWords(quillFile(document));
      // Markdown has the header and the footer as paragraphs of their own, "nnn" the first page.
      if (std::string(format) == "md") {
        if (model.Header.shown()) {
          const Words header = words(plainText(withPageNumber(model.Header.Runs, model.Layout.FirstPageNumber)));
          expected.insert(expected.begin(), header.begin(), header.end());
        }
        if (model.Footer.shown()) {
          const Words footer = words(plainText(withPageNumber(model.Footer.Runs, model.Layout.FirstPageNumber)));
          expected.insert(expected.end(), footer.begin(), footer.end());
        }
      }
      EXPECT_EQ(words(pandocText(pandoc(document, format))), expected);
    }
  }
}

TEST_F(FormatReaders, HtmlHoldsTheWordsOfEveryParagraphAndPassesAStrictHtml5Parse) {
  for (const std::string& document : documents_) {
    SCOPED_TRACE(document);
    const std::string html = written(document, "html");
    EXPECT_EQ(words(htmlText(between(html, "<main>", "</main>"))), plainWords(quillFile(document)));
  }
  if (!havePython()) GTEST_SKIP() << "html5lib for /usr/bin/python3 (python3-html5lib) is not installed";
  std::string files;
  for (const std::string& document : documents_) files += " " + inQuotes(folder_->file("html") + "/" + document + ".html");
  const std::string log = folder_->file("html5lib.log");
  const int status = shell(
      "timeout 60 /usr/bin/python3 -c 'import sys, html5lib\n"
      "for name in sys.argv[1:]:\n"
      "    html5lib.HTMLParser(strict=True).parse(open(name, \"rb\"))\n' " +
      files + " >" + inQuotes(log) + " 2>&1");
  EXPECT_EQ(status, 0) << readFile(log);
}

TEST_F(FormatReaders, BoldAndUnderlinedRunsWhereTheDocumentHasThem) {
  NEED(needLibreOffice());
  NEED(needPandoc());
  if (!haveDocument("typefaces") || !haveDocument("libC68")) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    const std::string typefaces = office("typefaces", format);
    EXPECT_NE(typefaces.find("<b>Bold</b>"), std::string::npos);
    EXPECT_NE(typefaces.find("<u>Normal</u>"), std::string::npos);
    EXPECT_NE(typefaces.find("<sup>High normal"), std::string::npos);
    EXPECT_NE(typefaces.find("<sub>low normal</sub>"), std::string::npos);
    const std::string libc = office("libC68", format);
    EXPECT_TRUE(libc.find("<u><b>INTRODUCTION</b></u>") != std::string::npos ||
                libc.find("<b><u>INTRODUCTION</u></b>") != std::string::npos);
  }
  const std::string typefacesDocx = pandoc("typefaces", "docx");
  EXPECT_NE(typefacesDocx.find("{\"t\":\"Strong\",\"c\":[{\"t\":\"Str\",\"c\":\"Bold\"}]}"), std::string::npos);
  EXPECT_NE(typefacesDocx.find("{\"t\":\"Underline\",\"c\":[{\"t\":\"Str\",\"c\":\"Normal\"}]}"), std::string::npos);
  EXPECT_NE(pandoc("libC68", "docx").find("{\"t\":\"Strong\",\"c\":[{\"t\":\"Underline\",\"c\":[{\"t\":\"Str\",\"c\":\"INTRODUCTION\"}]}]}"),
            std::string::npos);
  const std::string typefacesMd = pandoc("typefaces", "md");
  EXPECT_NE(typefacesMd.find("{\"t\":\"Strong\",\"c\":[{\"t\":\"Str\",\"c\":\"Bold\"}]}"), std::string::npos);
  EXPECT_NE(typefacesMd.find("{\"t\":\"RawInline\",\"c\":[\"html\",\"<u>\"]},{\"t\":\"Str\",\"c\":\"Normal\"}"), std::string::npos);
  EXPECT_NE(written("typefaces", "html").find("<b>Bold</b>"), std::string::npos);
}

TEST_F(FormatReaders, PageBreaksAreTheFormatsPageBreaks) {
  NEED(needLibreOffice());
  NEED(needPandoc());
  // libC68.doc starts six pages (seven page-break bytes, two in one paragraph); ours one.
  std::vector<std::pair<std::string, std::size_t>> expected = {{"formats", 1}};
  if (haveDocument("libC68")) expected.emplace_back("libC68", 6);
  for (const auto& [document, breaks] : expected) {
    SCOPED_TRACE(document);
    EXPECT_EQ(count(office(document, "odt"), "page-break-before: always"), breaks);
    EXPECT_EQ(count(office(document, "docx"), "page-break-before: always"), breaks);
    EXPECT_EQ(count(written(document, "html"), " page-break\""), breaks);
    EXPECT_EQ(count(pandoc(document, "md"), "break-before: page"), breaks);
  }
}

TEST_F(FormatReaders, HeaderAndFooterWithAPageNumberField) {
  NEED(needLibreOffice());
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    const std::string html = office("formats", format);
    const std::string header = between(html, "<div title=\"header\">", "</div>");
    const std::string footer = between(html, "<div title=\"footer\">", "</div>");
    EXPECT_NE(header.find("align=\"right\""), std::string::npos) << header;
    EXPECT_NE(header.find("<b>"), std::string::npos) << header;
    EXPECT_NE(header.find("Morvane report page"), std::string::npos) << header;
    EXPECT_NE(header.find("<sdfield type=PAGE"), std::string::npos) << header;
    EXPECT_EQ(header.find("nnn"), std::string::npos) << header;
    EXPECT_NE(footer.find("align=\"center\""), std::string::npos) << footer;
    EXPECT_EQ(footer.find("<b>"), std::string::npos) << footer;
    EXPECT_NE(footer.find("<sdfield type=PAGE"), std::string::npos) << footer;
    if (haveDocument("libC68")) {
      const std::string libc = office("libC68", format);
      EXPECT_NE(between(libc, "<div title=\"header\">", "</div>").find("C68 COMPILATION SYSTEM"), std::string::npos);
      const std::string libcFooter = between(libc, "<div title=\"footer\">", "</div>");
      EXPECT_NE(libcFooter.find("LIBC68_DOC"), std::string::npos);
      EXPECT_NE(libcFooter.find("<sdfield type=PAGE"), std::string::npos);
    }
  }
  // "nnn" is in no file: a web page shows its header and footer with the first page's number (5
  // here), never a label without it, and gives the printed pages their own; Markdown has no pages
  // and shows the first page's number too.
  for (const char* format : kFormats)
    for (const std::string& document : documents_) EXPECT_EQ(written(document, format).find("nnn"), std::string::npos);
  const std::string html = written("formats", "html");
  EXPECT_NE(between(html, "<header", "</header>").find("Morvane report page 5</b>"), std::string::npos);
  EXPECT_NE(between(html, "<footer", "</footer>").find("Footer 5 of the report"), std::string::npos);
  EXPECT_NE(between(html, "<title>", "</title>").find("Morvane report page"), std::string::npos);
  EXPECT_NE(html.find("@top-right { content: \"Morvane report page \" counter(page) \"\";"), std::string::npos);
  EXPECT_NE(html.find("@bottom-center { content: \"Footer \" counter(page) \" of the report\";"), std::string::npos);
  // Without a header, the file's name is the title.
  EXPECT_NE(written("empty", "html").find("<title>empty_doc</title>"), std::string::npos);
  const std::string md = written("formats", "md");
  EXPECT_EQ(md.rfind("**Morvane report page 5**\n\n* * *\n\n", 0), 0u) << md;
  EXPECT_NE(md.find("* * *\n\nFooter 5 of the report\n\n"), std::string::npos) << md;
}

TEST_F(FormatReaders, PrintedPagesNumberedFromTheFirstPageNumberAndBrokenBeforeEachSection) {
  NEED(needLibreOffice());
  if (!haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    // Ours: its first page is page 5, and its page break makes a second.
    const std::vector<std::string> pages = printedPages("formats", format);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("Morvane report page 5"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("Footer 5 of the report"), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("Morvane report page 6"), std::string::npos) << pages[1];
    EXPECT_NE(pages[1].find("After the break."), std::string::npos) << pages[1];
    EXPECT_EQ(pages[0].find("After the break."), std::string::npos) << pages[0];
    if (!haveDocument("libC68")) continue;
    // libC68.doc: every page's footer has its number, and each section that starts a page is
    // the first text under the page's header.
    const std::vector<std::string> libc = printedPages("libC68", format);
    ASSERT_GE(libc.size(), 7u);
    for (std::size_t i = 0; i < libc.size(); ++i)
      EXPECT_NE(libc[i].find("Page: " + std::to_string(i + 1)), std::string::npos) << "page " << i + 1;
    const QuillDocument model = ReadQuillDocument(quillFile("libC68")).Document;
    const Words header = words(plainText(model.Header.Runs));
    for (const Paragraph& paragraph : model.Paragraphs) {
      if (!paragraph.PageBreakBefore) continue;
      const std::string title = words(plainText(paragraph.Runs)).at(0);
      const auto page = std::find_if(libc.begin(), libc.end(), [&](const std::string& text) {
        Words before = words(text.substr(0, text.find(title)));
        return text.find(title) != std::string::npos && before == header;
      });
      EXPECT_NE(page, libc.end()) << title << " does not open a page";
    }
  }
}

TEST_F(FormatReaders, CentredParagraphIsCentred) {
  NEED(needLibreOffice());
  std::vector<std::pair<std::string, std::string>> titles = {{"formats", "Quarterly Title"}};
  if (haveDocument("DEMOS2")) titles.emplace_back("DEMOS2", "DJTOOLKIT");
  for (const auto& [document, title] : titles)
    for (const char* format : {"odt", "docx"}) {
      SCOPED_TRACE(document + "." + format);
      const std::string html = withoutElement(office(document, format), "<div title=\"header\">", "</div>");
      const std::string first = between(html, "<p", "</p>");
      EXPECT_NE(first.find("align=\"center\""), std::string::npos) << first;
      EXPECT_NE(first.find(title), std::string::npos) << first;
    }
  EXPECT_NE(written("formats", "html").find("text-align: center"), std::string::npos);
}

TEST_F(FormatReaders, QlCharactersOfAmuse) {
  NEED(needLibreOffice());
  NEED(needPandoc());
  if (!haveDocument("amuse")) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    EXPECT_NE(office("amuse", format).find("notoriété de <b>Gérard LAUZIER</b>"), std::string::npos);
    EXPECT_NE(pandoc("amuse", format).find("\"notoriété\""), std::string::npos);
  }
  EXPECT_NE(written("amuse", "html").find("La notoriété de <b>Gérard LAUZIER</b>"), std::string::npos);
  EXPECT_NE(written("amuse", "md").find("La notoriété de **Gérard LAUZIER**"), std::string::npos);
  EXPECT_NE(pandoc("formats", "md").find("\"£5,\""), std::string::npos);
  EXPECT_NE(pandoc("formats", "docx").find("\"café\""), std::string::npos);
}

TEST_F(FormatReaders, MarkdownMarkupInTheTextStaysText) {
  NEED(needPandoc());
  const std::string json = pandoc("formats", "md");
  for (const char* element : {"\"Emph\"", "\"Code\"", "\"Link\"", "\"Header\"", "\"BulletList\"", "\"OrderedList\"",
                              "\"CodeBlock\"", "\"BlockQuote\""})
    EXPECT_EQ(json.find(element), std::string::npos) << element << " in " << json;
  EXPECT_EQ(count(json, "\"Strong\""), 3u);  // the header, the title and "bold"
  // Bold between a letter and a punctuation mark, where ** would stay text: inline HTML.
  const std::string md = written("formats", "md");
  EXPECT_NE(md.find("H<b>(2)</b>O and word<b><u>x</u></b> end"), std::string::npos) << md;
  EXPECT_NE(json.find("{\"t\":\"RawInline\",\"c\":[\"html\",\"<b>\"]},{\"t\":\"Str\",\"c\":\"(2)\"}"), std::string::npos);
  EXPECT_NE(json.find("{\"t\":\"Str\",\"c\":\"*not\"}"), std::string::npos);
  EXPECT_NE(json.find("{\"t\":\"Str\",\"c\":\"<b>tag</b>\"}"), std::string::npos);
  // A soft hyphen is dropped in Markdown; in the other formats it is U+00AD.
  EXPECT_NE(json.find("\"coop.\""), std::string::npos);
  EXPECT_NE(pandoc("formats", "docx").find("\"co\xc2\xadop.\""), std::string::npos);
  EXPECT_NE(written("formats", "html").find("co\xc2\xadop."), std::string::npos);
}

TEST_F(FormatReaders, DamagedParagraphTableWarnsOnceAndBothReadersOpenTheDocument) {
  if (!haveDocument("stuffed")) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
  const std::string warning = "plaintex-convert: " + quillFile("stuffed") + ": warning: " +
                              warningText(QuillWarning::ParagraphTable) + "\n";
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    const std::string messages = readFile(folder_->file(std::string(format) + ".err"));
    EXPECT_EQ(count(messages, warning), 1u) << messages;
    EXPECT_EQ(count(messages, "warning"), 1u) << messages;
  }
  NEED(needLibreOffice());
  NEED(needPandoc());
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(libreOfficeBodyWords(office("stuffed", format)), plainWords(quillFile("stuffed")));
    EXPECT_EQ(pandocStatus_["stuffed-" + std::string(format)], 0);
  }
}

TEST_F(FormatReaders, LetterPaperIsUsLetter) {
  NEED(needLibreOffice());
  ASSERT_EQ(letterStatus_, 0);
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    EXPECT_NE(office("letter", format).find("size: 8.5in 11in"), std::string::npos);
    EXPECT_NE(office("formats", format).find("size: 8.27in 11.69in"), std::string::npos);
  }
}

// One ctest runs all of these: when a case was skipped (a reader or the corpus missing) and none
// failed, the last line says so, and ctest shows the whole as skipped (SKIP_REGULAR_EXPRESSION),
// not as passed. A failure is never hidden by it: the line is left out then.
class SkipsForCtest : public testing::Environment {
 public:
  void TearDown() override {
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    if (tests.failed_test_count() == 0 && tests.skipped_test_count() > 0)
      std::printf("FormatReaders: %d of %d cases skipped, for a reader or the corpus that is missing\n",
                  tests.skipped_test_count(), tests.total_test_count());
  }
};
const testing::Environment* const kSkipsForCtest = testing::AddGlobalTestEnvironment(new SkipsForCtest);
// LibreOffice prints the odt and the docx with every word at least 10 mm from the paper's edges,
// a paragraph at column 0 and a document of 123 columns too, in the fixed-pitch face.
TEST_F(FormatReaders, PrintedPagesKeepEveryWordOffTheEdgesInAFixedPitchFace) {
  NEED(needLibreOffice());
  if (!haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  for (const std::string& document : kPrinted) {
    if (!haveDocument(document)) continue;
    for (const char* format : {"odt", "docx"}) {
      SCOPED_TRACE(document + "." + format);
      const std::string pdf = folder_->file("office") + "/" + document + "-" + format + ".pdf";
      const double width = 595.276, height = 841.89;  // A4
      const std::vector<PdfPage> pages = printedWords(document, format);
      ASSERT_FALSE(pages.empty());
      for (const PdfPage& page : pages)
        for (const PdfWord& word : page) {
          EXPECT_GE(word.xMin, kTenMillimetres) << word.text;
          EXPECT_LE(word.xMax, width - kTenMillimetres) << word.text;
          EXPECT_GE(word.yMin, kTenMillimetres) << word.text;
          EXPECT_LE(word.yMax, height - kTenMillimetres) << word.text;
        }
      const std::string fonts = folder_->file("fonts.txt");
      ASSERT_EQ(shell("pdffonts " + inQuotes(pdf) + " >" + inQuotes(fonts)), 0);
      std::istringstream lines(readFile(fonts));
      std::string line;
      std::getline(lines, line);
      std::getline(lines, line);
      int faces = 0;
      for (; std::getline(lines, line); ++faces) EXPECT_NE(line.find("LiberationMono"), std::string::npos) << line;
      EXPECT_GT(faces, 0);
    }
  }
}

// The odt and the docx of a document put each word at one place across the page.
TEST_F(FormatReaders, OdtAndDocxPutTheWordsOfEachLineAtTheSamePlaces) {
  NEED(needLibreOffice());
  if (!haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  for (const std::string& document : {"layout"s, "libC68"s}) {
    if (!haveDocument(document)) continue;
    SCOPED_TRACE(document);
    const std::vector<PdfPage> odt = printedWords(document, "odt"), docx = printedWords(document, "docx");
    ASSERT_EQ(odt.size(), docx.size());
    for (std::size_t p = 0; p < odt.size(); ++p) {
      ASSERT_EQ(odt[p].size(), docx[p].size()) << "page " << p + 1;
      for (std::size_t w = 0; w < odt[p].size(); ++w) {
        EXPECT_EQ(odt[p][w].text, docx[p][w].text);
        EXPECT_NEAR(odt[p][w].xMin, docx[p][w].xMin, 3) << odt[p][w].text << " on page " << p + 1;
        EXPECT_NEAR(odt[p][w].yMin, docx[p][w].yMin, 3) << odt[p][w].text << " on page " << p + 1;
      }
    }
  }
}

// A hanging indent's first line: its text goes to the stops left of the left margin, as Quill
// printed it; a table set with tabs has its columns one above the other.
TEST_F(FormatReaders, TabsGoToTheStopsOfTheLayoutInEveryPrintedFormat) {
  NEED(needLibreOffice());
  if (!haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const QuillDocument model = ReadQuillDocument(quillFile("layout")).Document;
  const PageFrame frame(Paper::A4, model);
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    const std::vector<PdfPage> pages = printedWords("layout", format);
    ASSERT_EQ(pages.size(), 2u);
    const PdfPage& first = pages[0];
    for (const auto& [word, column] : {std::pair{"=1", 14}, {"Set", 24}, {"two", 19}, {"twelve", 19}, {"three", 29},
                                       {"thirteen", 29}}) {
      const PdfWord* found = findWord(first, word);
      ASSERT_NE(found, nullptr) << word;
      EXPECT_NEAR(found->xMin, frame.columnX(column), 1.5) << word;
    }
    EXPECT_NEAR(findWord(pages[1], "A")->xMin, frame.columnX(0), 1.5) << "the paragraph at column 0";
    EXPECT_GE(frame.columnX(0), kTenMillimetres);
  }
}

// Chromium prints the html with each page's number in its footer and the tab columns in place.
TEST_F(FormatReaders, ABrowserPrintsEachPageWithItsNumberAndTheTabColumns) {
  if (!haveProgram("chromium")) GTEST_SKIP() << "Chromium is not installed; script/test installs it";
  if (!haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  ASSERT_EQ(chromiumStatus_, 0) << readFile(folder_->file("chromium.log"));
  const std::string pdf = folder_->file("chromium") + "/layout.pdf";
  const std::vector<PdfPage> pages = pdfWords(pdf, pdf + ".bbox");
  ASSERT_EQ(pages.size(), 2u);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p + 1);
    const std::string number = std::to_string(p + 1);
    std::vector<std::string> texts;
    for (const PdfWord& word : pages[p]) texts.push_back(word.text);
    const auto page = std::find(texts.begin(), texts.end(), "Page");
    ASSERT_NE(page, texts.end());
    ASSERT_NE(page + 1, texts.end());
    EXPECT_EQ(*(page + 1), number) << "the footer's page number";
    const auto layout = std::find(texts.begin(), texts.end(), "Layout");
    ASSERT_NE(layout, texts.end());
    EXPECT_EQ(*(layout + 1), number) << "the header's page number";
  }
  const PdfWord *two = findWord(pages[0], "two"), *twelve = findWord(pages[0], "twelve");
  const PdfWord *three = findWord(pages[0], "three"), *thirteen = findWord(pages[0], "thirteen");
  ASSERT_TRUE(two && twelve && three && thirteen);
  EXPECT_NEAR(two->xMin, twelve->xMin, 1);
  EXPECT_NEAR(three->xMin, thirteen->xMin, 1);
  EXPECT_GT(three->xMin, twelve->xMax);
  // The header and footer in the body's face too: the page's margins do not take the body's.
  const std::string fonts = folder_->file("chromium-fonts.txt");
  ASSERT_EQ(shell("pdffonts " + inQuotes(pdf) + " >" + inQuotes(fonts)), 0);
  std::istringstream lines(readFile(fonts));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) EXPECT_NE(line.find("LiberationMono"), std::string::npos) << line;
}

// A line break inside a paragraph is each format's own, and so is italic.
TEST_F(FormatReaders, LineBreaksInsideAParagraphAndItalicsInEveryFormat) {
  EXPECT_NE(written("layout", "html").find("first line<br>second <i>italic</i> line"), std::string::npos);
  EXPECT_NE(written("layout", "md").find("first line\\\nsecond <i>italic</i> line\n\n"), std::string::npos);
  NEED(needPandoc());
  for (const char* format : {"odt", "docx", "md"}) {
    SCOPED_TRACE(format);
    const std::string json = pandoc("layout", format);
    EXPECT_NE(json.find("{\"t\":\"Str\",\"c\":\"line\"},{\"t\":\"LineBreak\"},{\"t\":\"Str\",\"c\":\"second\"}"),
              std::string::npos);
    if (std::string(format) != "md") {
      EXPECT_NE(json.find("{\"t\":\"Emph\",\"c\":[{\"t\":\"Str\",\"c\":\"italic\"}]}"), std::string::npos);
    }
  }
  NEED(needLibreOffice());
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    const std::string html = office("layout", format);
    EXPECT_NE(html.find("<i>italic</i>"), std::string::npos);
    EXPECT_NE(html.find("first line<br/>"), std::string::npos);
  }
}

// LibreOffice (odt, docx) and Chromium (html) print every document on our pages: as many, each
// starting with the same line, and at least 98 % of their lines ours.
TEST_F(FormatReaders, EveryRendererPrintsOurPagesLineForLine) {
  NEED(needPrinters());
  for (const std::string& document : documents_) {
    const QuillDocument model = ReadQuillDocument(quillFile(document)).Document;
    const PageFrame frame(Paper::A4, model);
    const PrintedPages ours = ourPages(model, frame);
    for (const char* format : kPrintedFormats) {
      SCOPED_TRACE(document + "." + format);
      const PrintedPages theirs = renderedPages(renderedWords(document, format), frame);
      ASSERT_EQ(theirs.size(), ours.size());
      std::size_t lines = 0, same = 0;
      for (std::size_t p = 0; p < ours.size(); ++p) {
        EXPECT_EQ(firstBodyLine(theirs[p], frame), firstBodyLine(ours[p], frame)) << "page " << p + 1;
        std::multiset<std::string> left;
        for (const PrintedLine& line : ours[p]) left.insert(line.text);
        for (const PrintedLine& line : theirs[p]) {
          ++lines;
          const auto found = left.find(line.text);
          if (found == left.end()) continue;
          ++same;
          left.erase(found);
        }
      }
      EXPECT_GE(same * 100, lines * 98) << same << " of " << lines << " lines are ours";
    }
  }
}

// The text after each tab stands where our pages put it, within 2 pt, on every line that has one,
// in every printed format; after scripts too (their characters are as wide as the others).
TEST_F(FormatReaders, TabColumnsOfEveryPrintedFormatAreOurs) {
  NEED(needPrinters());
  std::map<std::string, std::size_t> checked;
  for (const std::string& document : documents_) {
    const QuillDocument model = ReadQuillDocument(quillFile(document)).Document;
    const PageFrame frame(Paper::A4, model);
    const FixedPitchMeasure measure(frame.pitch());
    for (const char* format : kPrintedFormats) {
      SCOPED_TRACE(document + "." + format);
      const std::vector<PdfPage> theirs = renderedWords(document, format);
      PageLayouter layouter(model, frame, measure);
      std::size_t p = 0;
      for (LaidOutPage page; layouter.nextPage(page); ++p) {
        ASSERT_LT(p, theirs.size());
        std::map<int, std::vector<PdfWord>> rows = rowsOf(theirs[p], frame);
        for (const PlacedLine& line : page.lines)
          for (std::size_t r = 1; r < line.runs.size(); ++r) {
            const PlacedRun &before = line.runs[r - 1], &run = line.runs[r];
            // A tab's gap: the run starts beyond the end of the one before it.
            if (run.x <= before.x + before.width + 0.01 || run.text.empty() || run.text[0] == ' ') continue;
            const std::string word = comparable(run.text.substr(0, run.text.find(' '))).substr(0, 3);
            const PdfWord* nearest = nullptr;
            for (const PdfWord& candidate : rows[line.row])
              if (comparable(candidate.text).starts_with(word) &&
                  (!nearest || std::abs(candidate.xMin - run.x) < std::abs(nearest->xMin - run.x)))
                nearest = &candidate;
            ASSERT_NE(nearest, nullptr) << run.text << " on page " << p + 1 << ", row " << line.row;
            EXPECT_NEAR(nearest->xMin, run.x, 2) << run.text << " on page " << p + 1 << ", row " << line.row;
            ++checked[document];
          }
      }
    }
  }
  EXPECT_GT(checked["layout"], 0u);
  EXPECT_GT(checked["breaks"], 0u);
  if (haveDocument("typefaces")) {
    EXPECT_GT(checked["typefaces"], 0u);
  }
}

// typefaces.doc: its columns 14, 29 and 49 (normal, high, low, after tabs and scripts) hold on our
// pages and in every printed format.
TEST_F(FormatReaders, TheTypefacesColumnsHoldInEveryFormat) {
  if (!haveDocument("typefaces")) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
  NEED(needPrinters());
  const QuillDocument model = ReadQuillDocument(quillFile("typefaces")).Document;
  const PageFrame frame(Paper::A4, model);
  const std::pair<const char*, int> columns[] = {{"Normal", 14}, {"Bold", 14}, {"High", 29}, {"high", 29}, {"low", 49}};
  // Ours: where the layout puts the runs that start so.
  std::size_t found = 0;
  for (const LaidOutPage& page : layOutPages(model, frame, FixedPitchMeasure(frame.pitch())))
    for (const PlacedLine& line : page.lines)
      for (const PlacedRun& run : line.runs)
        for (const auto& [word, column] : columns)
          if (run.text.starts_with(word)) {
            EXPECT_NEAR(run.x, frame.columnX(column), 0.01) << word;
            ++found;
          }
  EXPECT_EQ(found, 12u);
  for (const char* format : kPrintedFormats) {
    SCOPED_TRACE(format);
    const std::vector<PdfPage> pages = renderedWords("typefaces", format);
    ASSERT_FALSE(pages.empty());
    std::size_t placed = 0;
    for (const PdfWord& printed : pages[0])
      for (const auto& [word, column] : columns)
        if (printed.text == word) {
          EXPECT_NEAR(printed.xMin, frame.columnX(column), 2) << word;
          ++placed;
        }
    EXPECT_EQ(placed, 12u);
  }
}

// Where Quill breaks a line and a renderer would not, or the other way round: the files say so as
// each renderer reads it.
TEST_F(FormatReaders, LinesBreakOnlyWhereQuillBrokeThem) {
  const std::string odt = written("breaks", "odt"), docx = written("breaks", "docx"), html = written("breaks", "html");
  EXPECT_NE(html.find("<span class=\"held\">-e</span>nd"), std::string::npos);
  EXPECT_NE(html.find("abcd ( <wbr>longword"), std::string::npos);
  EXPECT_NE(html.find("abcdef <wbr>)"), std::string::npos);
  EXPECT_NE(html.find("input<span class=\"held\">/o</span>utput"), std::string::npos);
  EXPECT_NE(html.find("orphans: 1; widows: 1"), std::string::npos);
  NEED(needPandoc());
  // pandoc reads the hyphens back as hyphens no line breaks at, which count as the hyphen typed.
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    const std::string json = pandoc("breaks", format);
    EXPECT_NE(json.find("\"front" + kNonBreakingHyphen + "end\""), std::string::npos);
    EXPECT_NE(json.find("\"UTF" + kNonBreakingHyphen + "8\""), std::string::npos);
    EXPECT_EQ(words(pandocText(json)), plainWords(quillFile("breaks")));
  }
  NEED(needPrinters());
  // The renderers' lines of the first paragraphs: the word at Quill's line end and the next
  // line's start.
  const QuillDocument model = ReadQuillDocument(quillFile("breaks")).Document;
  const PageFrame frame(Paper::A4, model);
  for (const char* format : kPrintedFormats) {
    SCOPED_TRACE(format);
    const PrintedPages pages = renderedPages(renderedWords("breaks", format), frame);
    ASSERT_FALSE(pages.empty());
    std::vector<std::string> lines;
    for (const PrintedLine& line : pages[0]) lines.push_back(line.text);
    ASSERT_GE(lines.size(), 10u);
    for (const auto& [end, next] : {std::pair{"abcdef", "front-end stays whole,"}, {"abcd (", "longword after"},
                                    {"abcdef abcdef", ") starts the line:"}, {"abcdef", "input/output stays"},
                                    {"abc", "UTF-8 stays whole"}}) {
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
        return text.starts_with("abcdef abcdef") && text.ends_with(end);
      });
      ASSERT_NE(line, lines.end()) << end;
      ASSERT_NE(line + 1, lines.end()) << end;
      EXPECT_TRUE((line + 1)->starts_with(next)) << *(line + 1);
      lines.erase(lines.begin(), line + 1);
    }
  }
}

// The Markdown of every document read by pandoc's own Markdown (what `pandoc x.md` reads) and by
// CommonMark, to text: the words of our text, with the header before and the footer after; no $
// taken for math, no quote curled, no dash or ellipsis made, no list or definition begun.
TEST_F(FormatReaders, MarkdownReadByPandocsMarkdownAndByCommonMarkIsOurText) {
  NEED(needPandoc());
  const auto wordsOf = [](std::string_view text) {
    Words result;
    std::istringstream in{std::string(comparable(text))};
    for (std::string word; in >> word;)
      if (word.find_first_not_of('-') != std::string::npos || word.size() < 70) result.push_back(word);  // not the rule
    return result;
  };
  for (const char* reader : {"markdown", "commonmark"}) {
    ASSERT_EQ(pandocStatus_[reader], 0) << reader;
    for (const std::string& document : documents_) {
      SCOPED_TRACE(document + " by " + reader);
      const QuillDocument model = ReadQuillDocument(quillFile(document)).Document;
      std::string ours;
      if (model.Header.shown()) ours += plainText(withPageNumber(model.Header.Runs, model.Layout.FirstPageNumber)) + "\n";
      for (const std::string& line : ConvertQuillFile(quillFile(document)).Lines) ours += line + "\n";
      if (model.Footer.shown()) ours += plainText(withPageNumber(model.Footer.Runs, model.Layout.FirstPageNumber)) + "\n";
      EXPECT_EQ(wordsOf(pandocPlain(document, reader)), wordsOf(ours));
    }
  }
  const std::string md = written("breaks", "md");
  EXPECT_NE(md.find("Costs \\$5 and \\$6: CODE(INKEY\\$(-1)) : REMark INKEY\\$ \\-\\- a dash \\-\\-\\- and \\.\\.\\."), std::string::npos)
      << md;
}

// The odt's and the docx's pages have side margins of their own, at least 10 mm, which LibreOffice
// reads as the page's (and Word takes as inside the printable area); the text stays on our
// columns (TabsGoToTheStopsOfTheLayoutInEveryPrintedFormat).
TEST_F(FormatReaders, PagesHaveSideMarginsOfTheirOwn) {
  NEED(needLibreOffice());
  static const std::regex margin("@page \\{[^}]*margin-left: ([\\d.]+)in; margin-right: ([\\d.]+)in;");
  for (const std::string& document : documents_)
    for (const char* format : {"odt", "docx"}) {
      SCOPED_TRACE(document + "." + format);
      const std::string html = office(document, format);
      std::smatch found;
      ASSERT_TRUE(std::regex_search(html, found, margin)) << between(html, "@page", "}");
      EXPECT_GE(std::stod(found[1]), 10 / 25.4 - 0.005);
      EXPECT_GE(std::stod(found[2]), 10 / 25.4 - 0.005);
    }
}

}  // namespace
