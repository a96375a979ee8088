// The formatted reading of a Quill file: runs from the style toggles, the paragraph table and the
// layout table checked against the text, and the real documents of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <tuple>

#include "formatted_output.h"
#include "pc_document.h"
#include "html_writer.h"
#include "markdown_writer.h"
#include "quill_document.h"
#include "quill_fixture.h"
#include "quill_reader.h"
#include "quill_source.h"
#ifdef PLAINTEX_ZIP
#include "docx_writer.h"
#include "odt_writer.h"
#endif

using namespace quill_fixture;
using namespace std::string_literals;

#ifndef _WIN32
// The largest block of memory asked for while a test watches, so that it can tell a body held in
// memory from one counted as it comes. (On Windows each library would keep its own.)
namespace {
std::atomic<bool> watchingMemory{false};
std::atomic<std::size_t> largestAsked{0};
}  // namespace

void* operator new(std::size_t size) {
  if (watchingMemory.load(std::memory_order_relaxed)) {
    std::size_t seen = largestAsked.load(std::memory_order_relaxed);
    while (size > seen && !largestAsked.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Not inlined, so that the compiler does not take the free of what operator new gave for a mismatch.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace {

// A run as a test writes it: text and style.
struct StyledRun {
  std::string text;
  unsigned char style;
  bool operator==(const StyledRun&) const = default;
};
using Runs = std::vector<StyledRun>;

void PrintTo(const StyledRun& run, std::ostream* out) { *out << "{\"" << run.text << "\", " << int{run.style} << "}"; }

Runs runsOf(const std::vector<TextRun>& runs) {
  Runs result;
  for (const TextRun& run : runs) result.push_back(StyledRun{run.Text, run.Style});
  return result;
}

std::vector<Runs> paragraphRuns(const QuillDocument& document) {
  std::vector<Runs> result;
  for (const Paragraph& paragraph : document.Paragraphs) result.push_back(runsOf(paragraph.Runs));
  return result;
}

QuillDocumentResult readBytes(const std::string& bytes, const std::string& name = "test_doc") {
  TempDir folder;
  writeFile(folder.file(name), bytes);
  return ReadQuillDocument(folder.file(name));
}

std::uint32_t textEndOf(const std::string& file) {
  std::uint32_t end = 0;
  for (int i = 10; i < 14; ++i) end = end << 8 | static_cast<unsigned char>(file[i]);
  return end;
}

// What is left of a text when the characters beyond ASCII are taken out, with the two ASCII
// codes the QL shows as other characters (0x60 and 0x7F): the part of a line that the plain
// reader and the formatted reader must agree on byte for byte.
std::string asciiPart(std::string_view text) {
  std::string result;
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x80 && c != '`' && c != '\x7f') result += c;
  return result;
}

// --- runs ---

struct RunsRow {
  const char* caption;
  std::string body;
  std::vector<Runs> paragraphs;
};

class RunsTable : public testing::TestWithParam<RunsRow> {};

TEST_P(RunsTable, FollowTheToggles) {
  const RunsRow& row = GetParam();
  const QuillDocumentResult result = readBytes(withTables(quillBody(row.body)));
  ASSERT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(paragraphRuns(result.Document), row.paragraphs);
}

INSTANTIATE_TEST_SUITE_P(
    Document, RunsTable,
    testing::Values(
        RunsRow{"Plain", "plain text\0"s, {{{"plain text", 0}}}},
        RunsRow{"BoldOnAndOff", "a\x0f" "b\x0f" "c\0"s, {{{"a", 0}, {"b", kBold}, {"c", 0}}}},
        RunsRow{"StylesCombine", "\x0f\x10" "bu\x10" "b\0"s, {{{"bu", kBold | kUnderline}, {"b", kBold}}}},
        RunsRow{"ParagraphEndResetsEveryStyle", "x\x0f\x12" "bold\0next\0"s,
                {{{"x", 0}, {"bold", kBold | kSuperscript}}, {{"next", 0}}}},
        RunsRow{"SubAndSuperscript", "H\x11" "2\x11" "O m\x12" "2\x12\0"s,
                {{{"H", 0}, {"2", kSubscript}, {"O m", 0}, {"2", kSuperscript}}}},
        RunsRow{"ToggleTwiceIsNoRun", "a\x0f\x0f" "b\0"s, {{{"a", 0}, {"b", 0}}}},
        RunsRow{"TabStaysInTheText", "a\tb\0"s, {{{"a\tb", 0}}}},
        RunsRow{"SoftHyphenIsU00AD", "co\x1eop\0"s, {{{"co\xc2\xadop", 0}}}},
        RunsRow{"QlCharacters", "\x60\x7f\x83\x9c\xbf\0"s, {{{"\xc2\xa3\xc2\xa9\xc3\xa9\xc3\x9f\xe2\x86\x93", 0}}}},
        RunsRow{"BytesWithoutMeaningAreDropped", "\x01\x1b x\x1f\0"s, {{{" x", 0}}}},
        RunsRow{"Latin1FromAnotherMachine", "\xc0\xe9\xff\0"s, {{{"Àéÿ", 0}}}},
        RunsRow{"LineFeedBreaksTheLineAndTheStylesRunOn", "\x0f" "A\nB\x0f C\0"s, {{{"A\nB", kBold}, {" C", 0}}}},
        RunsRow{"EachLineEndByteIsALineBreak", "\x10one\r\ntwo\0three\0"s,
                {{{"one\n\ntwo", kUnderline}}, {{"three", 0}}}},
        RunsRow{"LineBreakBetweenToggles", "\x11\r\x11x\0"s, {{{"\n", kSubscript}, {"x", 0}}}},
        RunsRow{"Italics", "a\x13it\x0f" "b\x13" "b\x0f\0"s,
                {{{"a", 0}, {"it", kItalic}, {"b", kItalic | kBold}, {"b", kBold}}}},
        RunsRow{"EmptyParagraphs", "\0\0a\0"s, {{}, {}, {{"a", 0}}}},
        RunsRow{"TextAfterTheLastZeroByteIsALastParagraphUpToItsLastLineEnd", "a\0\x0ftail\nmore\rend"s,
                {{{"a", 0}}, {{"tail\nmore", kBold}}}},
        RunsRow{"ALineEndAfterTheLastZeroByteEndsAnEmptyParagraph", "a\0\n"s, {{{"a", 0}}, {}}},
        RunsRow{"ControlBytesAfterTheLastLineEndAreInNoParagraph", "a\0\x0f"s, {{{"a", 0}}}},
        // Stretches longer than the scans' steps of 16 bytes, each toggle at another place of one.
        RunsRow{"TogglesAtEveryPlaceOfALongStretch",
                std::string(15, 'a') + "\x0f" + std::string(16, 'b') + "\x10" + std::string(17, 'c') + "\x13" +
                    std::string(40, 'd') + "\x11\x11" + std::string(31, 'e') + "\x12\0"s,
                {{{std::string(15, 'a'), 0},
                  {std::string(16, 'b'), kBold},
                  {std::string(17, 'c'), kBold | kUnderline},
                  {std::string(40, 'd'), kBold | kUnderline | kItalic},
                  {std::string(31, 'e'), kBold | kUnderline | kItalic}}}},
        RunsRow{"TheBytesBesideTheTogglesAreNone", std::string(20, 'x') + "\x0e\x14" + std::string(20, 'y') + "\0"s,
                {{{std::string(20, 'x') + std::string(20, 'y'), 0}}}},
        RunsRow{"ALongStretchOfEveryKindOfByte",
                [] {
                  std::string body;
                  for (int i = 0; i < 20; ++i) body += "ab\x83\t\x1e\n\x0c\x01";
                  return body + "\x0f" "z\0"s;
                }(),
                {{{[] {
                    std::string text;
                    for (int i = 0; i < 20; ++i) text += "ab\xc3\xa9\t\xc2\xad\n";
                    return text;
                  }(),
                   0},
                  {"z", kBold}}}}),
    [](const testing::TestParamInfo<RunsRow>& info) { return info.param.caption; });

TEST(Document, PageBreakStartsThePageBeforeTheNextParagraph) {
  const QuillDocumentResult result = readBytes(withTables(quillBody("end\0\x0c\0Title\0after\0"s)));
  const ParagraphList& paragraphs = result.Document.Paragraphs;
  ASSERT_EQ(paragraphs.size(), 4u);
  EXPECT_FALSE(paragraphs[0].PageBreakBefore);
  EXPECT_FALSE(paragraphs[1].PageBreakBefore);
  EXPECT_TRUE(paragraphs[1].Runs.empty());
  EXPECT_TRUE(paragraphs[2].PageBreakBefore);
  EXPECT_FALSE(paragraphs[3].PageBreakBefore);
}

TEST(Document, HeaderAndFooterKeepTheirToggles) {
  QuillBytes bytes;
  bytes.header = "\x0fMorvane\x0f Ltd";
  bytes.footer = "page nnn";
  bytes.body = "x\0"s;
  const QuillDocumentResult result = readBytes(withTables(bytes));
  EXPECT_EQ(runsOf(result.Document.Header.Runs), (Runs{{"Morvane", kBold}, {" Ltd", 0}}));
  EXPECT_EQ(runsOf(result.Document.Footer.Runs), (Runs{{"page nnn", 0}}));
  EXPECT_EQ(result.Document.HeaderCaption, "\x0fMorvane\x0f Ltd");
  EXPECT_EQ(result.Document.FooterCaption, "page nnn");
}

// --- the tables ---

TEST(Document, TablesGiveMarginsAlignmentTabsAndPageLayout) {
  QuillBytes bytes;
  bytes.header = "Report";
  bytes.footer = "page nnn";
  bytes.body = "left\0centre\0justified\nstill justified\0"s;
  std::string fixed = layoutFixedPart();
  fixed[3] = 60;                 // page length
  fixed[4] = 5;                  // first page number
  fixed[6] = 4;                  // top margin
  fixed[0] = 2;                  // bottom margin
  fixed[14] = 3;                 // header right
  fixed[15] = 1;                 // footer left
  fixed[18] = 1, fixed[19] = 0;  // header bold, footer not
  const std::string layout = layoutTable(fixed, tabTable(1, {9, 19}) + tabTable(2, {20, 40}, 2));
  const QuillDocumentResult result =
      readBytes(withTables(bytes, {{9, 14, 72, 0, 1}, {0, 0, 80, 1, 2}, {12, 10, 60, 2, 7}}, layout));
  ASSERT_EQ(result.ErrorMessage, "");
  EXPECT_TRUE(result.Warnings.empty());
  const QuillDocument& document = result.Document;
  ASSERT_EQ(document.Paragraphs.size(), 3u);
  EXPECT_EQ(document.QuillParagraphs, 3);
  EXPECT_EQ(countLines(document), 4);

  struct Expected {
    int left, indent, right;
    Alignment align;
    int tabTable;
  };
  const Expected expected[] = {{9, 14, 72, Alignment::Left, 0},
                               {0, 0, 80, Alignment::Centre, 1},
                               {12, 10, 60, Alignment::Justified, -1}};  // table 7 does not exist
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ParagraphFormat& format = document.Paragraphs[i].Format;
    EXPECT_EQ(format.LeftMargin, expected[i].left);
    EXPECT_EQ(format.IndentMargin, expected[i].indent);
    EXPECT_EQ(format.RightMargin, expected[i].right);
    EXPECT_EQ(format.Align, expected[i].align);
    EXPECT_EQ(format.TabTable, expected[i].tabTable);
  }
  ASSERT_EQ(document.TabTables.size(), 2u);
  EXPECT_EQ(document.TabTables[0].size(), 2u);
  EXPECT_EQ(document.TabTables[0][1].Column, 19);
  EXPECT_EQ(document.TabTables[1][0].Column, 20);
  EXPECT_EQ(document.TabTables[1][0].Kind, TabKind::Right);

  EXPECT_EQ(document.Layout.PageLength, 60);
  EXPECT_EQ(document.Layout.FirstPageNumber, 5);
  EXPECT_EQ(document.Layout.TopMargin, 4);
  EXPECT_EQ(document.Layout.BottomMargin, 2);
  EXPECT_EQ(document.Header.Align, PageTextAlignment::Right);
  EXPECT_TRUE(document.Header.Bold);
  EXPECT_EQ(document.Footer.Align, PageTextAlignment::Left);
  EXPECT_FALSE(document.Footer.Bold);
}

// A change to a file with good tables, at an offset from the start of its paragraph table.
struct Damage {
  const char* caption;
  std::function<void(std::string& file, std::size_t table)> apply;
};

class DamagedParagraphTable : public testing::TestWithParam<Damage> {};

void put16(std::string& file, std::size_t at, std::uint16_t value) { file.replace(at, 2, u16be(value)); }

TEST_P(DamagedParagraphTable, IsNotUsedAndSaysSo) {
  const std::string body = "\x0f" "Title\x0f\0first\tpara\0second\0"s;
  std::string file = withTables(quillBody(body), {{0, 0, 80, 1, 1}});
  GetParam().apply(file, textEndOf(file));
  const QuillDocumentResult result = readBytes(file);
  ASSERT_EQ(result.ErrorMessage, "");
  // A table that claims another length moves the layout table too, which may then warn as well.
  ASSERT_FALSE(result.Warnings.empty());
  EXPECT_EQ(result.Warnings[0], QuillWarning::ParagraphTable);
  // (With a text end beyond the file the tables are text, as in the plain reading.)
  ASSERT_GE(result.Document.Paragraphs.size(), 3u);
  for (const Paragraph& paragraph : result.Document.Paragraphs) {
    EXPECT_EQ(paragraph.Format.LeftMargin, ParagraphFormat{}.LeftMargin);
    EXPECT_EQ(paragraph.Format.Align, Alignment::Left);
    EXPECT_EQ(paragraph.Format.TabTable, -1);
  }
  EXPECT_EQ(runsOf(result.Document.Paragraphs[0].Runs), (Runs{{"Title", kBold}}));
}

// Slot k (1 the header, 3 the first body paragraph) starts 8 + 14 k bytes into the table.
constexpr std::size_t slot(std::size_t k) { return 8 + 14 * k; }

INSTANTIATE_TEST_SUITE_P(
    Document, DamagedParagraphTable,
    testing::Values(
        Damage{"OffsetOneByteOff", [](std::string& f, std::size_t t) { f[t + slot(4) + 3] += 1; }},
        Damage{"LengthOneByteOff", [](std::string& f, std::size_t t) { f[t + slot(3) + 5] += 1; }},
        Damage{"OffsetFarBeyondTheFile", [](std::string& f, std::size_t t) { f.replace(t + slot(5), 4, u32be(0xFFFFFFF0)); }},
        Damage{"OneSlotTooFew", [](std::string& f, std::size_t t) { put16(f, t + 4, 4); }},
        Damage{"OneSlotTooMany", [](std::string& f, std::size_t t) { put16(f, t + 4, 6); }},
        Damage{"UsedBeyondTheTable", [](std::string& f, std::size_t t) { put16(f, t + 4, 0xFFFF); }},
        Damage{"NoSlotsAtAll", [](std::string& f, std::size_t t) { put16(f, t + 4, 0); }},
        Damage{"ElementSizeNot14", [](std::string& f, std::size_t t) { put16(f, t, 16); }},
        Damage{"TableShorterThanItsSlots", [](std::string& f, std::size_t) { put16(f, 14, slot(5)); }},
        Damage{"TableShorterThanItsHeader", [](std::string& f, std::size_t) { put16(f, 14, 4); }},
        Damage{"TablesBeyondTheEndOfTheFile", [](std::string& f, std::size_t) { put16(f, 14, 0xFFFF); }},
        Damage{"TextEndBeyondTheFile", [](std::string& f, std::size_t) { f.replace(10, 4, u32be(1 << 20)); }},
        Damage{"TextStuffedWithAByte", [](std::string& f, std::size_t t) {
                 f.insert(30, "x");  // the text grows and the tables move, their offsets do not
                 f.replace(10, 4, u32be(static_cast<std::uint32_t>(t + 1)));
               }},
        Damage{"FileCutAfterTheText", [](std::string& f, std::size_t t) { f.resize(t); }}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.caption; });

class DamagedLayoutTable : public testing::TestWithParam<Damage> {};

TEST_P(DamagedLayoutTable, GivesTheDefaultPageAndSaysSo) {
  std::string file = withTables(quillBody("a\tb\0"s));
  // The layout table follows the paragraph and free-space tables.
  const std::size_t layout = textEndOf(file) + (static_cast<unsigned char>(file[14]) << 8 | static_cast<unsigned char>(file[15])) + 8;
  GetParam().apply(file, layout);
  const QuillDocumentResult result = readBytes(file);
  ASSERT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.Warnings, std::vector<QuillWarning>{QuillWarning::LayoutTable});
  EXPECT_EQ(result.Document.Layout.PageLength, PageLayout{}.PageLength);
  EXPECT_EQ(result.Document.Layout.TopMargin, PageLayout{}.TopMargin);
  EXPECT_TRUE(result.Document.TabTables.empty());
  ASSERT_EQ(result.Document.Paragraphs.size(), 1u);
  EXPECT_EQ(result.Document.Paragraphs[0].Format.TabTable, -1);
  EXPECT_EQ(result.Document.Paragraphs[0].Format.IndentMargin, 14);  // the paragraph table is used
}

INSTANTIATE_TEST_SUITE_P(
    Document, DamagedLayoutTable,
    testing::Values(
        Damage{"ShorterThanItsFixedPart", [](std::string& f, std::size_t) { put16(f, 18, 19); }},
        Damage{"BeyondTheEndOfTheFile", [](std::string& f, std::size_t) { put16(f, 18, 4000); }},
        Damage{"MarginsLongerThanThePage", [](std::string& f, std::size_t l) { f[l + 6] = 60; }},
        Damage{"HeaderAlignmentUnknown", [](std::string& f, std::size_t l) { f[l + 14] = 4; }}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.caption; });

TEST(Document, PageLengthZeroIsOneEndlessPage) {
  std::string fixed = layoutFixedPart();
  fixed[3] = 0;
  const QuillDocumentResult result = readBytes(withTables(quillBody("a\tb\0"s), {{}}, layoutTable(fixed)));
  EXPECT_TRUE(result.Warnings.empty());
  EXPECT_EQ(result.Document.Layout.PageLength, 0);
  EXPECT_EQ(result.Document.TabTables.size(), 1u);
  EXPECT_TRUE(result.Document.Footer.Bold);
  EXPECT_EQ(result.Document.Paragraphs.at(0).Format.TabTable, 0);
}

// The text after the last zero byte has a slot of its own or none; either way the slots that
// are there give their paragraphs' formats, and no slot is read that the table does not have.
TEST(Document, TextAfterTheLastParagraphEndTakesItsSlotWhenThereIsOne) {
  struct Row {
    const char* caption;
    std::string tableFor;  // the body the paragraph table is made for
    Alignment tail;
  } rows[] = {
      {"NoSlot", "a\0"s, Alignment::Left},
      {"SlotWithItsZeroByte", "a\0b\n\0"s, Alignment::Centre},
      {"SlotWithoutIt", "a\0b\n"s, Alignment::Centre},
  };
  const std::string body = "a\0b\n"s;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    // The table that withTables makes for the text, and the text put in place of the table's.
    QuillBytes bytes = quillBody(row.tableFor);
    std::string file = withTables(bytes, {SlotFormat{9, 14, 72, 1, 1}});
    if (row.tableFor.back() != '\0') {  // the tail's slot: withTables makes none without a zero byte
      file = withTables(quillBody(row.tableFor + '\0'), {SlotFormat{9, 14, 72, 1, 1}});
      bytes.body += '\0';
    }
    file.replace(bytes.bodyStart(), bytes.body.size(), body);
    file.replace(10, 4, u32be(bytes.bodyStart() + static_cast<std::uint32_t>(body.size())));
    if (row.tableFor.back() != '\0') file[textEndOf(file) + 8 + 14 * 4 + 5] -= 1;  // its length without the zero
    const QuillDocumentResult result = readBytes(file);
    ASSERT_EQ(result.ErrorMessage, "");
    EXPECT_TRUE(result.Warnings.empty());
    ASSERT_EQ(result.Document.Paragraphs.size(), 2u);
    EXPECT_EQ(result.Document.Paragraphs[0].Format.Align, Alignment::Centre);
    EXPECT_EQ(result.Document.Paragraphs[1].Format.Align, row.tail);
    EXPECT_EQ(countLines(result.Document), 2);
  }
}

