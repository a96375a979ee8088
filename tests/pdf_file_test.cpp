// The PDF file's own code (pdf_file.h) on a face the test makes up, with no font library: every
// object where the cross-reference table says, the pages' text in the fonts of the file at the
// layout's places, each character's text in the ToUnicode maps, the same bytes from the same
// pages, and the outline of several documents. Read back with zlib and by hand, on every platform.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pdf_file.h"

namespace {

using namespace std::string_literals;

// A face of fixed pitch whose glyph of a character is its code less 31 up to U+0FFF (so that the
// test can ask for more characters than one font of the file holds); U+1F600 has glyph 5000, and
// U+2603 none. Its "file" names the glyphs it was cut to.
class MadeUpFace : public PdfFace {
 public:
  explicit MadeUpFace(std::string name) { info_.postScriptName = std::move(name); }
  const PdfFaceInfo& info() const override { return info_; }
  unsigned glyph(char32_t c) const override {
    if (c >= 32 && c < 0x1000) return static_cast<unsigned>(c) - 31;
    return c == 0x1F600 ? 5000 : 0;
  }
  int advance(unsigned) const override { return 600; }
  std::string subset(const std::vector<unsigned>& glyphs) const override {
    std::string file = "FACE";
    for (const unsigned glyph : glyphs) {
      file += ' ';
      file += std::to_string(glyph);
    }
    subsets.push_back(glyphs);
    return file;
  }
  mutable std::vector<std::vector<unsigned>> subsets;

 private:
  PdfFaceInfo info_;
};

class MadeUpFaces : public PdfFaces {
 public:
  MadeUpFaces() : faces_{MadeUpFace("Made"), MadeUpFace("Made-Bold"), MadeUpFace("Made-Italic"), MadeUpFace("Made-BoldItalic")} {}
  const PdfFace& face(bool bold, bool italic) const override { return faces_[(bold ? 1 : 0) + (italic ? 2 : 0)]; }
  const MadeUpFace& regular() const { return faces_[0]; }

 private:
  MadeUpFace faces_[4];
};

QuillDocument documentOf(const std::vector<std::vector<TextRun>>& paragraphs, const char* footer = "page nnn") {
  QuillDocument document;
  document.Header.Align = PageTextAlignment::None;
  document.Footer.Runs = {TextRun{footer, 0}};
  for (const std::vector<TextRun>& runs : paragraphs) {
    Paragraph paragraph;
    paragraph.Runs = runs;
    document.Paragraphs.push_back(paragraph);
  }
  return document;
}

std::string pdfOf(const QuillDocument& document, const PdfFaces& faces, const FormatOptions& options = {}) {
  std::string bytes;
  writePdfFile(document, options, faces, [&bytes](std::string_view piece) { bytes += piece; });
  return bytes;
}

// A PDF read back: its objects by number, found through the cross-reference table, and the
// streams of those that have one, unpacked.
struct ReadPdf {
  explicit ReadPdf(const std::string& file) : bytes(file) {
    const std::size_t start = file.rfind("startxref\n");
    EXPECT_NE(start, std::string::npos);
    const std::size_t table = std::stoul(file.substr(start + 10));
    EXPECT_EQ(file.compare(table, 5, "xref\n"), 0);
    const std::size_t count = std::stoul(file.substr(table + 7));
    const std::size_t entries = file.find('\n', table + 5) + 1;
    for (std::size_t i = 1; i < count; ++i) {
      const std::string entry = file.substr(entries + 20 * i, 20);
      EXPECT_EQ(entry.substr(10), " 00000 n\r\n") << i;
      const std::size_t at = std::stoul(entry.substr(0, 10));
      const std::string head = std::to_string(i) + " 0 obj\n";
      EXPECT_EQ(file.compare(at, head.size(), head), 0) << "object " << i << " where the table says";
      const std::size_t end = file.find("\nendobj\n", at);
      objects[static_cast<int>(i)] = file.substr(at + head.size(), end - at - head.size());
    }
    trailer = file.substr(file.find("trailer\n", table));
  }
  // The unpacked stream of the object.
  std::string stream(int object) const {
    const std::string& text = objects.at(object);
    const std::size_t begin = text.find(">>\nstream\n") + 10;
    const std::size_t end = text.rfind("\nendstream");
    const std::string packed = text.substr(begin, end - begin);
    if (text.find("/FlateDecode") == std::string::npos) return packed;
    std::string out(packed.size() * 20 + 4096, '\0');
    uLongf length = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(packed.data()),
                         static_cast<uLong>(packed.size())),
              Z_OK);
    out.resize(length);
    return out;
  }
  // The objects whose dictionary holds `key`, in order.
  std::vector<int> with(const std::string& key) const {
    std::vector<int> found;
    for (const auto& [number, text] : objects)
      if (text.find(key) != std::string::npos) found.push_back(number);
    return found;
  }
  // The number after `key` in the object: "/Count 3", "/Contents 7 0 R".
  static int numberAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + " ");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size() + 1));
  }
  // The characters each code of a font's ToUnicode map stands for, as hexadecimal UTF-16.
  std::map<int, std::string> unicodeOf(int font) const {
    std::map<int, std::string> map;
    const std::string cmap = stream(numberAfter(objects.at(font), "/ToUnicode"));
    const std::regex entry("<([0-9A-F]{2})> <([0-9A-F]+)>");
    for (auto m = std::sregex_iterator(cmap.begin(), cmap.end(), entry); m != std::sregex_iterator(); ++m)
      map[std::stoi((*m)[1], nullptr, 16)] = (*m)[2];
    map.erase(0);  // the code space's range, <00> <FF>
    return map;
  }

  std::string bytes, trailer;
  std::map<int, std::string> objects;
};

