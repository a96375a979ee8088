// The made-up documents the benchmarks read: every kind of body is read with the tables the
// generator writes after it, where a Quill table can describe its paragraphs, so that the
// formatted benchmarks measure the path a document Quill wrote takes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "quill_document.h"
#include "quill_fixture.h"
#include "quill_generator.h"
#include "quill_reader.h"

using namespace quill_fixture;

namespace {

struct GeneratedCase {
  const char* caption;
  QuillBodyKind body;
  std::uint64_t bytes;
  bool tablesUsed;  // false where the paragraphs are more than one table counts
};

class Generator : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(Generator, WritesTablesThatDescribeItsBody) {
  const GeneratedCase& c = GetParam();
  TempDir folder;
  const std::string name = folder.file("generated_doc");
  {
    std::ofstream out(name, std::ios::binary);
    QuillGeneratorOptions options;
    options.bodyBytes = c.bytes;
    options.body = c.body;
    writeQuillDocument(out, options);
  }
  const QuillDocumentResult result = ReadQuillDocument(name);
  ASSERT_EQ(result.ErrorMessage, "");
  const std::vector<QuillWarning> expected =
      c.tablesUsed ? std::vector<QuillWarning>{} : std::vector<QuillWarning>{QuillWarning::ParagraphTable};
  EXPECT_EQ(result.Warnings, expected);
  // The whole body counts, and the formatted paragraphs are the plain lines.
  const TQuillDocument plain = ConvertQuillFile(name);
  EXPECT_EQ(result.Document.Paragraphs.size(), plain.Lines.size());
  EXPECT_FALSE(plain.Lines.empty());
  EXPECT_EQ(result.Document.TabTables.size(), 3u);
  EXPECT_EQ(result.Document.Layout.PageLength, 66);
  if (!c.tablesUsed || c.body == QuillBodyKind::EmptyLines || c.body == QuillBodyKind::QlCharacters ||
      c.body == QuillBodyKind::ControlCodes)
    return;
  // Text and sections: paragraphs of several looks, with tab tables.
  std::set<std::pair<int, int>> looks;
  for (const Paragraph& paragraph : result.Document.Paragraphs)
    looks.emplace(static_cast<int>(paragraph.Format.Align) * 100 + paragraph.Format.LeftMargin, paragraph.Format.TabTable);
  EXPECT_GE(looks.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Generator,
    ::testing::Values(GeneratedCase{"Text", QuillBodyKind::Text, 8192, true},
                      GeneratedCase{"TextOfMoreParagraphsThanATable", QuillBodyKind::Text, 3 << 20, false},
                      GeneratedCase{"Sections", QuillBodyKind::Formatted, 8192, true},
                      // Long enough that the paragraphs must grow to be counted.
                      GeneratedCase{"SectionsOf3MB", QuillBodyKind::Formatted, 3 << 20, true},
                      GeneratedCase{"SectionsCutInAParagraph", QuillBodyKind::Formatted, 100001, true},
                      GeneratedCase{"QlCharacters", QuillBodyKind::QlCharacters, 8192, true},
                      GeneratedCase{"ControlCodes", QuillBodyKind::ControlCodes, 8192, true},
                      GeneratedCase{"EmptyLines", QuillBodyKind::EmptyLines, 4096, true},
                      GeneratedCase{"MoreEmptyLinesThanATable", QuillBodyKind::EmptyLines, 8192, false}),
    [](const ::testing::TestParamInfo<GeneratedCase>& info) { return std::string(info.param.caption); });

TEST(Generator, RefusesSectionsBeyondWhatATableDescribes) {
  std::ostringstream out;
  QuillGeneratorOptions options;
  options.body = QuillBodyKind::Formatted;
  options.bodyBytes = kMaxFormattedBody + 1;
  EXPECT_THROW(writeQuillDocument(out, options), std::invalid_argument);
}

}  // namespace