// A file header whose text end stops short of the paragraphs: the paragraph table is found by its
// own structure after it, the reading says where the paragraphs end, and the whole text is read
// when asked, its tables taken from there (the file header's lengths where they are the table's,
// else the tables' own). A table that is merely damaged, at a right text end, finds nothing.
TEST(Document, ATextEndShortOfTheParagraphsIsFoundByItsParagraphTable) {
  QuillBytes bytes;
  bytes.footer = "page nnn";
  bytes.body = "one\0two\0three\0"s;
  std::string fixed = layoutFixedPart();
  fixed[4] = 5;  // the first page is page 5
  std::string whole = withTables(bytes, {SlotFormat{9, 14, 72, 1, 1}}, layoutTable(fixed));
  const std::uint32_t stated = bytes.bodyStart() + 4, real = textEndOf(whole);
  // The free-space table as Quill writes it: its header, then the slots it says it has (five of 6
  // bytes).
  const std::size_t paragraphTable = 8 + 14 * 6;
  whole.insert(real + paragraphTable + 8, std::string(30, '\0'));
  whole.replace(16, 2, u16be(38));
  struct Row {
    const char* caption;
    std::string file;
    std::int64_t paragraphsEnd;
  };
  std::string shortEnd = whole, shortEndAndLengths = whole, damagedTable = whole;
  shortEnd.replace(10, 4, u32be(stated));
  shortEndAndLengths.replace(10, 10, u32be(stated) + std::string(6, '\0'));
  damagedTable[real + 8 + 14 * 3] ^= 1;  // the first body paragraph's slot
  const Row rows[] = {
      {"the text end alone wrong", shortEnd, real},
      {"the table lengths wrong too", shortEndAndLengths, real},
      {"a damaged table at the right text end", damagedTable, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    MemorySource asStated(row.file), recovered(row.file);
    const QuillDocumentResult first = ReadQuillDocument(asStated, "x_doc");
    ASSERT_EQ(first.ErrorMessage, "");
    EXPECT_EQ(first.ParagraphsEnd, row.paragraphsEnd);
    if (row.paragraphsEnd == 0) continue;
    EXPECT_EQ(first.StatedTextEnd, stated);
    EXPECT_EQ(first.Document.Paragraphs.size(), 1u);
    const QuillDocumentResult result = ReadQuillDocument(recovered, "x_doc", QuillBodyKept::Text, QuillTextEnd::Paragraphs);
    ASSERT_EQ(result.ErrorMessage, "");
    EXPECT_EQ(result.ParagraphsEnd, real);
    EXPECT_EQ(result.TextEnd, real);
    EXPECT_FALSE(result.cutShort());
    EXPECT_TRUE(result.Warnings.empty()) << "the tables after the whole text match it";
    EXPECT_EQ(paragraphRuns(result.Document), (std::vector<Runs>{{{"one", 0}}, {{"two", 0}}, {{"three", 0}}}));
    EXPECT_EQ(result.Document.Paragraphs[2].Format.Align, Alignment::Centre);
    EXPECT_EQ(result.Document.Layout.FirstPageNumber, 5);
    // Read again from the source, the whole text is the same.
    const QuillDocumentResult again = ReadQuillDocument(std::make_shared<MemorySource>(row.file), "x_doc",
                                                        QuillBodyKept::Source, QuillTextEnd::Paragraphs);
    EXPECT_EQ(paragraphRuns(again.Document), paragraphRuns(result.Document));
    EXPECT_EQ(again.Document.Paragraphs[2].Format.Align, Alignment::Centre);
    EXPECT_EQ(std::tuple(again.TextEnd, again.DataEnd), std::tuple(result.TextEnd, result.DataEnd));
  }
}

TEST(Document, TabTablesEndAtOneThatDoesNotFit) {
  // Tables 1 and 3 are whole; table 2 claims more bytes than the layout has; stops past column 80
  // and the second table numbered 1 are left out, a kind Quill does not know is a left stop.
  const std::string tabs = tabTable(1, {9, 90, 30}) + tabTable(1, {50}) + tabTable(3, {20}, 7) + "\x02\x40\x09\x00"s;
  const std::string layout = layoutFixedPart() + tabs;
  const QuillDocumentResult result = readBytes(withTables(quillBody("a\0"s), {{}}, layout));
  EXPECT_TRUE(result.Warnings.empty());
  ASSERT_EQ(result.Document.TabTables.size(), 2u);
  ASSERT_EQ(result.Document.TabTables[0].size(), 2u);
  EXPECT_EQ(result.Document.TabTables[0][1].Column, 30);
  ASSERT_EQ(result.Document.TabTables[1].size(), 1u);
  EXPECT_EQ(result.Document.TabTables[1][0].Kind, TabKind::Left);
}

// --- failures: the plain reader's ---

TEST(Document, RefusesWhatThePlainReaderRefusesWithItsMessage) {
  const std::string files[] = {
      "",
      "\0\x14vrm1q"s,
      "\0\x14VRM1QDF0\0\0\0\x30"s,
      "\0\x14vrm1qdf0\0\0"s,
      quillDocument(std::string(119, 'h'), "", ""),
      quillDocument("", std::string(119, 'f'), ""),
  };
  TempDir folder;
  for (const std::string& bytes : files) {
    const std::string name = folder.file("refused_doc");
    writeFile(name, bytes);
    const std::string message = ConvertQuillFile(name).ErrorMessage;
    ASSERT_NE(message, "");
    const QuillDocumentResult result = ReadQuillDocument(name);
    EXPECT_EQ(result.ErrorMessage, message);
    EXPECT_TRUE(result.Document.Paragraphs.empty());
  }
  EXPECT_EQ(ReadQuillDocument(folder.file("missing_doc")).ErrorMessage, "Cannot open " + folder.file("missing_doc"));
}

// Gives its bytes, then fails.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::string bytes, std::size_t failAt) : bytes_(std::move(bytes)), failAt_(failAt) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (position_ >= failAt_) return -1;
    const std::size_t count = std::min({size, failAt_ - position_, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  std::string bytes_;
  std::size_t failAt_, position_ = 0;
};

TEST(Document, ReadErrorInTheTextIsThePlainReadersFailure) {
  const std::string file = withTables(quillBody("one\0two\0"s));
  for (const std::size_t failAt : {std::size_t{12}, std::size_t{25}}) {
    FailingSource source(file, failAt), same(file, failAt);
    const QuillDocumentResult result = ReadQuillDocument(source, "broken_doc");
    const TQuillDocument plain = ConvertQuillSource(same, "broken_doc");
    EXPECT_EQ(result.ErrorMessage, plain.ErrorMessage);
    EXPECT_EQ(result.Failure, plain.Failure);
    EXPECT_TRUE(result.Document.Paragraphs.empty());
  }
}

TEST(Document, ReadErrorInTheTablesLeavesTheTextAndWarns) {
  const std::string file = withTables(quillBody("one\0two\0"s));
  FailingSource source(file, textEndOf(file) + 3);
  const QuillDocumentResult result = ReadQuillDocument(source, "broken_doc");
  EXPECT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.Document.Paragraphs.size(), 2u);
  EXPECT_EQ(result.Warnings, (std::vector<QuillWarning>{QuillWarning::ParagraphTable, QuillWarning::LayoutTable}));
}

// A document on disk rewritten in place when the reader reads from it the second time, its text
// begun: a file still being copied in, or cut, while it is read.
class ChangingFile : public ByteSource {
 public:
  ChangingFile(std::string name, std::string later) : name_(std::move(name)), later_(std::move(later)) {
    std::error_code error;
    file_ = OpenQuillFile(name_, error);
  }
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (++reads_ == 2) writeFile(name_, later_);
    return file_->read(buffer, size);
  }
  std::int64_t size() override { return file_->size(); }

 private:
  std::string name_, later_;
  std::unique_ptr<ByteSource> file_;
  int reads_ = 0;
};

