// Real prints: the printing component on the shared QPrinter, writing PDF files that
// poppler-utils read back (pdfinfo for the pages and the title, pdftotext -bbox for where each
// word stands).
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPrintDialog>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>

#include "utf8.h"
#include "application.h"
#include "composition.h"
#include "cursor.h"
#include "memoprint.h"
#include "modal.h"
#include "file_size_limit.h"
#include "pdf_helpers.h"
#include "qtfont.h"
#include "quill_reader.h"
#include "unprivileged.h"

using namespace testing_pdf;

namespace {

class RealPrintTest : public ::testing::Test {
 protected:
  RealPrintTest() {
    pdf = dir.filePath(QStringLiteral("print.pdf"));
    QPrinter& device = Printer().Device();
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(pdf);
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(QPageLayout::Portrait);
    memo.resize(300, 400);
    memo.show();
    print.MemoName = &memo;
    print.PrintHeader = true;
    print.PrintFooter = true;
    print.Title = QStringLiteral("Accounts");
    print.OnNewPage = [](TMemoPrint* sender, int page, int total) {
      ComposePageTexts(*sender, {QStringLiteral("Accounts"), true, true},
                       {QStringLiteral("Footer"), true, false}, page, total);
    };
  }

  void fill(int lines) {
    memo.Lines().BeginUpdate();
    for (int i = 0; i < lines; ++i)
      memo.Lines().Add(QStringLiteral("Line%1").arg(i, 4, 10, QLatin1Char('0')).toStdString());
    memo.Lines().EndUpdate();
  }

  // Body lines on a page of the printer as it stands, in the view's font.
  int bodyLines() {
    Printer().SetCanvasFont(memo.Font());
    return Printer().PageHeight() / Printer().TextHeight(QStringLiteral("X")) - 4;
  }

  // The printable area in points, as the PDF measures it.
  QRectF paintRect() const {
    return Printer().Device().pageLayout().paintRect(QPageLayout::Point);
  }

  QTemporaryDir dir;
  QString pdf;
  TMemo memo;
  TMemoPrint print;
};

// A long paragraph counts as the lines the view breaks it into at its width.
TEST_F(RealPrintTest, EveryLineOnItsPageInOrderWithHeadingAndFooting) {
  QString paragraph;
  for (int i = 0; i < 40; ++i) paragraph += QStringLiteral("word%1 ").arg(i);
  memo.Lines().Add(paragraph.trimmed().toStdString());
  fill(2 * bodyLines());
  const int count = memo.Lines().Count();
  ASSERT_GT(count, 2 * bodyLines() + 1);
  const int body = bodyLines();
  const int pages = (count + body - 1) / body;
  ASSERT_EQ(pages, 3);

  print.Execute();

  EXPECT_EQ(pdfInfo(pdf, "Pages"), QString::number(pages));
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(int(rows.size()), pages);
  const QRectF area = paintRect();
  int next = 0;
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE(p + 1);
    const auto& page = rows[std::size_t(p)];
    ASSERT_GE(page.size(), 3u);
    const Row& heading = page.front();
    const Row& footing = page.back();
    EXPECT_EQ(heading.text, QStringLiteral("Accounts Page %1 of %2").arg(p + 1).arg(pages));
    EXPECT_EQ(footing.text, QStringLiteral("Footer Page %1").arg(p + 1));
    // Its top at the top of the printable area; right on odd pages, left on even ones.
    EXPECT_NEAR(heading.yMin, area.top(), 1.0);
    if (p % 2 == 0) {
      EXPECT_NEAR(heading.xMax, area.right(), 1.5);
      EXPECT_NEAR(footing.xMax, area.right(), 1.5);
    } else {
      EXPECT_NEAR(heading.xMin, area.left(), 1.0);
      EXPECT_NEAR(footing.xMin, area.left(), 1.0);
    }
    for (std::size_t r = 1; r + 1 < page.size(); ++r, ++next) {
      EXPECT_EQ(page[r].text, QString::fromLatin1(memo.Lines()[next].c_str()).trimmed());
      EXPECT_NEAR(page[r].xMin, area.left(), 1.0);
    }
  }
  EXPECT_EQ(next, count);
}

