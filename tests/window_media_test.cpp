// Quill documents on QL media in the desktop program: File, Open of a floppy image, a QXL.WIN
// container or a microdrive cartridge lists the medium's Quill documents in a chooser, and each
// one chosen opens in a window captioned with the medium and its name, exactly as the same
// document opens from disk. The command line and a drop do the same; a damaged medium or
// document is a message box, never a crash.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QLocale>
#include <map>
#include <QTreeWidget>

#include "media_images.h"
#include "medium_chooser.h"
#include "ql_media_builder.h"
#include "window_helpers.h"
#ifdef PLAINTEX_ZIP
#include "zip_fixture.h"
#endif

using namespace testing_windows;
namespace fs = std::filesystem;
namespace build = ql_media_builder;
using namespace std::string_literals;

namespace {

const QString kFile = QStringLiteral("&File");
const QString kOpen = QStringLiteral("&Open ...");
const fs::path kCorpus = PLAINTEX_CORPUS;

// A row of the chooser as the user reads it.
struct Row {
  QString name, length;
  bool dated;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name.toStdString() << " " << row.length.toStdString() << (row.dated ? " dated" : " undated");
}

// A chooser answer: records its title and rows, selects the rows named in `take` and presses OK
// (or Cancel when `take` is empty).
modal::Answer chooseDocuments(QStringList take, std::vector<Row>* rows = nullptr, QString* title = nullptr) {
  return [=](QDialog& d) {
    auto& dialog = dynamic_cast<TFrmMedium&>(d);
    if (title) *title = dialog.windowTitle();
    EXPECT_EQ(dialog.LvFiles->selectionMode(), QAbstractItemView::ExtendedSelection);
    dialog.LvFiles->clearSelection();
    for (int i = 0; i < dialog.LvFiles->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = dialog.LvFiles->topLevelItem(i);
      if (rows) rows->push_back({item->text(0), item->text(1), !item->text(2).isEmpty()});
      if (take.contains(item->text(0))) item->setSelected(true);
    }
    return int(take.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
  };
}

class WindowMedia : public WindowTest {
 protected:
  // The image unpacked into the test's folder under `name`; the test skips when it cannot be.
  QString unpack(const std::string& image, const std::string& name) {
    if (!media_images::canUnpack()) return {};
    EXPECT_TRUE(media_images::unpack(image, dir / name)) << image;
    return qpath(dir / name);
  }

  // What a window shows of its document: captions and text.
  static QStringList shown(TFrmChild* child) {
    return QStringList{child->LabHeader->Caption(), child->LabFooter->Caption()} + lines(child);
  }

  // The corpus document `corpusName` opened from disk, as the program shows it.
  QStringList shownFromDisk(const std::string& corpusName) {
    parent->OpenFiles({qpath(kCorpus / corpusName)});
    return shown(FrmChild.data());
  }

  void writeImage(const std::string& name, const std::vector<unsigned char>& bytes) {
    writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
  }
};

struct ImageCase {
  const char* name;
  const char* image;
  const char* saveAs;  // the name the unpacked image is given: its content tells it, not this
  std::vector<Row> rows;
};

// The Quill documents of each image in its directory order, the deleted one and the files that
// are no Quill documents left out.
const std::vector<Row> kDiskRows = {
    {"libC68_doc", "62,182", true},     {"DEMOS2_DOC", "20,480", true},
    {"typefaces_doc", "2,048", true},   {"amuse_doc", "4,096", true},
    {"docs_typefaces_doc", "2,048", true}, {"docs_amuse_doc", "4,096", true},
};

const std::map<QString, std::string> kCorpusOf = {
    {"libC68_doc", "libC68.doc"},       {"DEMOS2_DOC", "DEMOS2.DOC"},       {"typefaces_doc", "typefaces.doc"},
    {"amuse_doc", "amuse.doc"},         {"docs_typefaces_doc", "typefaces.doc"}, {"docs_amuse_doc", "amuse.doc"},
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.image; }

class WindowMediaImages : public WindowMedia, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(WindowMediaImages, OpenListsTheQuillDocumentsAndShowsTheChosenOnesAsFromDisk) {
  const ImageCase& c = GetParam();
  const QString medium = unpack(c.image, c.saveAs);
  if (medium.isEmpty()) GTEST_SKIP() << "no zlib in this build to unpack " << c.image;
  QStringList all;
  for (const Row& row : c.rows) all << row.name;
  std::vector<Row> rows;
  QString title;
  modal::Script script;
  script.then(chooseFile(medium)).then(chooseDocuments(all, &rows, &title));
  ASSERT_TRUE(choose(*parent, kFile, kOpen));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(title, QString::fromUtf8(c.saveAs));
  EXPECT_EQ(rows, c.rows);

  QStringList captions;
  for (const QString& name : all) captions << medium + ": " + name;
  EXPECT_EQ(openedCaptions(*parent), captions);
  // The open dialog holds the medium, so that the next Open starts from it.
  QString startsFrom;
  script.then([&startsFrom](QDialog& d) {
    startsFrom = dynamic_cast<QFileDialog&>(d).selectedFiles().value(0);
    return int(QDialog::Rejected);
  });
  ASSERT_TRUE(choose(*parent, kFile, kOpen));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(startsFrom, medium);
  std::vector<QStringList> fromMedium;
  for (QMdiSubWindow* window : parent->ClientArea()->subWindowList(QMdiArea::CreationOrder))
    fromMedium.push_back(shown(qobject_cast<TFrmChild*>(window->widget())));
  ASSERT_EQ(fromMedium.size(), std::size_t(all.size()));
  for (int i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].toStdString());
    EXPECT_EQ(fromMedium[std::size_t(i)], shownFromDisk(kCorpusOf.at(all[i])));
  }
}