// As the plain reader does, a file whose text grew or shrank while it was read is refused with
// the reason; one that changed after its text end, or not at all, is read as it was.
TEST(Document, FileChangedWhileReadIsRefusedWithItsReason) {
  std::string body;
  for (int i = 0; i < 8000; ++i) body += "paragraph " + std::to_string(i) + '\0';
  const std::string text = quillBody(body).build(), whole = withTables(quillBody(body));
  const struct {
    std::string before, after;
    bool changed;
  } rows[] = {{text.substr(0, 20000), whole, true},
              {whole, text.substr(0, 40000), true},
              {text, whole, false},
              {text.substr(0, 20000), text.substr(0, 20000), false}};
  TempDir folder;
  const std::string name = folder.file("x_doc");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.before.size()) + " bytes, then " + std::to_string(row.after.size()));
    writeFile(name, row.before);
    ChangingFile file(name, row.after);
    const QuillDocumentResult result = ReadQuillDocument(file, "x_doc");
    if (row.changed) {
      EXPECT_EQ(result.Failure, QuillFailure::ReadError);
      EXPECT_EQ(result.ErrorMessage, "x_doc read error !");
      EXPECT_EQ(failureReason(result), "the file changed while it was read");
    } else {
      EXPECT_EQ(result.ErrorMessage, "");
      EXPECT_EQ(result.DataEnd, static_cast<std::int64_t>(std::min(row.before.size(), text.size())));
    }
  }
}