// A real document: its display lines, each page's lines together, with the heading on top.
TEST_F(RealPrintTest, CorpusDocumentPrintsPageByPage) {
  const std::filesystem::path file = std::filesystem::path(PLAINTEX_CORPUS) / "libC68.doc";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  const TQuillDocument document = ConvertQuillFile(file.string());
  ASSERT_TRUE(document.ErrorMessage.empty()) << document.ErrorMessage;
  memo.Lines().BeginUpdate();
  for (const std::string& line : document.Lines) memo.Lines().Add(line);
  memo.Lines().EndUpdate();
  const int count = memo.Lines().Count();
  const int body = bodyLines();
  const int pages = (count + body - 1) / body;
  ASSERT_GT(pages, 2);

  print.Execute();

  EXPECT_EQ(pdfInfo(pdf, "Pages"), QString::number(pages));
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(int(rows.size()), pages);
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE(p + 1);
    const auto& page = rows[std::size_t(p)];
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page.front().text, QStringLiteral("Accounts Page %1 of %2").arg(p + 1).arg(pages));
    QString printed, expected;
    for (std::size_t r = 1; r + 1 < page.size(); ++r) printed += page[r].text;
    for (int i = p * body; i < std::min(count, (p + 1) * body); ++i)
      expected += fromUtf8(memo.Lines()[i]);
    EXPECT_EQ(comparable(printed), comparable(expected));
  }
}

// 11 pixels on the screen print as 8 points, not as 11 printer pixels: the line pitch is the
// height of an 8-point font.
TEST_F(RealPrintTest, ViewFontPrintsAtItsSizeInPoints) {
  fill(3);
  print.Execute();
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 5u);
  const double pitch = rows[0][2].yMin - rows[0][1].yMin;
  EXPECT_GT(pitch, 8.0);
  EXPECT_LT(pitch, 12.0);
}

// The shared printer keeps its engine from job to job; each job draws in its own view's colour,
// on every page, the second job's black text not in the first one's red.
TEST_F(RealPrintTest, EachPrintInARunDrawsInItsOwnFontColour) {
  fill(bodyLines() + 5);
  const std::pair<const char*, TColor> cases[] = {{"red", clRed}, {"black", clBlack}, {"red again", clRed}};
  int job = 0;
  for (const auto& [name, colour] : cases) {
    SCOPED_TRACE(name);
    TFont font = memo.Font();
    font.Color = colour;
    memo.SetFont(font);
    pdf = dir.filePath(QStringLiteral("job%1.pdf").arg(++job));
    Printer().Device().setOutputFileName(pdf);
    print.Execute();
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE(page);
      const Ink ink = inkOnPage(pdf, page);
      const int wanted = colour == clRed ? ink.red : ink.black;
      const int other = colour == clRed ? ink.black : ink.red;
      EXPECT_GT(wanted, 500);
      EXPECT_EQ(other, 0);
    }
  }
}

// A run starts with margins of 15 millimetres, so the heading stands clear of the paper's edge.
TEST_F(RealPrintTest, ARunStartsWithMarginsOf15Millimetres) {
  TQtPrinter fresh;
  const QMarginsF margins = fresh.Device().pageLayout().margins(QPageLayout::Millimeter);
  EXPECT_NEAR(margins.left(), 15.0, 0.1);
  EXPECT_NEAR(margins.top(), 15.0, 0.1);
  EXPECT_NEAR(margins.right(), 15.0, 0.1);
  EXPECT_NEAR(margins.bottom(), 15.0, 0.1);
  fill(1);
  print.Execute();
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(rows.size(), 1u);
  const double millimetre = 72.0 / 25.4;
  EXPECT_NEAR(rows[0].front().yMin, 15 * millimetre, 1.0);
  EXPECT_NEAR(rows[0][1].xMin, 15 * millimetre, 1.0);
}

// A display line wider than the page, as from a maximised window, prints as several lines at
// word boundaries, a word wider than the page at a character; no word is lost or runs off.
TEST_F(RealPrintTest, LinesWiderThanThePageBreakWithinIt) {
  memo.resize(6000, 400);
  QString words;
  for (int i = 0; i < 60; ++i) words += QStringLiteral("word%1 ").arg(i, 2, 10, QLatin1Char('0'));
  const QString longWord = QString(300, QLatin1Char('m'));
  memo.Lines().Add(words.trimmed().toStdString());
  memo.Lines().Add(longWord.toStdString());
  memo.Lines().Add("short");
  ASSERT_EQ(memo.Lines().Count(), 3);
  print.Execute();
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(rows.size(), 1u);
  const QRectF area = paintRect();
  QString printed;
  for (std::size_t r = 1; r + 1 < rows[0].size(); ++r) {
    EXPECT_LE(rows[0][r].xMax, area.right() + 0.5) << rows[0][r].text.toStdString();
    EXPECT_NEAR(rows[0][r].xMin, area.left(), 1.0);
    printed += rows[0][r].text;
  }
  EXPECT_GT(rows[0].size(), 2u + 5u);
  EXPECT_EQ(comparable(printed), comparable(words + longWord + "short"));
  // Breaks fall between words: each printed line of the paragraph begins with a whole word.
  EXPECT_TRUE(rows[0][2].text.startsWith(QLatin1String("word")));
}