// A long document's pages are packed and written on a thread of their own: in their order, each
// where the table says, and a sink that refuses the bytes ends the writing with its exception.
TEST(PdfFile, EveryObjectWhereTheTableSaysAndThePagesInTheTree) {
  const MadeUpFaces faces;
  std::vector<std::vector<TextRun>> paragraphs;
  for (int i = 0; i < 1500; ++i) paragraphs.push_back({TextRun{"line " + std::to_string(i), 0}});
  const std::string bytes = pdfOf(documentOf(paragraphs), faces);
  struct Refused {};
  for (const std::size_t limit : {std::size_t{100}, bytes.size() / 2}) {
    std::size_t taken = 0;
    EXPECT_THROW(writePdfFile(documentOf(paragraphs), {}, faces,
                              [&](std::string_view piece) {
                                if ((taken += piece.size()) > limit) throw Refused{};
                              }),
                 Refused);
  }
  const ReadPdf pdf(bytes);
  EXPECT_EQ(pdf.bytes.rfind("%PDF-1.7\n", 0), 0u);
  EXPECT_EQ(pdf.bytes.substr(pdf.bytes.size() - 6), "%%EOF\n");
  const std::vector<int> pages = pdf.with("/Type /Page ");
  const std::vector<int> tree = pdf.with("/Type /Pages");
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_GE(pages.size(), 20u) << "1,500 lines on pages of 66";
  // The pages in the tree in their order: the first page's text begins with "line 0".
  const std::string& kids = pdf.objects.at(tree[0]);
  const int first = std::stoi(kids.substr(kids.find("/Kids [") + 7));
  const std::string content = pdf.stream(ReadPdf::numberAfter(pdf.objects.at(first), "/Contents"));
  EXPECT_NE(content.find("Td\n[(\x01\x02\x03\x04\x05\x06)"), std::string::npos) << "l, i, n, e, blank, 0";
  EXPECT_EQ(ReadPdf::numberAfter(pdf.objects.at(tree[0]), "/Count"), static_cast<int>(pages.size()));
  for (const int page : pages) {
    EXPECT_NE(pdf.objects.at(page).find("/MediaBox [0 0 595 842]"), std::string::npos);
    EXPECT_TRUE(std::regex_search(pdf.objects.at(tree[0]), std::regex("[[ \n]" + std::to_string(page) + " 0 R")));
  }
  const int catalog = ReadPdf::numberAfter(pdf.trailer, "/Root");
  EXPECT_NE(pdf.objects.at(catalog).find("/Type /Catalog"), std::string::npos);
  EXPECT_EQ(pdf.objects.at(catalog).find("/Outlines"), std::string::npos) << "one document, no outline";
}