// Read again from its file as its paragraphs are made, a text whose file was cut in it, or whose
// text grew or was written over since, fails with the reader's read error and its reason, asked
// for in order or not, and never gives a paragraph past the text; a read that fails says the
// system's reason. A file whose text is as it was (what follows it may change, as the plain reader
// lets it) reads as the text kept.
TEST(Document, TextReadAgainFromAFileChangedSinceFailsWithItsReason) {
  std::string body;
  for (int i = 0; i < 30000; ++i) body += "paragraph " + std::to_string(i) + '\0';  // more than a window
  const std::string file = withTables(quillBody(body));
  std::string runTogether = file;  // the same size, the zero bytes of the text gone
  std::replace(runTogether.begin() + 22, runTogether.begin() + 22 + static_cast<std::ptrdiff_t>(body.size()), '\0', ' ');
  const struct {
    const char* caption;
    std::string later;
    bool changed;
  } rows[] = {{"cut in its text", file.substr(0, 200000), true},
              {"grown in its text", file.substr(0, 22) + std::string(100, 'x') + file.substr(22), true},
              {"written over", runTogether, true},
              {"cut after its text", file.substr(0, 22 + body.size()), false},
              {"grown after its tables", file + std::string(100, 'x'), false},
              {"as it was", file, false}};
  TempDir folder;
  const std::string name = folder.file("x_doc");
  for (const auto& row : rows) {
    for (const bool inOrder : {true, false}) {
      SCOPED_TRACE(std::string(row.caption) + (inOrder ? ", in order" : ", the last first"));
      writeFile(name, file);
      const QuillDocumentResult result = ReadQuillDocument(name, QuillBodyKept::Source);
      ASSERT_EQ(result.ErrorMessage, "");
      writeFile(name, row.later);
      const ParagraphList& paragraphs = result.Document.Paragraphs;
      ASSERT_EQ(paragraphs.size(), 30000u);
      std::string failure;
      std::size_t made = 0;
      try {
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
          const std::size_t index = inOrder ? i : (i + paragraphs.size() - 1) % paragraphs.size();
          const std::string text = plainText(paragraphs[index].Runs);
          if (!row.changed) {
            ASSERT_EQ(text, "paragraph " + std::to_string(index));
          }
          ASSERT_LE(text.size(), body.size());
          ++made;
        }
      } catch (const QuillTextChanged& error) {
        failure = error.what();
      }
      if (row.changed) {
        EXPECT_EQ(failure, name + " read error !: the file changed while it was read");
      } else {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(made, 30000u);
      }
    }
  }

  // Its reads at an offset failing once the text was read, as a disk may.
  class FailingReadsAt : public MemorySource {
   public:
    using MemorySource::MemorySource;
    std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
      if (failing) {
        errno = EIO;
        return -1;
      }
      return MemorySource::readAt(offset, buffer, size);
    }
    bool failing = false;
  };
  const auto source = std::make_shared<FailingReadsAt>(file);
  const QuillDocumentResult result = ReadQuillDocument(source, "x_doc", QuillBodyKept::Source);
  ASSERT_EQ(result.ErrorMessage, "");
  source->failing = true;
  try {
    (void)result.Document.Paragraphs[0];
    ADD_FAILURE() << "a paragraph made from a read that failed";
  } catch (const QuillTextChanged& error) {
    EXPECT_EQ(std::string(error.what()), "x_doc read error !: " + std::error_code(EIO, std::generic_category()).message());
  }
}