// A tab reaches the next stop, every eight average character widths of the printer's font.
TEST_F(RealPrintTest, TabsStopEveryEightAverageCharacterWidths) {
  memo.Lines().Add("\tone");
  memo.Lines().Add("\t\ttwo");
  memo.Lines().Add("a\tthree");
  print.Execute();
  QPrinter& device = Printer().Device();
  QFont face = toQFont(memo.Font());
  face.setPointSize(pointSizeOfPixelHeight(memo.Font().Height));
  const QFontMetrics metrics(QFont(face, &device), &device);
  const double stop = 8.0 * metrics.averageCharWidth() * 72.0 / device.resolution();
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 5u);
  const double left = paintRect().left();
  EXPECT_EQ(rows[0][1].text, "one");
  EXPECT_NEAR(rows[0][1].xMin - left, stop, 0.5);
  EXPECT_EQ(rows[0][2].text, "two");
  EXPECT_NEAR(rows[0][2].xMin - left, 2 * stop, 0.5);
  EXPECT_EQ(rows[0][3].text, "a three");
  EXPECT_NEAR(rows[0][3].xMin - left, 0, 1.0);
}

TEST(PointSize, ScreenPixelsAt96PerInchRounded) {
  const std::pair<int, int> cases[] = {{11, 8}, {13, 10}, {14, 11}, {16, 12}, {1, 1}, {96, 72}};
  for (const auto& [pixels, points] : cases) EXPECT_EQ(pointSizeOfPixelHeight(pixels), points);
}

struct PageCountCase {
  int linesInBodyPages;  // whole pages of body lines
  int extraLines;
  int pdfPages;
  QString lastHeading;
};

// No blank sheet after a last page that the lines fill exactly; an empty view is one blank page.
TEST_F(RealPrintTest, PageCountOfThePdf) {
  const PageCountCase cases[] = {
      {0, 0, 1, {}},
      {2, 0, 2, "Accounts Page 2 of 2"},
      {1, 1, 2, "Accounts Page 2 of 2"},
  };
  for (const PageCountCase& c : cases) {
    SCOPED_TRACE(c.linesInBodyPages * 100 + c.extraLines);
    memo.clear();
    fill(c.linesInBodyPages * bodyLines() + c.extraLines);
    print.Execute();
    EXPECT_EQ(pdfInfo(pdf, "Pages"), QString::number(c.pdfPages));
    const auto rows = pdfRows(pdf);
    ASSERT_FALSE(rows.empty());
    if (c.lastHeading.isEmpty())
      EXPECT_TRUE(rows.back().empty());
    else
      EXPECT_EQ(rows.back().front().text, c.lastHeading);
  }
}

TEST_F(RealPrintTest, JobIsNamedByTheFirst31CharactersOfTheTitle) {
  fill(1);
  print.Title = QStringLiteral("/home/user/documents/accounts-of-1987.doc");
  print.Execute();
  EXPECT_EQ(pdfInfo(pdf, "Title"), QStringLiteral("/home/user/documents/accounts-o"));
}

struct FailCase {
  QString file;
  QString message;  // as the exception box shows it
};

// A print that cannot reach its file is an error in the exception box, never a silent success.
TEST_F(RealPrintTest, PdfThatCannotBeWrittenShowsTheError) {
  const QString missing = dir.filePath(QStringLiteral("no such folder/print.pdf"));
  const FailCase cases[] = {
      {missing, QStringLiteral("Cannot print to the PDF file %1.").arg(missing)},
      {QString(), QStringLiteral("Printer selected is not valid.")},
  };
  fill(10);
  for (const FailCase& c : cases) {
    SCOPED_TRACE(qPrintable(c.file));
    Printer().Device().setOutputFileName(c.file);
    QString shown;
    modal::Script script;
    script.then([&](QDialog& d) {
      shown = dynamic_cast<QMessageBox&>(d).text();
      return int(QMessageBox::Ok);
    });
    runGuarded([&] { print.Execute(); });
    EXPECT_EQ(shown, c.message);
    EXPECT_EQ(ScreenCursor(), TCursor::Default);
    EXPECT_FALSE(Printer().Printing());
  }
}

#ifndef _WIN32

struct ReplaceCase {
  const char* name;
  long long room;   // the disk's room for one file; from 0 down, that much less than the whole PDF
  QString message;  // the exception box's text, %1 the PDF's name; empty for none
};