// Each run at its place in points, from the page's top left in the layout and from its bottom
// left in the file; a font change where the face or the size changes and nowhere else; a
// fixed-pitch face's subscript in a font of the file whose characters are a column wide.
TEST(PdfFile, RunsAtTheirPlacesInTheFontsOfTheirStyles) {
  const MadeUpFaces faces;
  const QuillDocument document =
      documentOf({{TextRun{"plain ", 0}, TextRun{"heavy", kBold}, TextRun{" more", 0}},
                  {TextRun{"low", kSubscript}},
                  {TextRun{"tab\tstop", 0}}});
  const ReadPdf pdf(pdfOf(document, faces));
  const int page = pdf.with("/Type /Page ").front();
  const std::string content = pdf.stream(ReadPdf::numberAfter(pdf.objects.at(page), "/Contents"));
  const PageFrame frame(Paper::A4, document);
  // The strings and where each starts: Td moves the line's start, a string's characters move the
  // pen (600 thousandths of the size each, a script's 600 / 0.7), a number in an array moves it back.
  std::vector<std::string> fonts, texts;
  std::vector<double> xs;
  double line = 0, pen = 0, size = 0, advance = 0;
  const std::regex op("(/F\\d+) ([\\d.]+) Tf|(-?[\\d.]+) (-?[\\d.]+) Td|\\(((?:[^\\\\)]|\\\\.)*)\\)|(-?[\\d.]+)");
  for (auto m = std::sregex_iterator(content.begin(), content.end(), op); m != std::sregex_iterator(); ++m) {
    if ((*m)[1].matched) {
      fonts.push_back((*m)[1].str() + " " + (*m)[2].str());
      size = std::stod((*m)[2]);
      advance = ((*m)[1] == "/F2" ? 600 / 0.7 : 600) * size / 1000;
    }
    if ((*m)[3].matched) pen = line += std::stod((*m)[3]);
    if ((*m)[5].matched) {
      // One byte a character, a backslash before the few the string escapes.
      const std::string escaped = (*m)[5];
      const auto characters = escaped.size() - static_cast<std::size_t>(std::count(escaped.begin(), escaped.end(), '\\'));
      texts.push_back(escaped), xs.push_back(pen);
      pen += advance * static_cast<double>(characters);
    }
    if ((*m)[6].matched) pen -= std::stod((*m)[6]) * size / 1000;
  }
  ASSERT_EQ(texts.size(), 7u) << content;  // plain, heavy, more, low, tab, stop, and the footer
  EXPECT_EQ(texts[0].size(), 6u) << "one byte a character";  // none of them escaped
  EXPECT_EQ(fonts, (std::vector<std::string>{"/F0 12", "/F1 12", "/F0 12", "/F2 8.4", "/F0 12"})) << content;
  // The default paragraph's text from column 14.
  EXPECT_NEAR(xs[0], frame.columnX(14), 0.001);
  EXPECT_NEAR(xs[1], frame.columnX(20), 0.001);
  EXPECT_NEAR(xs[2], frame.columnX(25), 0.001);
  // The subscript's glyphs centred in their columns: the run starts half the gap in.
  EXPECT_NEAR(xs[3], frame.columnX(14) + (frame.pitch() - 0.6 * 8.4) / 2, 0.001);
  // Across a tab in one array of strings, to where the layout put the text after it.
  const std::vector<LaidOutPage> laidOut = layOutPages(document, frame, FixedPitchMeasure(frame.pitch()));
  ASSERT_EQ(laidOut.size(), 1u);
  const PlacedLine& tabbed = laidOut[0].lines[2];
  ASSERT_EQ(tabbed.runs.size(), 2u);
  EXPECT_EQ(tabbed.runs[1].text, "stop");
  EXPECT_GT(tabbed.runs[1].x, frame.columnX(18));
  EXPECT_NEAR(xs[4], frame.columnX(14), 0.001);
  EXPECT_NEAR(xs[5], tabbed.runs[1].x, 0.001);
  EXPECT_NE(content.find(")-"), std::string::npos) << "the tab's move inside the array";
  const std::string resources = pdf.objects.at(ReadPdf::numberAfter(pdf.objects.at(page), "/Resources"));
  const int plain = ReadPdf::numberAfter(resources, "/F0"), script = ReadPdf::numberAfter(resources, "/F2");
  const auto widths = [&](int font) {
    const std::string descendant = pdf.objects.at(std::stoi(pdf.objects.at(font).substr(pdf.objects.at(font).find("/DescendantFonts [") + 18)));
    return descendant.substr(descendant.find("/W [1 [") + 7, 3);
  };
  EXPECT_EQ(widths(plain), "600");
  EXPECT_EQ(widths(script), "857") << "a column at the script's size";
}