// A file's read at an offset that the system refuses (past the largest a file can have, or below
// 0) fails with the system's reason in errno on every platform, and the file reads on; a paragraph
// read again through such reads fails with that reason, not one left from before.
TEST(Document, AFilesFailedReadAtAnOffsetSaysItsOwnReason) {
  TempDir folder;
  const std::string name = folder.file("x_doc");
  writeFile(name, withTables(quillBody("a\0b\0"s)));
  std::error_code error;
  const std::shared_ptr<ByteSource> file = OpenQuillFile(name, error);
  ASSERT_TRUE(file);
  char bytes[16];
  for (const std::int64_t offset : {std::numeric_limits<std::int64_t>::max(), std::int64_t{-2}}) {
    errno = 0;
    EXPECT_EQ(file->readAt(offset, bytes, sizeof bytes), -1) << offset;
    EXPECT_EQ(errno, EINVAL) << offset;
  }
  ASSERT_EQ(file->readAt(22, bytes, 2), 2);
  EXPECT_EQ(std::string(bytes, 2), "a\0"s);

  // The file's reads at an offset sent past its largest once the text was read.
  class FarReadsAt : public ByteSource {
   public:
    explicit FarReadsAt(std::shared_ptr<ByteSource> file) : file_(std::move(file)) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override { return file_->read(buffer, size); }
    std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
      return file_->readAt(far ? std::numeric_limits<std::int64_t>::max() : offset, buffer, size);
    }
    std::int64_t size() override { return file_->size(); }
    bool far = false;

   private:
    std::shared_ptr<ByteSource> file_;
  };
  const auto source = std::make_shared<FarReadsAt>(OpenQuillFile(name, error));
  const QuillDocumentResult result = ReadQuillDocument(source, "x_doc", QuillBodyKept::Source);
  ASSERT_EQ(result.ErrorMessage, "");
  source->far = true;
  errno = 0;
  try {
    (void)result.Document.Paragraphs[0];
    ADD_FAILURE() << "a paragraph made from a read that failed";
  } catch (const QuillTextChanged& changed) {
    EXPECT_EQ(std::string(changed.what()), "x_doc read error !: " + std::error_code(EINVAL, std::generic_category()).message());
  }
}

// --- bounds ---

// Gives `prefix`, then `fill` bytes for ever (or up to `ends` bytes in all), and counts what it
// gave; a pipe that never ends.
class EndlessSource : public ByteSource {
 public:
  EndlessSource(std::string prefix, char fill) : prefix_(std::move(prefix)), fill_(fill) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    size = std::min(size, ends - std::min(ends, given));
    for (std::size_t i = 0; i < size; ++i)
      buffer[i] = given + i < prefix_.size() ? prefix_[given + i] : fill_;
    given += size;
    return static_cast<std::ptrdiff_t>(size);
  }
  std::size_t given = 0;
  std::size_t ends = SIZE_MAX;

 private:
  std::string prefix_;
  char fill_;
};

#ifndef _WIN32
// A body read for its figures is counted as it comes and not held: from a pipe that says its text
// runs to 2 GB and gives 64 MB of one paragraph, no block of memory asked for comes near the
// text's size, where the text read for the writers is held as it comes (and no more of it).
TEST(Document, BodyReadForItsFiguresIsNotHeld) {
  QuillBytes bytes = quillBody("");
  bytes.textEnd = 0x7FFFFFFF;
  const std::size_t given = std::size_t{64} << 20;
  for (const QuillBodyKept kept : {QuillBodyKept::Text, QuillBodyKept::Figures}) {
    EndlessSource pipe(bytes.build(), '\x81');
    pipe.ends = given;
    largestAsked = 0;
    watchingMemory = true;
    const QuillDocumentResult result = ReadQuillDocument(pipe, "-", kept);
    watchingMemory = false;
    ASSERT_EQ(result.ErrorMessage, "");
    EXPECT_EQ(result.DataEnd, static_cast<std::int64_t>(given));
    if (kept == QuillBodyKept::Text) {
      EXPECT_GE(largestAsked, given - bytes.bodyStart());
      EXPECT_LE(largestAsked, 2 * given);
    } else {
      EXPECT_LT(largestAsked, std::size_t{1} << 20);
    }
  }
}
#endif

// What is no Quill document is refused after its first block; a document is read as far as its
// text end and its tables say, however much more the source would give.
TEST(Document, ReadsNoMoreThanThePreambleAndTheTextEndSay) {
  EndlessSource zeros("", '\0');
  EXPECT_EQ(ReadQuillDocument(zeros, "-").Failure, QuillFailure::NotQuill);
  EXPECT_LE(zeros.given, 64u << 10);

  QuillBytes bytes = quillBody("");
  bytes.textEnd = 100000;
  const std::string preamble = bytes.build();
  EndlessSource text(preamble, '\0');
  const QuillDocumentResult result = ReadQuillDocument(text, "-");
  ASSERT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.Document.QuillParagraphs, 100000 - 22);
  EXPECT_FALSE(result.cutShort());
  EXPECT_LE(text.given, 100000u + (64u << 10));
}

// A paragraph longer than Quill's 16-bit lengths allow is held in pieces of at most 65,535 bytes,
// broken after a line break where there is one, its styles running on; all its text is there.
TEST(Document, AParagraphLongerThanQuillsIsHeldInPieces) {
  std::string line(1000, 'w');
  line += '\n';
  std::string body = "\x0f" "bold";
  for (int i = 0; i < 150; ++i) body += line;  // 150,150 bytes, a line break every 1,001
  body += std::string(70000, 'u') + "\x0f" "end\0after\0"s;
  const QuillDocumentResult result = readBytes(withTables(quillBody(body)));
  ASSERT_EQ(result.ErrorMessage, "");
  const ParagraphList& paragraphs = result.Document.Paragraphs;
  ASSERT_GE(paragraphs.size(), 5u);
  std::string joined;
  for (std::size_t i = 0; i + 1 < paragraphs.size(); ++i) {
    const Paragraph paragraph = paragraphs[i];
    const std::string text = plainText(paragraph.Runs);
    EXPECT_LE(text.size(), 65535u);
    if (i < 2) {
      EXPECT_EQ(text.back(), '\n') << i;  // broken after a line break
    }
    // Bold runs on into every piece, up to its toggle at the end.
    EXPECT_EQ(paragraph.Runs.front().Style, kBold) << i;
    joined += text;
  }
  EXPECT_EQ(joined, body.substr(1, body.size() - 1 - 11) + "end");
  EXPECT_EQ(plainText(paragraphs.back().Runs), "after");
  EXPECT_EQ(paragraphs.back().Runs.front().Style, 0);
  EXPECT_EQ(result.Document.QuillParagraphs, 2);
  EXPECT_EQ(countLines(result.Document), 152);
}