void PrintTo(const ReplaceCase& row, std::ostream* out) { *out << row.name; }

class PdfReplacement : public RealPrintTest, public testing::WithParamInterface<ReplaceCase> {};

// The print goes to a temporary file beside the PDF that takes its place only once it is whole:
// on a full disk the old PDF stays as it was, the user is told, and no temporary file is left.
TEST_P(PdfReplacement, OldPdfIsReplacedOnlyByAWholeOne) {
  const ReplaceCase& row = GetParam();
  fill(3 * bodyLines());
  const QByteArray old = "%PDF-1.4 the old print, kept as it was";
  {
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old);
  }
  rlim_t room = row.room > 0 ? rlim_t(row.room) : RLIM_INFINITY;
  if (row.room <= 0) {
    print.Execute();
    room = rlim_t(QFileInfo(pdf).size() + row.room);
  }
  {
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old);
  }
  QString shown;
  modal::Script script;
  script.then([&](QDialog& d) {
    shown = dynamic_cast<QMessageBox&>(d).text();
    return int(QMessageBox::Ok);
  });
  {
    FileSizeLimit limit(room);
    runGuarded([&] { print.Execute(); });
  }
  EXPECT_EQ(shown, row.message.isEmpty() ? QString() : row.message.arg(pdf));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("print.pdf")});
  EXPECT_FALSE(Printer().Printing());
  EXPECT_EQ(Printer().Device().outputFileName(), pdf);
  if (row.message.isEmpty()) {
    EXPECT_EQ(pdfInfo(pdf, "Pages"), QStringLiteral("3"));
  } else {
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealPrint, PdfReplacement,
    testing::Values(ReplaceCase{"RoomForTheWholePdf", 1 << 30, QString()},
                    ReplaceCase{"DiskFullPartWay", 4096, QStringLiteral("Cannot finish printing to the PDF file %1.")},
                    ReplaceCase{"DiskFullWithinTheTrailer", -8, QStringLiteral("Cannot finish printing to the PDF file %1.")}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// As an ordinary user, a read-only PDF is not replaced: the print is refused before it starts,
// and the file keeps its bytes; so is a PDF on a disk without a free inode. On a full disk the
// print fails at its end and the old PDF stays. In a sticky folder such as /tmp, a writable PDF
// planted by another user is refused; the folder owner's, which no rename of ours may replace, is
// written in place.
struct UserPdfCase {
  const char* name;
  std::string tmpfs;  // mount options of a tmpfs over the folder, or none
  void (*setup)(const std::string& folder);
  QString message;  // %1 the PDF's name; empty for none
  bool replaced;
};

void PrintTo(const UserPdfCase& row, std::ostream* out) { *out << row.name; }

class PdfAsAnOrdinaryUser : public RealPrintTest, public testing::WithParamInterface<UserPdfCase> {};

const std::string kOldPdf = "%PDF-1.4 the old print, kept as it was";

TEST_P(PdfAsAnOrdinaryUser, IsReplacedOrRefused) {
  const UserPdfCase& row = GetParam();
  fill(3);
  const unprivileged::Outcome outcome = unprivileged::run(
      row.setup,
      [this](const std::string& folder) {
        Printer().Device().setOutputFileName(QString::fromStdString(folder + "/print.pdf"));
        QString shown;
        modal::Script script;
        script.then([&](QDialog& d) {
          shown = dynamic_cast<QMessageBox&>(d).text();
          return int(QMessageBox::Ok);
        });
        runGuarded([&] { print.Execute(); });
        return shown.replace(QString::fromStdString(folder), QStringLiteral("@")).toStdString();
      },
      "print.pdf", row.tmpfs);
  if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
  EXPECT_EQ(QString::fromStdString(outcome.message), row.message.isEmpty() ? QString() : row.message.arg("@/print.pdf"));
  EXPECT_EQ(outcome.entries, std::vector<std::string>{"print.pdf"});
  if (row.replaced) {
    EXPECT_TRUE(outcome.bytes.starts_with("%PDF-") && outcome.bytes.find("%%EOF") != std::string::npos);
    EXPECT_NE(outcome.bytes, kOldPdf);
  } else {
    EXPECT_EQ(outcome.bytes, kOldPdf);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealPrint, PdfAsAnOrdinaryUser,
    testing::Values(
        UserPdfCase{"ReadOnlyPdfIsRefused", "",
                    [](const std::string& f) { unprivileged::makeFile(f + "/print.pdf", kOldPdf, unprivileged::kUser, 0444); },
                    QStringLiteral("Cannot print to the PDF file %1."), false},
        UserPdfCase{"FullDiskKeepsTheOldPdf", "size=8k",
                    [](const std::string& f) { unprivileged::makeFile(f + "/print.pdf", kOldPdf, unprivileged::kUser, 0644); },
                    QStringLiteral("Cannot finish printing to the PDF file %1."), false},
        UserPdfCase{"NoFreeInodeKeepsTheOldPdf", "nr_inodes=2",
                    [](const std::string& f) { unprivileged::makeFile(f + "/print.pdf", kOldPdf, unprivileged::kUser, 0644); },
                    QStringLiteral("Cannot print to the PDF file %1."), false},
        UserPdfCase{"AnotherUsersWritablePdfInAStickyFolderIsRefused", "",
                    [](const std::string& f) {
                      unprivileged::makeSticky(f);
                      unprivileged::makeFile(f + "/print.pdf", kOldPdf, unprivileged::kOtherUser, 0666);
                    },
                    QStringLiteral("Cannot print to the PDF file %1."), false},
        UserPdfCase{"TheFolderOwnersWritablePdfInAStickyFolderIsWrittenInPlace", "",
                    [](const std::string& f) {
                      unprivileged::makeSticky(f);
                      unprivileged::makeFile(f + "/print.pdf", kOldPdf, 0, 0666);
                    },
                    QString(), true}),
    [](const testing::TestParamInfo<UserPdfCase>& info) { return std::string(info.param.name); });

#endif

// The user picks a PDF file in the print dialog; the job goes there.
TEST_F(RealPrintTest, PrintDialogChoosesWhereTheJobGoes) {
  fill(10);
  TPrintDialog dialog;
  print.PrintDialog = &dialog;
  print.ExecutePrintDialog = true;
  const QString chosen = dir.filePath(QStringLiteral("chosen.pdf"));
  modal::Script script;
  script.then([&](QDialog& d) {
    auto& printDialog = dynamic_cast<QPrintDialog&>(d);
    EXPECT_EQ(printDialog.printer(), &Printer().Device());
    EXPECT_TRUE(printDialog.testOption(QAbstractPrintDialog::PrintToFile));
    EXPECT_FALSE(printDialog.testOption(QAbstractPrintDialog::PrintPageRange));
    EXPECT_FALSE(printDialog.testOption(QAbstractPrintDialog::PrintSelection));
    EXPECT_FALSE(printDialog.testOption(QAbstractPrintDialog::PrintCurrentPage));
    printDialog.printer()->setOutputFileName(chosen);
    return int(QDialog::Accepted);
  });
  print.Execute();
  EXPECT_EQ(pdfInfo(chosen, "Pages"), "1");
  EXPECT_FALSE(QFile::exists(pdf));
}

// The set-up starts from the shared printer's paper, orientation and margins and gives it the
// ones chosen, on OK only; the PDF printer as well as any other, without a word on standard error.
TEST(PrinterSetupDialog, RunsOnTheSharedPrinter) {
  QPrinter& printer = Printer().Device();
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                    QPageLayout::Millimeter));
  TPrinterSetupDialog setup;
  QPageLayout shown;
  modal::Script script;
  script
      .then([&shown](QDialog& d) {
        auto& dialog = dynamic_cast<PageSetupDialog&>(d);
        shown = dialog.pageLayout();
        dialog.paper->setCurrentIndex(dialog.paper->findText(QPageSize::name(QPageSize::Letter)));
        dialog.landscape->setChecked(true);
        dialog.left->setValue(20);
        dialog.bottom->setValue(25.5);
        return int(QDialog::Accepted);
      })
      .then([](QDialog& d) {
        dynamic_cast<PageSetupDialog&>(d).portrait->setChecked(true);
        return int(QDialog::Rejected);
      });
  testing::internal::CaptureStderr();
  EXPECT_TRUE(setup.Execute());
  EXPECT_FALSE(setup.Execute());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(shown.pageSize().id(), QPageSize::A4);
  EXPECT_EQ(shown.orientation(), QPageLayout::Portrait);
  EXPECT_EQ(shown.margins(QPageLayout::Millimeter), QMarginsF(15, 15, 15, 15));
  const QPageLayout chosen = printer.pageLayout();
  EXPECT_EQ(chosen.pageSize().id(), QPageSize::Letter);
  EXPECT_EQ(chosen.orientation(), QPageLayout::Landscape);
  const QMarginsF margins = chosen.margins(QPageLayout::Millimeter);
  EXPECT_NEAR(margins.left(), 20, 0.1);
  EXPECT_NEAR(margins.top(), 15, 0.1);
  EXPECT_NEAR(margins.bottom(), 25.5, 0.1);
}

}  // namespace