// The text of every character in the ToUnicode map of its font, beyond the first plane too; more
// characters than one font of the file holds go on in a second; each face cut to the glyphs used.
TEST(PdfFile, EveryCharactersTextInItsFontsMapAndEachFaceCutToItsGlyphs) {
  const MadeUpFaces faces;
  std::string many;
  for (char32_t c = 0x100; c < 0x100 + 300; ++c) {  // U+0100 to U+022B, two bytes each in UTF-8
    many += static_cast<char>(0xC0 | (c >> 6));
    many += static_cast<char>(0x80 | (c & 0x3F));
  }
  const QuillDocument document = documentOf({{TextRun{"A\xF0\x9F\x98\x80 B", 0}}, {TextRun{many, 0}}}, "");
  const ReadPdf pdf(pdfOf(document, faces));
  const std::vector<int> fonts = pdf.with("/Subtype /Type0");
  ASSERT_EQ(fonts.size(), 2u) << "304 characters in two fonts of the file";
  const std::map<int, std::string> first = pdf.unicodeOf(fonts[0]), second = pdf.unicodeOf(fonts[1]);
  EXPECT_EQ(first.size(), 255u);
  EXPECT_EQ(first.size() + second.size(), 4u + 300);  // A, U+1F600, the blank, B and the 300
  EXPECT_EQ(first.at(1), "0041");
  EXPECT_EQ(first.at(2), "D83DDE00");
  EXPECT_EQ(first.at(3), "0020");
  EXPECT_EQ(first.at(4), "0042");
  EXPECT_EQ(first.at(5), "0100");
  EXPECT_EQ(second.at(1), "01FB") << "the 256th character the first of the second font";
  ASSERT_EQ(faces.regular().subsets.size(), 1u);
  const std::vector<unsigned>& glyphs = faces.regular().subsets[0];
  EXPECT_EQ(glyphs.size(), 1u + 304) << "the missing glyph and each one used";
  EXPECT_EQ(glyphs.front(), 0u);
  EXPECT_EQ(glyphs.back(), 5000u);
  // The face's bytes as the face gave them, under a tag made from its glyphs.
  EXPECT_EQ(pdf.with("/Length1 ").size(), 1u);
  EXPECT_TRUE(std::regex_search(pdf.objects.at(fonts[0]), std::regex("/BaseFont /[A-Z]{6}\\+Made ")));
}

// The same pages give the same bytes: no date but the one asked for, the /ID from the content.
TEST(PdfFile, TheSameDocumentGivesTheSameBytesDatedOnlyAsAsked) {
  const MadeUpFaces faces;
  const QuillDocument document = documentOf({{TextRun{"one", kBold | kUnderline}}});
  const std::string first = pdfOf(document, faces);
  EXPECT_EQ(pdfOf(document, faces), first);
  EXPECT_EQ(first.find("/CreationDate"), std::string::npos);
  EXPECT_TRUE(std::regex_search(first, std::regex("/ID \\[<([0-9A-F]{32})> <\\1>\\]")));
  const std::string other = pdfOf(documentOf({{TextRun{"two", kBold | kUnderline}}}), faces);
  EXPECT_NE(other.substr(other.find("/ID")), first.substr(first.find("/ID"))) << "another content, another /ID";
  FormatOptions dated;
  dated.date = 951782400;  // 2000-02-29
  const std::string withDate = pdfOf(document, faces, dated);
  EXPECT_NE(withDate.find("/CreationDate (D:20000229000000Z)"), std::string::npos);
  // The underline a filled bar under the run, below the baseline.
  const ReadPdf pdf(first);
  const std::string content = pdf.stream(ReadPdf::numberAfter(pdf.objects.at(pdf.with("/Type /Page ").front()), "/Contents"));
  EXPECT_TRUE(std::regex_search(content, std::regex("100\\.8 [\\d.]+ 21\\.6 [\\d.]+ re\nf\n"))) << content;
}