// The line ends are counted however many there are and wherever they lie, in a file read whole
// or read again: counts many times what a byte holds, the last line end at every place of the
// scans' steps of 16 bytes and beside the reads' blocks, the bytes after it left out.
TEST(Document, LineEndsAreCountedWhereverTheyLie) {
  struct Row {
    std::string body;
    std::int64_t paragraphs, lines;
  };
  std::string manyBreaks;
  for (int i = 0; i < 20000; ++i) manyBreaks += "a\r\n\0"s;
  std::vector<Row> rows = {{std::string(70000, '\0'), 70000, 70000}, {manyBreaks, 20000, 60000}};
  for (const std::size_t before : {0, 1, 15, 16, 17, 4079, 4080, 4081, 32700, 32767, 32768, 65000})
    for (const std::size_t after : {0, 1, 16, 40}) {
      const std::string left = std::string(after / 2, 'x') + "\x0f" + std::string(after - after / 2, 'y');
      rows.push_back({std::string(before, 'a') + "\n" + left.substr(0, after), 1, 1});
    }
  TempDir folder;
  for (const Row& row : rows) {
    const std::size_t before = row.body.find('\n');  // (where a row has one paragraph)
    writeFile(folder.file("x_doc"), withTables(quillBody(row.body)));
    for (const QuillBodyKept kept : {QuillBodyKept::Text, QuillBodyKept::Source}) {
      const QuillDocumentResult result = ReadQuillDocument(folder.file("x_doc"), kept);
      ASSERT_EQ(result.ErrorMessage, "");
      const QuillDocument& document = result.Document;
      ASSERT_EQ(document.Paragraphs.size(), static_cast<std::size_t>(row.paragraphs)) << row.body.size();
      EXPECT_EQ(countLines(document), row.lines) << row.body.size();
      if (row.paragraphs == 1) {
        EXPECT_EQ(plainText(document.Paragraphs[0].Runs), std::string(before, 'a')) << row.body.size();
        EXPECT_EQ(result.LeftOut, static_cast<std::int64_t>(row.body.size() - before - 1)) << row.body.size();
      }
    }
  }
}

// A read that runs out of memory ends in a message, as any other failure does.
TEST(Document, NoMemoryIsAFailureWithAMessage) {
  class NoMemory : public ByteSource {
   public:
    explicit NoMemory(std::string bytes) : bytes_(std::move(bytes)) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
      if (given_ == bytes_.size()) throw std::bad_alloc();
      const std::size_t count = std::min(size, bytes_.size() - given_);
      std::memcpy(buffer, bytes_.data() + given_, count);
      given_ += count;
      return static_cast<std::ptrdiff_t>(count);
    }

   private:
    std::string bytes_;
    std::size_t given_ = 0;
  };
  QuillBytes bytes = quillBody("a\0"s);
  bytes.textEnd = 1 << 20;
  NoMemory source(bytes.build());
  const QuillDocumentResult result = ReadQuillDocument(source, "big_doc");
  EXPECT_EQ(result.Failure, QuillFailure::OutOfMemory);
  EXPECT_EQ(result.ErrorMessage, "big_doc: not enough memory to read the document");
  EXPECT_TRUE(result.Document.Paragraphs.empty());
}

// The text's paragraphs are made when asked for: in order, out of order and far into the text,
// each is the one a reading in order gives, page breaks included (also after an empty paragraph
// that follows a page, and asked alone, without the paragraph).
TEST(Document, ParagraphsAreTheSameInAnyOrderOfAsking) {
  // The names are appended piece by piece: GCC 12 at -O3 takes "p" + name for an overlapping copy.
  const auto name = [](int i) {
    std::string text = "p";
    text += std::to_string(i);
    return text;
  };
  std::string body;
  for (int i = 0; i < 3000; ++i) {
    if (i % 511 == 0) body += '\x0c';
    if (i != 512 && i != 1534) body += name(i);
    body += '\0';
  }
  const std::string file = withTables(quillBody(body));
  // The text kept, and read again from its source.
  for (const QuillBodyKept kept : {QuillBodyKept::Text, QuillBodyKept::Source}) {
    SCOPED_TRACE(kept == QuillBodyKept::Text ? "kept" : "read again");
    const QuillDocumentResult result = ReadQuillDocument(std::make_shared<MemorySource>(file), "x_doc", kept);
    const ParagraphList& paragraphs = result.Document.Paragraphs;
    ASSERT_EQ(paragraphs.size(), 3000u);
    std::vector<std::pair<std::string, bool>> inOrder;
    for (const Paragraph& paragraph : paragraphs) inOrder.emplace_back(plainText(paragraph.Runs), paragraph.PageBreakBefore);
    for (int i = 0; i < 3000; ++i) {
      ASSERT_EQ(inOrder[i].first, i == 512 || i == 1534 ? "" : name(i));
      ASSERT_EQ(inOrder[i].second, i > 0 && (i - 1) % 511 == 0) << i;
      ASSERT_EQ(paragraphs.pageBreakBefore(i), inOrder[i].second) << i;
    }
    for (const std::size_t i : {2999u, 0u, 512u, 511u, 1024u, 1023u, 513u, 7u, 2045u, 1535u, 1534u}) {
      const Paragraph paragraph = paragraphs[i];
      EXPECT_EQ(plainText(paragraph.Runs), inOrder[i].first);
      EXPECT_EQ(paragraph.PageBreakBefore, inOrder[i].second) << i;
    }
    for (const std::size_t i : {513u, 2999u, 1535u, 0u, 512u, 1537u, 1536u})
      EXPECT_EQ(paragraphs.pageBreakBefore(i), inOrder[i].second) << i;
    EXPECT_THROW(paragraphs.at(3000), std::out_of_range);
  }
}

// A line-feed after the last zero byte, with a paragraph table that matches the paragraphs before
// it: the last paragraph has no slot, and every writer takes it without reading past the table.
TEST(Document, TextAfterTheLastZeroByteGoesThroughEveryWriter) {
  const QuillDocumentResult result = readBytes(withTables(quillBody("Dear\0x\n"s)));
  ASSERT_EQ(result.ErrorMessage, "");
  ASSERT_EQ(result.Document.Paragraphs.size(), 2u);
  using Writer = void (*)(const QuillDocument&, const FormatOptions&, const DataSink&);
  std::vector<Writer> writers = {WriteHtml, WriteMarkdown};
#ifdef PLAINTEX_ZIP
  writers.push_back(WriteOdt);
  writers.push_back(WriteDocx);
#endif
  for (const Writer write : writers) {
    std::string out;
    write(result.Document, FormatOptions{}, [&out](std::string_view bytes) { out += bytes; });
    EXPECT_FALSE(out.empty());
  }
}

// --- a body read for its figures alone ---

struct FiguresCase {
  std::string name;
  std::string bytes;
};

void PrintTo(const FiguresCase& row, std::ostream* out) { *out << row.name; }

// A body that is read block by block: paragraphs long and short around the blocks' ends, with
// bold text that starts, ends and runs over the pieces of a paragraph longer than Quill's.
std::string boldAcrossBlocks() {
  std::mt19937 random(7);
  std::string body;
  while (body.size() < 400000) {
    const unsigned kind = random() % 8;
    if (kind == 0) body += std::string(random() % 140000, 'w');
    if (kind == 1) body += '\x0f';
    if (kind == 2) body += "\x10u\x0f" "b";
    if (kind == 3) body += std::string(random() % 5, '\0');
    if (kind == 4) body += "\r\n";
    if (kind > 4) body += "words \x81 and more " + std::to_string(random() % 1000);
  }
  return body;
}

