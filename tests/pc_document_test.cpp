// PC Quill documents: each real QL document of the corpus in its PC form gives the same captions,
// lines and formatted documents (html and Markdown) as the QL original (its characters that code
// page 437 lacks as '?' in both), and fixtures for what only a PC document has.
#include <gtest/gtest.h>

#include "cp437.h"
#include "html_writer.h"
#include "markdown_writer.h"
#include "pc_document.h"
#include "quill_document.h"
#include "quill_fixture.h"
#include "quill_reader.h"
#include "quill_source.h"

using namespace quill_fixture;
using namespace pc_document;
using namespace std::string_literals;

namespace {

// The document's html and Markdown, one after the other.
std::string formatted(const QuillDocument& document) {
  std::string out;
  FormatOptions options;
  options.title = "doc";
  WriteHtml(document, options, [&out](std::string_view bytes) { out += bytes; });
  WriteMarkdown(document, options, [&out](std::string_view bytes) { out += bytes; });
  return out;
}

class PcCorpus : public testing::TestWithParam<const char*> {};

TEST_P(PcCorpus, GivesWhatTheQlOriginalGives) {
  const std::optional<std::string> name = corpusFile(GetParam());
  if (!name) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const std::string original = readFile(*name);
  const std::string ql = qlWithCp437Characters(original), pc = pcFormOf(original);
  MemorySource qlSource(ql), pcSource(pc);
  const TQuillDocument qlText = ConvertQuillSource(qlSource, "doc"), pcText = ConvertQuillSource(pcSource, "doc");
  ASSERT_EQ(pcText.ErrorMessage, "");
  EXPECT_EQ(pcText.Machine, QuillMachine::PC);
  EXPECT_EQ(pcText.HeaderCaption, qlText.HeaderCaption);
  EXPECT_EQ(pcText.FooterCaption, qlText.FooterCaption);
  EXPECT_EQ(pcText.Lines, qlText.Lines);

  MemorySource qlAgain(ql), pcAgain(pc);
  const QuillDocumentResult qlDocument = ReadQuillDocument(qlAgain, "doc"), pcDocument = ReadQuillDocument(pcAgain, "doc");
  ASSERT_EQ(pcDocument.ErrorMessage, "");
  EXPECT_TRUE(pcDocument.Warnings.empty());
  EXPECT_EQ(pcDocument.Document.Layout.PageLength, qlDocument.Document.Layout.PageLength);
  EXPECT_EQ(pcDocument.Document.Layout.TopMargin, qlDocument.Document.Layout.TopMargin);
  EXPECT_EQ(pcDocument.Document.Footer.Bold, qlDocument.Document.Footer.Bold);
  EXPECT_EQ(pcDocument.Document.TabTables.size(), qlDocument.Document.TabTables.size());
  EXPECT_EQ(formatted(pcDocument.Document), formatted(qlDocument.Document));
}

INSTANTIATE_TEST_SUITE_P(Pc, PcCorpus, testing::Values("amuse.doc", "typefaces.doc", "DEMOS2.DOC", "libC68.doc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// The tool leaves out no character that both sets have.
TEST(Pc, AmuseKeepsItsAccentsInCodePage437) {
  const std::optional<std::string> name = corpusFile("amuse.doc");
  if (!name) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const std::string pc = pcFormOf(readFile(*name));
  MemorySource source(pc);
  const TQuillDocument document = ConvertQuillSource(source, "amuse");
  bool found = false;
  for (const std::string& line : document.Lines) found = found || line.find("La notoriété de") != std::string::npos;
  EXPECT_TRUE(found);
}

// A PC layout table written by hand at the PC's offsets, and justification bytes with the line
// spacing in their high four bits.
TEST(Pc, LayoutFieldsAndJustificationOfThePc) {
  QuillBytes bytes;
  bytes.header = "Head";
  bytes.footer = "Foot";
  bytes.body = "left\0centre\0justified\0unknown\0"s;
  // bottom 2, line gap 1, page 60 lines from page 7, top 4; header right and bold, footer left,
  // header margin 3, footer margin 1.
  const std::string fixed("\x02\x01\x3c\x07\x04\0\0\0\0\0\x10\x00\x40\x00\x12\x00\x03\x01\x03\x01\x01\x00", 22);
  const std::string layout = fixed + tabTable(1, {9, 19}) + std::string(2, '\0');
  const std::string ql = withTables(bytes, {{9, 14, 72, 0x14, 1}, {9, 14, 72, 0x25, 1}, {9, 14, 72, 0x36, 1}, {9, 14, 72, 0x37, 1}}, layout);
  const std::string pc = withPcNumbers(ql);
  MemorySource source(pc);
  const QuillDocumentResult result = ReadQuillDocument(source, "pc_doc");
  ASSERT_EQ(result.ErrorMessage, "");
  EXPECT_TRUE(result.Warnings.empty());
  const QuillDocument& document = result.Document;
  EXPECT_EQ(document.Machine, QuillMachine::PC);
  EXPECT_EQ(document.Layout.BottomMargin, 2);
  EXPECT_EQ(document.Layout.PageLength, 60);
  EXPECT_EQ(document.Layout.FirstPageNumber, 7);
  EXPECT_EQ(document.Layout.TopMargin, 4);
  EXPECT_EQ(document.Layout.HeaderMargin, 3);
  EXPECT_EQ(document.Layout.FooterMargin, 1);
  EXPECT_EQ(document.Header.Align, PageTextAlignment::Right);
  EXPECT_EQ(document.Footer.Align, PageTextAlignment::Left);
  EXPECT_TRUE(document.Header.Bold);
  EXPECT_FALSE(document.Footer.Bold);
  ASSERT_EQ(document.TabTables.size(), 1u);
  EXPECT_EQ(document.TabTables[0].at(1).Column, 19);
  const Alignment expected[] = {Alignment::Left, Alignment::Centre, Alignment::Justified, Alignment::Left};
  ASSERT_EQ(document.Paragraphs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(document.Paragraphs[i].Format.Align, expected[i]) << i;
  EXPECT_EQ(document.HeaderCaption, "Head");
}

// Every byte of a PC body: the control codes as in a QL document, the rest code page 437.
TEST(Pc, BodyBytesAreCodePage437) {
  std::string body;
  for (int byte = 32; byte < 256; ++byte) body += static_cast<char>(byte);
  const std::string pc = withPcNumbers(quillDocument("\x9c\x7f", "F", "a\x0f\x13" + body + "\0"s));
  MemorySource source(pc);
  const TQuillDocument document = ConvertQuillSource(source, "pc_doc");
  ASSERT_EQ(document.Lines.size(), 1u);
  std::string expected = "a";
  for (int byte = 32; byte < 256; ++byte) expected.append(cp437Utf8Table()[byte].bytes, cp437Utf8Table()[byte].size);
  EXPECT_EQ(document.Lines[0], expected);
  EXPECT_NE(document.Lines[0].find("_`a"), std::string::npos);  // 0x60 is the grave accent on the PC
  EXPECT_NE(document.Lines[0].find("ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"), std::string::npos);
  EXPECT_EQ(document.HeaderCaption, "£⌂");
}

}  // namespace