// Underlined runs that meet on a line are one bar under both, drawn once: a justified line's
// words and the widened blanks between them, a word of another face; a gap between them, or a
// run of another size (whose bar is thinner and lower), starts a bar of its own.
TEST(PdfFile, UnderlinedRunsThatMeetAreOneBar) {
  const MadeUpFaces faces;
  std::string words = "word";
  for (int i = 1; i < 20; ++i) words += " word";
  struct Case {
    const char* name;
    std::vector<TextRun> runs;
    Alignment align;
    std::vector<std::string> bars;  // each bar's left edge and width
  };
  const Case cases[] = {
      {"another face that meets", {TextRun{"one", kUnderline}, TextRun{"two", kUnderline | kBold}}, Alignment::Left,
       {"100.8 43.2"}},
      // 11 words widened from column 14 to 72, then 9 from column 9 as they are.
      {"justified lines", {TextRun{words, kUnderline}}, Alignment::Justified, {"100.8 417.6", "64.8 316.8"}},
      {"a blank not underlined between",
       {TextRun{"one", kUnderline}, TextRun{" ", 0}, TextRun{"two", kUnderline}},
       Alignment::Left,
       {"100.8 21.6", "129.6 21.6"}},
      {"a subscript after",
       {TextRun{"one", kUnderline}, TextRun{"low", kUnderline | kSubscript}},
       Alignment::Left,
       {"100.8 21.6", "122.4 21.6"}},
  };
  for (const Case& c : cases) {
    QuillDocument document = documentOf({c.runs});
    document.Paragraphs[0].Format.Align = c.align;
    const ReadPdf pdf(pdfOf(document, faces));
    const std::string content =
        pdf.stream(ReadPdf::numberAfter(pdf.objects.at(pdf.with("/Type /Page ").front()), "/Contents"));
    std::vector<std::string> bars;
    const std::regex bar("([\\d.]+) [\\d.]+ ([\\d.]+) [\\d.]+ re\n");
    for (auto m = std::sregex_iterator(content.begin(), content.end(), bar); m != std::sregex_iterator(); ++m)
      bars.push_back((*m)[1].str() + " " + (*m)[2].str());
    EXPECT_EQ(bars, c.bars) << c.name << "\n" << content;
  }
}

// Several documents in one file: each from a page of its own, numbered as alone, with an entry in
// the outline leading to its first page.
TEST(PdfFile, SeveralDocumentsEachWithItsPagesAndItsEntry) {
  const MadeUpFaces faces;
  QuillDocument second = documentOf(std::vector<std::vector<TextRun>>(100, {TextRun{"more", 0}}));
  second.Layout.FirstPageNumber = 7;
  std::string bytes;
  PdfFile file(faces, [&bytes](std::string_view piece) { bytes += piece; }, PdfFileInfo{"Title", "Maker", {}});
  file.addDocument(documentOf({{TextRun{"first", 0}}}), {}, "first.doc");
  file.addDocument(second, {}, "second (\xC3\xA9)");
  file.finish();
  const ReadPdf pdf(bytes);
  const std::vector<int> pages = pdf.with("/Type /Page ");
  ASSERT_GE(pages.size(), 3u);
  const int catalog = ReadPdf::numberAfter(pdf.trailer, "/Root");
  const std::string& root = pdf.objects.at(catalog);
  EXPECT_NE(root.find("/PageLabels << /Nums [0 << /S /D /St 1 >> 1 << /S /D /St 7 >>] >>"), std::string::npos) << root;
  const std::string& outline = pdf.objects.at(ReadPdf::numberAfter(root, "/Outlines"));
  EXPECT_EQ(ReadPdf::numberAfter(outline, "/Count"), 2);
  const std::string& firstEntry = pdf.objects.at(ReadPdf::numberAfter(outline, "/First"));
  const std::string& lastEntry = pdf.objects.at(ReadPdf::numberAfter(outline, "/Last"));
  EXPECT_NE(firstEntry.find("/Title <FEFF00660069007200730074002E0064006F0063>"), std::string::npos) << firstEntry;
  EXPECT_NE(firstEntry.find("/Dest [" + std::to_string(pages[0]) + " 0 R"), std::string::npos);
  EXPECT_NE(lastEntry.find("/Title <FEFF007300650063006F006E00640020002800E90029>"), std::string::npos) << lastEntry;
  EXPECT_NE(lastEntry.find("/Dest [" + std::to_string(pages[1]) + " 0 R"), std::string::npos);
  const std::string info = pdf.objects.at(ReadPdf::numberAfter(pdf.trailer, "/Info"));
  EXPECT_NE(info.find("/Title <FEFF005400690074006C0065>"), std::string::npos) << info;
}

}  // namespace
