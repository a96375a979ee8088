// The document as a PDF of our own in the system's faces (system_faces.h), read back with
// poppler-utils: the words,
// the pages, the page numbers, justified lines and tab columns where the layout put them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <set>

#include "system_faces.h"
#include "laid_out_text.h"
#include "pdf_helpers.h"
#include "quill_document.h"
#include "quill_generator.h"

using testing_pdf::pdfInfo;
using testing_pdf::pdfWords;
using testing_pdf::Row;

namespace {

bool havePoppler() { return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(); }

std::string corpusFile(const char* name) { return std::string(PLAINTEX_CORPUS) + "/" + name; }

QString writePdf(const QTemporaryDir& folder, const QuillDocument& document, const FormatOptions& options,
                 const char* name) {
  const QString file = folder.filePath(QString::fromLatin1(name));
  std::string bytes;
  WritePdf(document, options, [&bytes](std::string_view piece) { bytes += piece; });
  QFile out(file);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return file;
}

// The words of the text, without the blanks, tabs and soft hyphens between and in them.
QString compact(const std::string& text) {
  QString plain = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  plain.remove(QChar(0xAD));
  return testing_pdf::comparable(plain);
}

class LibC68Pdf : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!havePoppler()) return;
    QuillDocumentResult read = ReadQuillDocument(corpusFile("libC68.doc"));
    if (!read.ErrorMessage.empty()) return;
    document_ = new QuillDocument(std::move(read.Document));
    folder_ = new QTemporaryDir;
    FormatOptions options;
    options.title = "libC68.doc";
    file_ = new QString(writePdf(*folder_, *document_, options, "libC68.pdf"));
    pages_ = new std::vector<std::vector<Row>>(pdfWords(*file_));
    frame_ = new PageFrame(Paper::A4, *document_);
  }
  static void TearDownTestSuite() {
    delete document_;
    delete folder_;
    delete file_;
    delete pages_;
    delete frame_;
  }
  void SetUp() override {
    if (!havePoppler()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    if (!document_) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
  }

  static std::map<long, std::vector<Row>> rows(const std::vector<Row>& words) { return testing_pdf::rowsByTop(words); }

  static inline QuillDocument* document_ = nullptr;
  static inline QTemporaryDir* folder_ = nullptr;
  static inline QString* file_ = nullptr;
  static inline std::vector<std::vector<Row>>* pages_ = nullptr;
  static inline PageFrame* frame_ = nullptr;
};

TEST_F(LibC68Pdf, EveryWordOfTheTextInOrderBetweenEachPagesHeaderAndFooter) {
  QString body;
  for (const std::vector<Row>& page : *pages_) {
    const auto byTop = rows(page);
    ASSERT_GE(byTop.size(), 3u);
    auto row = std::next(byTop.begin());           // after the header
    const auto end = std::prev(byTop.end());       // before the footer
    for (; row != end; ++row)
      for (const Row& word : row->second) body += word.text;
  }
  std::string text;
  for (const Paragraph& paragraph : document_->Paragraphs) text += plainText(paragraph.Runs);
  // A word broken at a soft hyphen shows its hyphen.
  QString expected = compact(text);
  EXPECT_EQ(testing_pdf::comparable(body).remove(QLatin1Char('-')), expected.remove(QLatin1Char('-')));
}

TEST_F(LibC68Pdf, PagesOfThePageLengthEachWithItsOwnNumberInTheFooter) {
  const std::vector<std::vector<Row>>& pages = *pages_;
  ASSERT_GT(pages.size(), 10u);
  EXPECT_EQ(pdfInfo(*file_, QStringLiteral("Pages")).toInt(), static_cast<int>(pages.size()));
  EXPECT_EQ(pdfInfo(*file_, QStringLiteral("Page size")), QStringLiteral("595 x 842 pts (A4)"));
  std::set<long> footerTops;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const auto byTop = rows(pages[i]);
    const std::vector<Row>& footer = std::prev(byTop.end())->second;
    EXPECT_EQ(footer.back().text.toInt(), document_->Layout.FirstPageNumber + static_cast<int>(i));
    footerTops.insert(std::prev(byTop.end())->first);
    // The footer's line is the page's footer row: the page is the document's page length.
    EXPECT_NEAR(footer.front().yMin, frame_->rowY(frame_->footerRow()), frame_->lineHeight());
  }
  EXPECT_EQ(footerTops.size(), 1u) << "every footer on the same line";
}