// The cartridge's tool dates nothing.
const std::vector<Row> kMicrodriveRows = {
    {"libC68_doc", "62,182", false},
    {"DEMOS2_DOC", "20,480", false},
    {"amuse_doc", "4,096", false},
    {"typefaces_doc", "2,048", false},
};

INSTANTIATE_TEST_SUITE_P(
    Media, WindowMediaImages,
    ::testing::Values(ImageCase{"FloppyDD", "ql5a_corpus.img", "disk.img", kDiskRows},
                      ImageCase{"FloppyHD", "ql5b_corpus.img", "disk.dsk", kDiskRows},
                      ImageCase{"FloppyED", "qled_corpus.img", "ed disk", kDiskRows},
                      ImageCase{"QxlWin", "qxl_corpus.win", "QXL.WIN", kDiskRows},
                      ImageCase{"Microdrive", "mdv_corpus.mdv", "cartridge.mdv", kMicrodriveRows}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// Cancel opens nothing; one document taken opens alone.
TEST_F(WindowMedia, CancelOpensNothingAndOneDocumentOpensAlone) {
  const QString medium = unpack("ql5a_corpus.img", "disk.img");
  if (medium.isEmpty()) GTEST_SKIP() << "no zlib in this build";
  {
    modal::Script script;
    script.then(chooseFile(medium)).then(chooseDocuments({}));
    choose(*parent, kFile, kOpen);
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_TRUE(parent->Children().empty());
  }
  modal::Script script;
  script.then(chooseFile(medium)).then(chooseDocuments({"docs_amuse_doc"}));
  choose(*parent, kFile, kOpen);
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(openedCaptions(*parent), QStringList{medium + ": docs_amuse_doc"});
}

// The command line and a drop hand the program their files as the open dialog does: a medium
// among them lists its documents in its turn.
TEST_F(WindowMedia, AMediumOnTheCommandLineOrDroppedOpensAsWithOpen) {
  const QString medium = unpack("mdv_corpus.mdv", "cartridge.mdv");
  if (medium.isEmpty()) GTEST_SKIP() << "no zlib in this build";
  writeFile(dir / "a_doc", quillDocument("A", "", "first\0"s));
  const QString document = qpath(dir / "a_doc");
  {
    modal::Script script;
    script.then(chooseDocuments({"amuse_doc"}));
    parent->OpenFiles({medium, document});
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(openedCaptions(*parent), (QStringList{medium + ": amuse_doc", document}));
  }
  modal::Script script;
  script.then(chooseDocuments({"typefaces_doc"}));
  dropFiles(parent, {medium});
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(openedCaptions(*parent).value(2), medium + ": typefaces_doc");
  EXPECT_EQ(FrmChild->Caption(), medium + ": typefaces_doc");
}

#ifdef PLAINTEX_ZIP
// A zip lists its Quill documents after its folders, and those of the floppy image it holds
// after the image's name; each taken opens captioned with the archive and that name, as the same
// document opens from disk.
TEST_F(WindowMedia, AZipListsItsDocumentsAndThoseOfItsMedia) {
  const QString floppy = unpack("ql5a_corpus.img", "disk.img");
  if (floppy.isEmpty()) GTEST_SKIP() << "no zlib in this build";
  using zip_fixture::Entry;
  Entry amuse{"amuse_doc", readFile(kCorpus / "amuse.doc"), zip_fixture::QdosField::Qdos02};
  amuse.madeOnQl = true;
  amuse.qlDate = 2082662051;
  writeFile(dir / "arch.zip", zip_fixture::makeZip({amuse, Entry{"docs/typefaces.doc", readFile(kCorpus / "typefaces.doc")},
                                                   Entry{"readme.txt", "no document"},
                                                   Entry{"disks/disk.img", readFile(dir / "disk.img")}}));
  const QString archive = qpath(dir / "arch.zip");
  std::vector<Row> want = {{"amuse_doc", "4,096", true}, {"docs/typefaces.doc", "2,048", true}};
  for (const Row& row : kDiskRows) want.push_back({"disks/disk.img/" + row.name, row.length, row.dated});
  std::vector<Row> rows;
  QString title;
  modal::Script script;
  script.then(chooseFile(archive))
      .then(chooseDocuments({"docs/typefaces.doc", "disks/disk.img/docs_amuse_doc"}, &rows, &title));
  ASSERT_TRUE(choose(*parent, kFile, kOpen));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(title, QStringLiteral("arch.zip"));
  EXPECT_EQ(rows, want);
  EXPECT_EQ(openedCaptions(*parent),
            (QStringList{archive + ": docs/typefaces.doc", archive + ": disks/disk.img/docs_amuse_doc"}));
  std::vector<QStringList> fromZip;
  for (QMdiSubWindow* window : parent->ClientArea()->subWindowList(QMdiArea::CreationOrder))
    fromZip.push_back(shown(qobject_cast<TFrmChild*>(window->widget())));
  ASSERT_EQ(fromZip.size(), 2u);
  EXPECT_EQ(fromZip[0], shownFromDisk("typefaces.doc"));
  EXPECT_EQ(fromZip[1], shownFromDisk("amuse.doc"));
}

// An entry of a zip that cannot be looked at (encrypted) is said before the list, which lacks it.
TEST_F(WindowMedia, AZipEntryThatCannotBeReadIsSaidFirst) {
  using zip_fixture::Entry;
  Entry secret{"secret_doc", quillDocument("Secret", "", "hidden\0"s)};
  secret.encrypted = true;
  writeFile(dir / "arch.zip", zip_fixture::makeZip({secret, Entry{"notes_doc", quillDocument("Notes", "", "notes\0"s)}}));
  const QString archive = qpath(dir / "arch.zip");
  SeenBox box;
  std::vector<Row> rows;
  modal::Script script;
  script.then(recordBox(box)).then(chooseDocuments({"notes_doc"}, &rows));
  parent->OpenFiles({archive});
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(box.text, archive + ": warning: secret_doc: it is encrypted or packed in a way not read here, so it is not listed");
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "notes_doc");
  EXPECT_EQ(lines(FrmChild), QStringList{"notes"});
}
#endif

std::vector<build::FileSpec> builtFiles() {
  return {build::file("letter_doc", quillDocumentWithTables("Letter", "", std::string(3000, 'a') + "\0"s)),
          build::file("notes_doc", quillDocumentWithTables("Notes", "", "notes\0"s))};
}

// A document whose blocks the medium lost opens an empty window under its caption with the
// reader's kind of message; the other documents of the medium still open whole.
TEST_F(WindowMedia, ADocumentThatCannotBeReadWholeIsAMessage) {
  build::FloppyImage image(build::Density::DD, builtFiles());
  image.setMap(image.placed("letter_doc").Groups[1], 0xFDF, 0xFFF);
  writeImage("damaged.img", image.bytes());
  const QString medium = qpath(dir / "damaged.img");
  SeenBox box;
  modal::Script script;
  script.then(chooseDocuments({"letter_doc", "notes_doc"})).then(recordBox(box));
  parent->OpenFiles({medium});
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(openedCaptions(*parent), (QStringList{medium + ": letter_doc", medium + ": notes_doc"}));
  EXPECT_TRUE(box.text.startsWith("Cannot open " + medium + ": letter_doc\n")) << box.text.toStdString();
  EXPECT_GT(box.text.size(), ("Cannot open " + medium + ": letter_doc\n").size());
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  const QList<QMdiSubWindow*> windows = parent->ClientArea()->subWindowList(QMdiArea::CreationOrder);
  EXPECT_EQ(lines(qobject_cast<TFrmChild*>(windows[0]->widget())), QStringList());
  EXPECT_EQ(lines(FrmChild), QStringList{"notes"});
}

// What a medium's listing found wrong is said, as a warning, before the documents it could
// still reach are listed.
TEST_F(WindowMedia, AMediumListedWithProblemsSaysThemFirst) {
  std::vector<build::FileSpec> files = builtFiles();
  files.push_back(build::file("notes_txt", "not a document"));
  build::QxlImage image(1, 512, files);
  image.entry("notes_txt")[0x3A] = image.entry("notes_txt")[0x3B] = 0;  // its first group: none
  writeImage("QXL.WIN", image.bytes());
  const QString medium = qpath(dir / "QXL.WIN");
  SeenBox box;
  std::vector<Row> rows;
  modal::Script script;
  script.then(recordBox(box)).then(chooseDocuments({"notes_doc"}, &rows));
  parent->OpenFiles({medium});
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(box.text, medium + ": warning: notes_txt: its directory entry names no place on the medium");
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  // Lengths with their thousands separated, for the eye.
  const QLocale english(QLocale::English);
  EXPECT_EQ(rows, (std::vector<Row>{{"letter_doc", english.toString(qulonglong(files[0].Data.size())), false},
                                    {"notes_doc", english.toString(qulonglong(files[1].Data.size())), false}}));
  EXPECT_EQ(rows[0].length, "3,139");
  EXPECT_EQ(lines(FrmChild), QStringList{"notes"});
}

// A medium that cannot be used at all, or that holds no Quill document, is a message and no
// window.
TEST_F(WindowMedia, AMediumThatCannotBeOpenedOrHoldsNoDocumentIsAMessage) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    QString message;  // after the medium's name
  };
  std::vector<unsigned char> noSectors = build::FloppyImage(build::Density::DD, builtFiles()).bytes();
  noSectors[0x1A] = noSectors[0x1B] = 0;  // no sectors a track
  std::vector<unsigned char> cut = build::QxlImage(1, 512, builtFiles()).bytes();
  cut.resize(4096);
  cut[0x2A] = cut[0x2B] = 0xFF;  // a map that runs past the image
  const std::vector<Case> cases = {
      {"floppy.img", noSectors, "\n"},
      {"qxl.win", cut, "\n"},
      {"empty.mdv", build::MicrodriveImage({build::file("note_txt", "not a document")}).bytes(),
       " holds no Quill documents."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeImage(c.name, c.bytes);
    const QString medium = qpath(dir / c.name);
    SeenBox box;
    modal::Script script;
    script.then(recordBox(box));
    parent->OpenFiles({medium});
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_TRUE(parent->Children().empty());
    if (c.message == "\n") {
      EXPECT_TRUE(box.text.startsWith("Cannot open " + medium + "\n")) << box.text.toStdString();
      EXPECT_GT(box.text.size(), ("Cannot open " + medium + "\n").size());
    } else {
      EXPECT_EQ(box.text, medium + c.message);
    }
  }
}