// Bold text with no line end in it, `size` bytes of it: what a body's text after its last line end
// can be, which no paragraph holds.
std::string boldWithoutLineEnds(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "\x0f" "bold\x0f plain ";
  text.resize(size);
  return text;
}

// Bodies whose text after the last line end is long, bold, or nothing but style bytes, after a
// paragraph longer than Quill's or a short one, with the last line end at the ends of the blocks
// a body is read in (32 KB), of Quill's longest paragraph (65,535 bytes) and of the window a text
// is read again through (256 KB).
std::vector<FiguresCase> tailCases() {
  const std::string lines = [] {
    std::string text = "\x0f" "bold";
    while (text.size() < 100000) text += boldWithoutLineEnds(900) + '\n';
    return text;
  }();
  std::vector<FiguresCase> rows = {
      {"LongBoldTailAfterAShortParagraph", "a\0"s + boldWithoutLineEnds(300000)},
      {"LongBoldTailAfterLinesOfALongParagraph", lines + boldWithoutLineEnds(300000)},
      {"LongBoldTailAfterALongParagraphWithoutLineBreaks", boldWithoutLineEnds(70000) + '\0' + boldWithoutLineEnds(70000) + '\n' + boldWithoutLineEnds(140000)},
      {"TailOfStyleBytesAlone", lines + std::string(200000, '\x0f')},
      {"ShortTailOfStyleBytesAlone", "\x0f" "a\n\x0f\x10\x11"s},
      {"NoTailAfterALongParagraph", lines},
  };
  // (The body starts 22 bytes into the file.)
  for (const std::size_t end : {32768u - 22, 65535u, 65536u, 65537u, 2 * 65535u, 262144u - 22, 262144u}) {
    std::string body = boldWithoutLineEnds(end - 1) + '\n';
    rows.push_back({"LastLineEndAt" + std::to_string(end) + "AndABoldTail", body + boldWithoutLineEnds(200000)});
    rows.push_back({"LastLineEndAt" + std::to_string(end) + "AndATailOf65536", body + boldWithoutLineEnds(65536)});
    rows.push_back({"LastLineEndAt" + std::to_string(end) + "AndNoTail", body});
  }
  for (FiguresCase& row : rows) row.bytes = withTables(quillBody(row.bytes));
  return rows;
}

std::vector<FiguresCase> figuresCases() {
  std::string longParagraph(1000, 'w');
  longParagraph += '\n';
  std::string pieces = "\x0f" "bold";
  for (int i = 0; i < 150; ++i) pieces += longParagraph;
  pieces += std::string(70000, 'u') + "\x0f" "end\0after\0"s;
  QuillBytes cut = quillBody("one\0\x0ftwo\0three"s);
  cut.textEnd = 0x7FFFFFFF;
  // No body (a text end of 2^31 and above), and after the preamble bytes that would make a layout
  // table of the lengths the file header gives: no tables either.
  QuillBytes noBody = quillBody("");
  noBody.textEnd = 0xFF0A0C16;
  noBody.gap = std::string(4, '\0') + u16be(20);
  std::string fixed = layoutFixedPart();
  fixed[3] = 60;
  noBody.afterText = fixed + std::string(100, '\0');
  std::vector<FiguresCase> rows = {
      {"BoldOverThePiecesOfALongParagraph", withTables(quillBody(pieces))},
      {"BoldAcrossBlocks", withTables(quillBody(boldAcrossBlocks()))},
      {"ToggledOnAndOffAndEmptyRuns", withTables(quillBody("\x0f" "a\x0f\x0f" "b\x0f c\x10" "d\x0f" "e\0\x0f\x0f\0"s))},
      {"TextAfterTheLastZeroByte", withTables(quillBody("a\0\x0f" "bold tail"s))},
      {"EmptyParagraphsAndLineBreaks", withTables(quillBody(std::string(100000, '\0') + "a\r\nb\n\0"))},
      {"NoTables", quillBody("a\0\x0f" "b\0"s).build()},
      {"CutShort", cut.build()},
      {"NoBody", noBody.build()},
      {"EmptyBody", withTables(quillBody(""))},
  };
  for (FiguresCase& row : tailCases()) rows.push_back(std::move(row));
  for (const char* name : {"amuse.doc", "typefaces.doc", "DEMOS2.DOC", "libC68.doc"})
    if (const std::optional<std::string> file = corpusFile(name)) {
      rows.push_back({name, readFile(*file)});
      rows.push_back({"PcFormOf" + std::string(name), pc_document::pcFormOf(readFile(*file))});
    }
  return rows;
}

class FiguresTable : public testing::TestWithParam<FiguresCase> {};

// The figures counted as the body comes are those of the document read whole (lines, paragraphs,
// bold runs, the page layout and the tab tables, how far the data went), and no text is kept.
TEST_P(FiguresTable, AreTheFiguresOfTheWholeDocument) {
  const std::string& bytes = GetParam().bytes;
  MemorySource whole(bytes), counted(bytes);
  const QuillDocumentResult expected = ReadQuillDocument(whole, "x_doc");
  const QuillDocumentResult result = ReadQuillDocument(counted, "x_doc", QuillBodyKept::Figures);
  ASSERT_EQ(result.ErrorMessage, expected.ErrorMessage);
  const QuillDocument& document = result.Document;
  EXPECT_TRUE(document.Paragraphs.empty());
  EXPECT_EQ(countLines(document), countLines(expected.Document));
  EXPECT_EQ(countBoldRuns(document), countBoldRuns(expected.Document));
  EXPECT_EQ(document.QuillParagraphs, expected.Document.QuillParagraphs);
  const auto layout = [](const QuillDocument& d) {
    return std::tuple(d.Layout.PageLength, d.Layout.TopMargin, d.Layout.BottomMargin, d.Layout.HeaderMargin,
                      d.Layout.FooterMargin, d.Layout.FirstPageNumber, d.Header.Align, d.Footer.Align, d.Header.Bold,
                      d.Footer.Bold, d.TabTables.size(), d.HeaderCaption, d.FooterCaption);
  };
  EXPECT_EQ(layout(document), layout(expected.Document));
  EXPECT_EQ(result.DataEnd, expected.DataEnd);
  EXPECT_EQ(result.TextEnd, expected.TextEnd);
  // No paragraphs, so no formats from the paragraph table and no word about it.
  std::vector<QuillWarning> warnings = expected.Warnings;
  std::erase(warnings, QuillWarning::ParagraphTable);
  EXPECT_EQ(result.Warnings, warnings);
}

// Read again from its source as its paragraphs are made, a body gives the paragraphs of the body
// kept: their runs, formats and page breaks, asked for in order and backwards, and the same
// counts, warnings and ends.
TEST_P(FiguresTable, ReadAgainFromTheSourceAreTheParagraphsKept) {
  const std::string& bytes = GetParam().bytes;
  MemorySource whole(bytes);
  const QuillDocumentResult expected = ReadQuillDocument(whole, "x_doc");
  const QuillDocumentResult result =
      ReadQuillDocument(std::make_shared<MemorySource>(bytes), "x_doc", QuillBodyKept::Source);
  ASSERT_EQ(result.ErrorMessage, expected.ErrorMessage);
  const ParagraphList &paragraphs = result.Document.Paragraphs, &kept = expected.Document.Paragraphs;
  const std::vector<Runs> runs = paragraphRuns(expected.Document);
  EXPECT_EQ(paragraphRuns(result.Document), runs);
  ASSERT_EQ(paragraphs.size(), kept.size());
  const auto fields = [](const Paragraph& p) {
    return std::tuple(p.Format.LeftMargin, p.Format.IndentMargin, p.Format.RightMargin, p.Format.Align,
                      p.Format.TabTable, p.PageBreakBefore);
  };
  // Backwards each is found from a remembered place (one every 512 paragraphs): the last ones, and
  // some before them.
  for (std::size_t i = paragraphs.size(); i-- > 0;) {
    if (i + 600 < paragraphs.size() && i % 97 != 0) continue;
    const Paragraph paragraph = paragraphs[i];
    ASSERT_EQ(runsOf(paragraph.Runs), runs[i]) << i;
    ASSERT_EQ(fields(paragraph), fields(kept[i])) << i;
    ASSERT_EQ(paragraphs.pageBreakBefore(i), kept.pageBreakBefore(i)) << i;
  }
  EXPECT_EQ(countLines(result.Document), countLines(expected.Document));
  EXPECT_EQ(result.Document.QuillParagraphs, expected.Document.QuillParagraphs);
  EXPECT_EQ(result.Warnings, expected.Warnings);
  EXPECT_EQ(std::tuple(result.LeftOut, result.DataEnd, result.TextEnd),
            std::tuple(expected.LeftOut, expected.DataEnd, expected.TextEnd));
}