TEST_F(LibC68Pdf, SectionTitlesAfterAPageBreakStartTheirPage) {
  std::vector<QString> titles;
  for (const Paragraph& paragraph : document_->Paragraphs)
    if (paragraph.PageBreakBefore && !paragraph.Runs.empty()) titles.push_back(compact(plainText(paragraph.Runs)));
  ASSERT_GE(titles.size(), 5u);
  std::vector<QString> firstLines;
  for (const std::vector<Row>& page : *pages_) {
    const auto byTop = rows(page);
    QString line;
    for (const Row& word : std::next(byTop.begin())->second) line += word.text;
    firstLines.push_back(line);
    // The first line of text stands on the body's first row.
    EXPECT_NEAR(std::next(byTop.begin())->second.front().yMin, frame_->rowY(frame_->bodyFirstRow()),
                frame_->lineHeight());
  }
  for (const QString& title : titles)
    EXPECT_NE(std::find(firstLines.begin(), firstLines.end(), title), firstLines.end()) << title.toStdString();
}

TEST_F(LibC68Pdf, JustifiedLinesReachTheRightMarginAndTabColumnsLineUp) {
  int reaching = 0;
  std::map<long, int> tabColumnStarts;  // x of the second word of each row of the routine tables
  for (const std::vector<Row>& page : *pages_)
    for (const auto& [top, row] : rows(page)) {
      for (const int right : {71, 72, 73})
        if (std::abs(row.back().xMax - frame_->columnX(right)) < 0.5) ++reaching;
      if (row.size() == 4 && std::abs(row.front().xMin - frame_->columnX(14)) < 0.5)
        ++tabColumnStarts[std::lround(row[1].xMin * 10)];
    }
  EXPECT_GT(reaching, 300) << "justified lines end at their right margin";
  // The lists of routines are set in tab columns: many rows have their second word at one x.
  ASSERT_FALSE(tabColumnStarts.empty());
  const auto most = std::max_element(tabColumnStarts.begin(), tabColumnStarts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_GE(most->second, 10);
  EXPECT_NEAR(most->first / 10.0, frame_->columnX(29), 0.5) << "the table's stop at column 29";
}

TEST_F(LibC68Pdf, FontsAreEmbeddedAndFixedPitchAndNoWordComesNearTheEdges) {
  const QString fonts = testing_pdf::run(QStringLiteral("pdffonts"), {*file_});
  EXPECT_TRUE(fonts.contains(QLatin1String("LiberationMono"))) << fonts.toStdString();
  for (const QString& line : fonts.split(QLatin1Char('\n')).mid(2))
    if (!line.isEmpty()) {
      EXPECT_TRUE(line.contains(QLatin1String(" yes "))) << line.toStdString();
    }
  const double edge = 72 * 10 / 25.4;
  for (const std::vector<Row>& page : *pages_)
    for (const Row& word : page) {
      EXPECT_GE(word.xMin, edge) << word.text.toStdString();
      EXPECT_LE(word.xMax, 595.276 - edge) << word.text.toStdString();
      EXPECT_GE(word.yMin, edge) << word.text.toStdString();
    }
}

// Bold and italic in the face's own bold and italic, a superscript above the line and a
// subscript below it, on a page of our own.
TEST(SystemFacesPdf, StylesInTheFacesOwnWeightsAndScriptsOffTheLine) {
  if (!havePoppler()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  QuillDocument document;
  document.Header.Align = document.Footer.Align = PageTextAlignment::None;
  Paragraph paragraph;
  paragraph.Runs = {TextRun{"plain ", 0},      TextRun{"heavy", kBold},  TextRun{" ", 0},
                    TextRun{"slanted", kItalic}, TextRun{" low ", 0},    TextRun{"high", kSuperscript},
                    TextRun{" base ", 0},       TextRun{"deep", kSubscript}};
  document.Paragraphs = {paragraph};
  QTemporaryDir folder;
  const QString file = writePdf(folder, document, FormatOptions{}, "styles.pdf");
  const QString fonts = testing_pdf::run(QStringLiteral("pdffonts"), {file});
  for (const char* face : {"LiberationMono-Bold", "LiberationMono-Italic", "LiberationMono "})
    EXPECT_TRUE(fonts.contains(QLatin1String(face))) << face << "\n" << fonts.toStdString();
  const std::vector<std::vector<Row>> pages = pdfWords(file);
  ASSERT_EQ(pages.size(), 1u);
  std::map<QString, Row> words;
  for (const Row& word : pages[0]) words[word.text] = word;
  ASSERT_EQ(words.count(QStringLiteral("low")) + words.count(QStringLiteral("high")) + words.count(QStringLiteral("deep")), 3u);
  // Smaller, so the superscript's top is only a little higher than the line's; the subscript's
  // well below.
  EXPECT_LT(words[QStringLiteral("high")].yMin, words[QStringLiteral("low")].yMin - 0.5);
  EXPECT_GT(words[QStringLiteral("deep")].yMin, words[QStringLiteral("base")].yMin + 3);
  // Each word where the layout put it: the columns of the fixed-pitch face, from the indent.
  const PageFrame frame(Paper::A4, document);
  EXPECT_NEAR(words[QStringLiteral("slanted")].xMin, frame.columnX(14 + 12), 0.5);
}

// What readers of PDF find in every corpus document's PDF: pdftotext -layout reads the laid-out
// text's pages, each page's characters in the same order (its columns of blanks aside, which it
// sets by its own measure), and qpdf --check finds nothing wrong with the file.
TEST(SystemFacesPdf, ReadersFindTheLaidOutTextPageByPageAndNothingWrong) {
  if (!havePoppler()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const bool haveQpdf = !QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty();
  const QStringList documents = QDir(QStringLiteral(PLAINTEX_CORPUS)).entryList({"*.doc", "*.DOC"}, QDir::Files);
  if (documents.isEmpty()) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
  QTemporaryDir folder;
  // A page's text without its blanks and line ends.
  const auto pages = [](const QString& text) {
    QStringList out = text.split(QLatin1Char('\f'));
    for (QString& page : out) page.remove(QRegularExpression(QStringLiteral("\\s")));
    while (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
    return out;
  };
  for (const QString& name : documents) {
    SCOPED_TRACE(name.toStdString());
    QuillDocumentResult read = ReadQuillDocument(corpusFile(name.toUtf8().constData()));
    ASSERT_EQ(read.ErrorMessage, "");
    const QString pdf = writePdf(folder, read.Document, FormatOptions{}, "corpus.pdf");
    std::string laidOut;
    WriteLaidOutText(read.Document, FormatOptions{}, [&laidOut](std::string_view piece) { laidOut += piece; });
    const QStringList expected = pages(QString::fromUtf8(laidOut.data(), static_cast<qsizetype>(laidOut.size())).remove(QChar(0xAD)));
    const QStringList found = pages(testing_pdf::run(QStringLiteral("pdftotext"), {"-layout", pdf, "-"}));
    ASSERT_EQ(found.size(), expected.size());
    for (qsizetype i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], expected[i]) << "page " << i + 1;
    if (haveQpdf) {
      QProcess qpdf;
      qpdf.start(QStringLiteral("qpdf"), {"--check", pdf});
      ASSERT_TRUE(qpdf.waitForFinished(30000));
      EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardOutput().toStdString();
      EXPECT_TRUE(qpdf.readAllStandardError().isEmpty());
    }
  }
}

// qpdf --check finds nothing wrong with the PDF of a made-up document of every kind of body (the
// longest of them written on the packing thread), with captions of unbalanced parentheses and
// backslashes, alone on A4 and all of them in one file on Letter with their outline.
TEST(SystemFacesPdf, QpdfFindsNothingWrongInMadeUpDocumentsOfEveryKind) {
  if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) GTEST_SKIP() << "qpdf is not installed";
  QTemporaryDir folder;
  const auto check = [](const QString& pdf) {
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {"--check", pdf});
    ASSERT_TRUE(qpdf.waitForFinished(30000));
    EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardOutput().toStdString();
    EXPECT_TRUE(qpdf.readAllStandardError().isEmpty());
  };
  const struct {
    QuillBodyKind body;
    std::uint64_t bytes;
  } kinds[] = {{QuillBodyKind::Text, 300},         {QuillBodyKind::Text, 40000},        {QuillBodyKind::Formatted, 60000},
               {QuillBodyKind::EmptyLines, 20000}, {QuillBodyKind::QlCharacters, 8000}, {QuillBodyKind::ControlCodes, 8000}};
  std::vector<QuillDocument> documents;
  for (const auto& kind : kinds) {
    QuillGeneratorOptions options;
    options.body = kind.body;
    options.bodyBytes = kind.bytes;
    options.header = "Odd (header \\ with ) parens ((";
    options.footer = "page nnn \\) of (";
    const std::string file = folder.filePath(QStringLiteral("made_doc")).toStdString();
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      writeQuillDocument(out, options);
    }
    QuillDocumentResult read = ReadQuillDocument(file);
    ASSERT_EQ(read.ErrorMessage, "");
    SCOPED_TRACE(documents.size());
    check(writePdf(folder, read.Document, FormatOptions{}, "made.pdf"));
    documents.push_back(std::move(read.Document));
  }
  FormatOptions letter;
  letter.paper = Paper::Letter;
  const SystemFaces faces(letter.face);
  std::string bytes;
  {
    PdfFile file(faces, [&bytes](std::string_view piece) { bytes += piece; }, PdfFileInfo{"All (of them", "Plaintex", 0});
    for (const QuillDocument& document : documents) file.addDocument(document, letter, documentTitle(document, letter));
    file.finish();
  }
  QFile out(folder.filePath(QStringLiteral("all.pdf")));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes.data(), static_cast<qint64>(bytes.size()));
  out.close();
  check(out.fileName());
}