// What is written from a document of a medium (its text, a print's PDF, an export) is proposed
// beside the medium under the document's name, and never over the medium; an export reads the document as from disk.
TEST_F(WindowMedia, SaveAsAndExportProposeNamesBesideTheMedium) {
  const QString medium = unpack("qxl_corpus.win", "QXL.WIN");
  if (medium.isEmpty()) GTEST_SKIP() << "no zlib in this build";
  {
    modal::Script script;
    script.then(chooseFile(medium)).then(chooseDocuments({"docs_amuse_doc"}));
    choose(*parent, kFile, kOpen);
    ASSERT_EQ(script.unanswered(), 0);
  }
  QString proposed;
  SeenBox refused;
  {
    modal::Script script;
    script.then(confirmFile(proposed)).then([](QDialog&) { return int(QDialog::Rejected); });
    choose(*parent, kFile, QStringLiteral("&Save as ..."));
    EXPECT_EQ(script.unanswered(), 0);
  }
  EXPECT_EQ(proposed, qpath(dir / "docs_amuse.txt"));
  // A print to a PDF file: the print dialog shows the file it would write.
  Printer().Device().setOutputFormat(QPrinter::PdfFormat);
  QString proposedPdf;
  {
    modal::Script script;
    script.then([&proposedPdf](QDialog& d) {
      proposedPdf = dynamic_cast<QPrintDialog&>(d).printer()->outputFileName();
      return int(QDialog::Rejected);
    });
    choose(*parent, kFile, QStringLiteral("&Print ..."));
    EXPECT_EQ(script.unanswered(), 0);
  }
  EXPECT_EQ(proposedPdf, qpath(dir / "docs_amuse.pdf"));
  {
    modal::Script script;
    script.then(chooseFile(medium)).then(recordBox(refused)).then([](QDialog&) { return int(QDialog::Rejected); });
    choose(*parent, kFile, QStringLiteral("&Save as ..."));
    EXPECT_EQ(script.unanswered(), 0);
  }
  EXPECT_EQ(refused.text, medium + " is the document " + medium + ": docs_amuse_doc itself. Choose another name for its text.");
  QString exported;
  {
    modal::Script script;
    script.then(confirmFile(exported));
    ASSERT_NE(findItem(*parent, kFile, QStringLiteral("&Export")), nullptr);
    QAction* html = nullptr;
    for (QAction* a : findItem(*parent, kFile, QStringLiteral("&Export"))->menu()->actions())
      if (a->text() == QStringLiteral("&HTML ...")) html = a;
    ASSERT_NE(html, nullptr);
    html->trigger();
    EXPECT_EQ(script.unanswered(), 0);
  }
  EXPECT_EQ(exported, qpath(dir / "docs_amuse.html"));
  // The same document from disk, under the same name, exports the same page.
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  fs::copy_file(kCorpus / "amuse.doc", disk / "docs_amuse_doc");
  parent->OpenFiles({qpath(disk / "docs_amuse_doc")});
  {
    modal::Script script;
    script.then(chooseFile(qpath(disk / "docs_amuse.html")));
    for (QAction* a : findItem(*parent, kFile, QStringLiteral("&Export"))->menu()->actions())
      if (a->text() == QStringLiteral("&HTML ...")) a->trigger();
    EXPECT_EQ(script.unanswered(), 0);
  }
  EXPECT_EQ(readFile(dir / "docs_amuse.html"), readFile(disk / "docs_amuse.html"));
  EXPECT_FALSE(readFile(dir / "docs_amuse.html").empty());
  // And the same plain text, read from the medium's bytes as from the file.
  const auto windows = parent->ClientArea()->subWindowList(QMdiArea::CreationOrder);
  ASSERT_EQ(windows.size(), 2);
  const fs::path texts[] = {dir / "from the medium.txt", disk / "from the file.txt"};
  for (int i = 0; i < 2; ++i) {
    parent->ClientArea()->setActiveSubWindow(windows[i]);
    modal::Script script;
    script.then(chooseFile(qpath(texts[i])));
    for (QAction* a : findItem(*parent, kFile, QStringLiteral("&Export"))->menu()->actions())
      if (a->text() == QStringLiteral("Plain &text ...")) a->trigger();
    EXPECT_EQ(script.unanswered(), 0);
  }
  EXPECT_EQ(readFile(texts[0]), readFile(texts[1]));
  EXPECT_NE(readFile(texts[0]).find("\r\n"), std::string::npos);
}

}  // namespace