INSTANTIATE_TEST_SUITE_P(Document, FiguresTable, testing::ValuesIn(figuresCases()), [](const auto& info) {
  std::string name;
  for (const char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// --- the real documents ---

class Corpus : public testing::TestWithParam<const char*> {};

TEST_P(Corpus, ParagraphsAreThePlainLines) {
  const std::optional<std::string> file = corpusFile(GetParam());
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const TQuillDocument plain = ConvertQuillFile(*file);
  const QuillDocumentResult result = ReadQuillDocument(*file);
  ASSERT_EQ(result.ErrorMessage, "");
  EXPECT_TRUE(result.Warnings.empty());
  ASSERT_EQ(countLines(result.Document), static_cast<std::int64_t>(plain.Lines.size()));
  ASSERT_EQ(result.Document.Paragraphs.size(), plain.Lines.size());  // none has a line break
  for (std::size_t i = 0; i < plain.Lines.size(); ++i)
    EXPECT_EQ(asciiPart(plainText(result.Document.Paragraphs[i].Runs)), asciiPart(plain.Lines[i])) << "paragraph " << i;
  EXPECT_EQ(result.Document.HeaderCaption, plain.HeaderCaption);
  EXPECT_EQ(result.Document.FooterCaption, plain.FooterCaption);
}

// The formats alone, which a writer gathers for its styles before the text, are those of the
// paragraphs made whole; also past the paragraph table, and for paragraphs added in code.
TEST_P(Corpus, FormatsAloneAreTheParagraphsFormats) {
  const std::optional<std::string> file = corpusFile(GetParam());
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  QuillDocumentResult result = ReadQuillDocument(*file);
  ASSERT_EQ(result.ErrorMessage, "");
  Paragraph added;
  added.Format.LeftMargin = 3;
  added.Format.TabTable = 0;
  result.Document.Paragraphs.push_back(added);
  const ParagraphList& paragraphs = result.Document.Paragraphs;
  const auto fields = [](const ParagraphFormat& f) {
    return std::tuple(f.LeftMargin, f.IndentMargin, f.RightMargin, f.Align, f.TabTable);
  };
  std::size_t index = 0;
  for (const Paragraph& paragraph : paragraphs) EXPECT_EQ(fields(paragraphs.format(index++)), fields(paragraph.Format));
  EXPECT_EQ(index, paragraphs.size());
  EXPECT_EQ(paragraphs.format(index - 1).LeftMargin, 3);
}

INSTANTIATE_TEST_SUITE_P(Document, Corpus, testing::Values("amuse.doc", "typefaces.doc", "DEMOS2.DOC", "libC68.doc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(Document, TypefacesHasEveryStyle) {
  const std::optional<std::string> file = corpusFile("typefaces.doc");
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const QuillDocument document = ReadQuillDocument(*file).Document;
  const std::vector<Runs> expected = {
      {{"Normal\t", 0}, {"High normal\t", kSuperscript}, {"low normal", kSubscript}},
      {{"Bold", kBold}, {" \t", 0}, {"high bold\t\t", kBold | kSuperscript}, {"low bold", kBold | kSubscript}},
      {{"Normal", kUnderline}, {"\t", 0}, {"high normal", kUnderline | kSuperscript}, {"\t", 0},
       {"low normal", kUnderline | kSubscript}},
      {{"Bold", kBold | kUnderline}, {"\t\t", 0}, {"high bold", kBold | kUnderline | kSuperscript}, {"\t\t", 0},
       {"low bold", kBold | kUnderline | kSubscript}},
  };
  EXPECT_EQ(paragraphRuns(document), expected);
  EXPECT_EQ(countBoldRuns(document), 5);
  EXPECT_EQ(document.Paragraphs[0].Format.LeftMargin, 9);
  EXPECT_EQ(document.Paragraphs[0].Format.IndentMargin, 14);
  EXPECT_EQ(document.Paragraphs[0].Format.RightMargin, 71);
  EXPECT_EQ(document.Footer.Align, PageTextAlignment::Centre);
  EXPECT_TRUE(document.Footer.Bold);
  EXPECT_FALSE(document.Header.shown());
}

TEST(Document, LibC68HasTabTablesPageBreaksHeaderAndFooter) {
  const std::optional<std::string> file = corpusFile("libC68.doc");
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const QuillDocument document = ReadQuillDocument(*file).Document;
  ASSERT_EQ(document.TabTables.size(), 2u);
  std::vector<int> first, second;
  for (const TabStop& stop : document.TabTables[0]) first.push_back(stop.Column);
  for (const TabStop& stop : document.TabTables[1]) second.push_back(stop.Column);
  EXPECT_EQ(first, (std::vector<int>{9, 19, 29, 39, 49, 59, 69}));
  EXPECT_EQ(second, (std::vector<int>{9, 14, 19, 24, 29, 34, 39, 44, 49, 54, 59, 64, 69}));
  // Seven page-break bytes, two of them in one paragraph: six paragraphs start a page, each a
  // section title in bold.
  int breaks = 0;
  for (const Paragraph& paragraph : document.Paragraphs) {
    if (!paragraph.PageBreakBefore) continue;
    ++breaks;
    ASSERT_FALSE(paragraph.Runs.empty());
  }
  EXPECT_EQ(breaks, 6);
  ASSERT_FALSE(document.Paragraphs[0].Runs.empty());
  EXPECT_EQ(runsOf(document.Paragraphs[0].Runs)[0], (StyledRun{"INTRODUCTION", kBold | kUnderline}));
  EXPECT_TRUE(document.Header.shown());
  EXPECT_EQ(document.Header.Align, PageTextAlignment::Centre);
  EXPECT_TRUE(document.Header.Bold);
  EXPECT_NE(plainText(document.Footer.Runs).find("Page: nnn"), std::string::npos);
  EXPECT_EQ(document.Layout.PageLength, 64);
}

TEST(Document, AmuseHasItsQlCharactersAndItsTabs) {
  const std::optional<std::string> file = corpusFile("amuse.doc");
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const QuillDocument document = ReadQuillDocument(*file).Document;
  const auto review = std::find_if(document.Paragraphs.begin(), document.Paragraphs.end(), [](const Paragraph& p) {
    return plainText(p.Runs).rfind("La notori", 0) == 0;
  });
  ASSERT_NE(review, document.Paragraphs.end());
  EXPECT_EQ(runsOf(review->Runs).at(0).text, "La notoriété de ");
  EXPECT_EQ(runsOf(review->Runs).at(1), (StyledRun{"Gérard LAUZIER", kBold}));
  EXPECT_EQ(review->Format.TabTable, 0);
  EXPECT_EQ(plainText(document.Footer.Runs), "page nnn");
}

TEST(Document, DemosOpensWithACentredTitle) {
  const std::optional<std::string> file = corpusFile("DEMOS2.DOC");
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const QuillDocument document = ReadQuillDocument(*file).Document;
  ASSERT_FALSE(document.Paragraphs.empty());
  EXPECT_EQ(document.Paragraphs[0].Format.Align, Alignment::Centre);
  EXPECT_NE(plainText(document.Paragraphs[0].Runs).find("DJTOOLKIT"), std::string::npos);
}

}  // namespace