// Sub- and superscripts at full pitch, as Quill's printer set them: each character a column, its
// smaller glyph centred in it, so that the typefaces document's columns 14, 29 and 49 hold and the
// word after a script's blank starts on its column too ("High normal": "normal" on column 34).
TEST(SystemFacesPdf, ScriptsTakeAColumnACharacterTheirGlyphsCentred) {
  if (!havePoppler()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  QuillDocumentResult read = ReadQuillDocument(corpusFile("typefaces.doc"));
  if (!read.ErrorMessage.empty()) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
  QTemporaryDir folder;
  const std::vector<std::vector<Row>> pages = pdfWords(writePdf(folder, read.Document, FormatOptions{}, "typefaces.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  const PageFrame frame(Paper::A4, read.Document);
  const double centred = (1 - 0.7) / 2;
  std::map<QString, std::set<long>> columns;  // of each word's starts
  for (const Row& word : pages[0]) {
    const double column = (word.xMin - frame.columnX(0)) / frame.pitch();
    const double off = column - std::floor(column + 0.05);
    EXPECT_TRUE(std::abs(off) < 0.05 || std::abs(off - centred) < 0.05) << word.text.toStdString() << " at " << column;
    columns[word.text].insert(std::lround(std::floor(column + 0.05)));
  }
  EXPECT_EQ(columns[QStringLiteral("Normal")], (std::set<long>{14}));
  EXPECT_EQ(columns[QStringLiteral("High")], (std::set<long>{29}));
  EXPECT_EQ(columns[QStringLiteral("low")], (std::set<long>{49}));
  EXPECT_EQ(columns[QStringLiteral("normal")], (std::set<long>{34, 53}));
}

// A centred title and the centred footer on the text's centre (columns 30 to 70: the centre at
// 50), the title's indent leaving it where it is, as in the laid-out text.
TEST(SystemFacesPdf, CentredLinesStandOnTheTextsCentre) {
  if (!havePoppler()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  QuillDocument document;
  document.Layout = PageLayout{20, 1, 1, 1, 1, 1};
  document.Header.Align = PageTextAlignment::None;
  document.Footer = PageText{{TextRun{"page nnn", 0}}, PageTextAlignment::Centre, false};
  Paragraph title, body;
  title.Runs = {TextRun{"Titles", 0}};
  title.Format = ParagraphFormat{30, 36, 70, Alignment::Centre, -1};
  body.Runs = {TextRun{"Body text", 0}};
  body.Format = ParagraphFormat{30, 30, 70, Alignment::Left, -1};
  document.Paragraphs = {title, body};
  QTemporaryDir folder;
  const std::vector<std::vector<Row>> pages = pdfWords(writePdf(folder, document, FormatOptions{}, "centred.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  std::map<QString, Row> words;
  for (const Row& word : pages[0]) words[word.text] = word;
  ASSERT_EQ(words.count(QStringLiteral("Titles")) + words.count(QStringLiteral("page")), 2u);
  const PageFrame frame(Paper::A4, document);
  EXPECT_NEAR(words[QStringLiteral("Titles")].xMin, frame.columnX(47), 0.5);
  EXPECT_NEAR(words[QStringLiteral("Body")].xMin, frame.columnX(30), 0.5);
  EXPECT_NEAR(words[QStringLiteral("page")].xMin, frame.columnX(47), 0.5);
}

}  // namespace
