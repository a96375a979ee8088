// The batch converter, run as the user runs it: the real program on real files, its output,
// messages and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pc_document.h"
#include "media_images.h"
#ifdef PLAINTEX_ZIP
#include "zip_fixture.h"
#endif
#include "ql_media_builder.h"
#include "process.h"
#include "quill_fixture.h"
#include "text_encoding.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#if defined(PLAINTEX_ZIP) && !defined(_WIN32)
#include <zip.h>
#endif

using namespace quill_fixture;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Runs plaintex-convert with `arguments` in the folder `directory`, with `input` on its standard
// input when given: started directly, its arguments a list, never through a shell.
Outcome run(const TempDir&, const std::vector<std::string>& arguments, const std::string& directory = "",
            const std::optional<std::string>& input = std::nullopt, long descriptors = 0) {
  process::Options options;
  options.directory = directory;
  options.input = input;
  options.descriptors = descriptors;
  const process::Result result = process::run(PLAINTEX_CONVERT, arguments, options);
  return Outcome{result.status, result.out, result.err};
}

const std::string kLetter = quillDocument("Letter", "", "Dear QL user,\0\tthanks\x0f!\0"s);
const std::string kLetterText = "Dear QL user,\r\n\tthanks!\r\n";
const std::string kMemo = quillDocument("", "Memo", "one\r\n"s);
const std::string kMemoText = "one\r\n\r\n";
// What the converter says of a made-up document without Quill's tables.
const std::string kNoTables =
    "the paragraph table does not match the text; paragraphs written with default margins, alignment and tabs; "
    "the layout table is missing or damaged; default page layout used";
#if defined(PLAINTEX_ZIP) && defined(PLAINTEX_PDF)
const char* const kFormats = "text, html, odt, docx, md, pdf";
#elif defined(PLAINTEX_ZIP)
const char* const kFormats = "text, html, odt, docx, md";
#elif defined(PLAINTEX_PDF)
const char* const kFormats = "text, html, md, pdf";
#else
const char* const kFormats = "text, html, md";
#endif

TEST(Convert, WritesATextFileBesideEachDocumentQuietly) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("memo.doc"), kMemo);
  const Outcome result = run(folder, {folder.file("letter_doc"), folder.file("memo.doc")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(folder.file("letter.txt")), kLetterText);
  EXPECT_EQ(readFile(folder.file("memo.txt")), kMemoText);
}

TEST(Convert, ReplacesAnExistingTextFile) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("letter.txt"), std::string(10000, 'x'));
  EXPECT_EQ(run(folder, {folder.file("letter_doc")}).status, 0);
  EXPECT_EQ(readFile(folder.file("letter.txt")), kLetterText);
}

// With -n an existing text file is kept and its document skipped, with a message; the others of
// the run are converted, and the run ends with status 1.
TEST(Convert, NoClobberSkipsDocumentsWhoseTextFileExists) {
  for (const char* option : {"-n", "--no-clobber"}) {
    SCOPED_TRACE(option);
    TempDir folder;
    writeFile(folder.file("letter_doc"), kLetter);
    writeFile(folder.file("memo_doc"), kMemo);
    writeFile(folder.file("letter.txt"), "kept\n");
#ifdef _WIN32
    writeFile(folder.file("memo.txt"), "kept\n");
#else
    // A link to nothing is a file the writer would replace too.
    std::filesystem::create_symlink("nowhere", pathFromUtf8(folder.file("memo.txt")));
#endif
    writeFile(folder.file("new_doc"), kMemo);
    const Outcome result = run(folder, {option, "letter_doc", "memo_doc", "new_doc"}, folder.name());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "plaintex-convert: letter_doc: its text file letter.txt exists, not replaced\n"
              "plaintex-convert: memo_doc: its text file memo.txt exists, not replaced\n");
    EXPECT_EQ(readFile(folder.file("letter.txt")), "kept\n");
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink(pathFromUtf8(folder.file("memo.txt"))));
#endif
    EXPECT_EQ(readFile(folder.file("new.txt")), kMemoText);
  }
  TempDir folder;
  writeFile(folder.file("memo_doc"), kMemo);
  const Outcome alone = run(folder, {"-n", "memo_doc"}, folder.name());
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(readFile(folder.file("memo.txt")), kMemoText);
}

TEST(Convert, ShortRelativeNameGetsTxt) {
  TempDir folder;
  writeFile(folder.file("ab"), kLetter);
  EXPECT_EQ(run(folder, {"ab"}, folder.name()).status, 0);
  EXPECT_EQ(readFile(folder.file("ab.txt")), kLetterText);
}

TEST(Convert, OutputDirTakesTheTextFiles) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  for (const Lines& options : {Lines{"-o", "one"}, Lines{"--output-dir", "two"}, Lines{"--output-dir=three"}}) {
    const std::string out = folder.file(options.size() == 1 ? "three" : options[1]);
    std::filesystem::create_directory(pathFromUtf8(out));
    Lines arguments = options;
    arguments.push_back(folder.file("letter_doc"));
    const Outcome result = run(folder, arguments, folder.name());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(utf8FromPath(pathFromUtf8(out) / "letter.txt")), kLetterText) << options[0];
  }
  EXPECT_FALSE(fileExists(folder.file("letter.txt")));
}

// getopt_long's conventions: a letter's argument attached, a long option abbreviated or with
// its argument after '=', options after the files, an argument that starts with a dash.
TEST(Convert, OptionsInAnySpelling) {
  struct Row {
    Lines arguments;
    std::string folder;
  };
  const Row rows[] = {{{"-oone", "letter_doc"}, "one"},
                      {{"--out=two", "letter_doc"}, "two"},
                      {{"letter_doc", "--output", "three"}, "three"},
                      {{"letter_doc", "-o", "-four"}, "-four"}};
  for (const Row& row : rows) {
    TempDir folder;
    writeFile(folder.file("letter_doc"), kLetter);
    std::filesystem::create_directory(pathFromUtf8(folder.file(row.folder)));
    const Outcome result = run(folder, row.arguments, folder.name());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(folder.file(row.folder + "/letter.txt")), kLetterText) << row.arguments[0];
  }
}

TEST(Convert, StdoutGetsTheTextsOneAfterAnotherAndNoFiles) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("memo_doc"), kMemo);
  for (const char* option : {"-c", "--stdout"}) {
    const Outcome result = run(folder, {option, folder.file("letter_doc"), folder.file("memo_doc")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kLetterText + kMemoText);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(folder.entries(), (Lines{"letter_doc", "memo_doc"}));
}

// -v says each document and what it became on standard error, one line each in the documents'
// order, among the messages and never on the standard output, on one thread or several.
TEST(Convert, VerboseSaysEachDocumentAndItsOutputOnStandardError) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("memo_doc"), kMemo);
  struct Row {
    Lines arguments;
    std::string err, out;
  };
  const Row rows[] = {
      {{"-v", "letter_doc", "missing_doc", "memo_doc"},
       "letter_doc -> letter.txt\nplaintex-convert: Cannot open missing_doc: No such file or directory\n"
       "memo_doc -> memo.txt\n",
       ""},
      {{"--verbose", "-j", "4", "letter_doc", "memo_doc"}, "letter_doc -> letter.txt\nmemo_doc -> memo.txt\n", ""},
      {{"-v", "--to", "md", "letter_doc"},
       "plaintex-convert: letter_doc: warning: " + kNoTables + "\nletter_doc -> letter.md\n", ""},
      {{"-vc", "letter_doc", "memo_doc"}, "letter_doc -> standard output\nmemo_doc -> standard output\n",
       kLetterText + kMemoText},
      {{"-v", "-"}, "standard input -> standard output\n", kLetterText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const Outcome result = run(folder, row.arguments, folder.name(), kLetter);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, row.out);
  }
}

// A document cut short is written as far as it goes, says so and fails the run, in every mode and
// from the standard input too; text after the last line end is a warning, the run goes on well.
TEST(Convert, WhatTheTextLacksIsSaid) {
  std::string cut = quillDocument("Memo", "", "one\0two\0th"s);  // 36 bytes
  cut.replace(10, 4, u32be(41226));
  const std::string cutMessage =
      "plaintex-convert: %s: the document ends before its text does (36 of 41,226 bytes)\n";
  const auto said = [&cutMessage](const std::string& name) {
    std::string text = cutMessage;
    return text.replace(text.find("%s"), 2, name);
  };
  struct Row {
    Lines arguments;
    int status;
    std::string out, err;
    Lines entries;
  };
  const Row rows[] = {
      {{"cut_doc"}, 1, "", said("cut_doc"), {"cut.txt", "cut_doc", "tail_doc"}},
      {{"-c", "cut_doc", "tail_doc"}, 1, "one\r\ntwo\r\nx\r\n",
       said("cut_doc") + "plaintex-convert: tail_doc: warning: 3 bytes after the last line end are not in the text\n",
       {"cut_doc", "tail_doc"}},
      {{"-j", "2", "tail_doc", "cut_doc"}, 1, "",
       "plaintex-convert: tail_doc: warning: 3 bytes after the last line end are not in the text\n" + said("cut_doc"),
       {"cut.txt", "cut_doc", "tail.txt", "tail_doc"}},
      {{"--to", "html", "cut_doc"}, 1, "", "plaintex-convert: cut_doc: warning: " + kNoTables + "\n" + said("cut_doc"),
       {"cut.html", "cut_doc", "tail_doc"}},
      {{"-", "tail_doc"}, 1, "one\r\ntwo\r\n",
       said("standard input") +
           "plaintex-convert: tail_doc: warning: 3 bytes after the last line end are not in the text\n",
       {"cut_doc", "tail.txt", "tail_doc"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[0] + " " + row.arguments[1 % row.arguments.size()]);
    TempDir folder;
    writeFile(folder.file("cut_doc"), cut);
    writeFile(folder.file("tail_doc"), quillDocument("", "", "x\0end"s));
    const Outcome result = run(folder, row.arguments, folder.name(), cut);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(folder.entries(), row.entries);
    if (fileExists(folder.file("cut.txt"))) {
      EXPECT_EQ(readFile(folder.file("cut.txt")), "one\r\ntwo\r\n");
    }
  }
  // --info says it too; the text after the last line end is in no format, which says so as the
  // plain text does.
  TempDir folder;
  writeFile(folder.file("cut_doc"), cut);
  EXPECT_EQ(run(folder, {"--info", "cut_doc"}, folder.name()).status, 1);
  writeFile(folder.file("tail_doc"), quillDocument("", "", "x\0end"s));
  std::vector<const char*> formats = {"md", "html"};
#ifdef PLAINTEX_PDF
  formats.push_back("pdf");
#endif
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    const Outcome formatted = run(folder, {"-c", "--to", format, "tail_doc"}, folder.name());
    EXPECT_EQ(formatted.status, 0);
    EXPECT_NE(formatted.err.find("plaintex-convert: tail_doc: warning: 3 bytes after the last line end are not in the text\n"),
              std::string::npos) << formatted.err;
    if (std::string(format) != "pdf") {
      EXPECT_NE(formatted.out.find("x"), std::string::npos) << formatted.out;
      EXPECT_EQ(formatted.out.find("end"), std::string::npos) << formatted.out;
    }
  }
}

// A document whose file header says its text ends before its paragraphs do (the paragraph table,
// found by its own structure after that end, lists paragraphs that run on): every format says so
// and holds the text as far as the header says; --recover reads the whole text into every format,
// and says that too. The laid-out text, the html, the Markdown and the plain text hold the same.
TEST(Convert, ATextEndShortOfTheParagraphsIsSaidAndRecoverReadsTheWholeText) {
  QuillBytes bytes;
  bytes.header = "Title";
  bytes.body = "First paragraph.\0Second, after the stated end.\0Last line\0"s;
  std::string file = withTables(bytes);
  const std::uint32_t stated = bytes.bodyStart() + 17, real = bytes.bodyStart() + static_cast<std::uint32_t>(bytes.body.size());
  file.replace(10, 4, u32be(stated));  // the end of the first paragraph
  const std::string warning = "plaintex-convert: short_doc: warning: the document says its text ends at byte " +
                              std::to_string(stated) + ", but its paragraphs run to byte " + std::to_string(real);
  struct Row {
    Lines arguments;
    std::string stated, whole;  // the text of the first paragraph and of the last, as the format has them
  };
  const Row rows[] = {
      {{"-c"}, "First paragraph.\r\n", "Last line\r\n"},
      {{"-c", "--layout"}, "First paragraph.", "Last line"},
      {{"-c", "--to", "html"}, "First paragraph.", "Last line"},
      {{"-c", "--to", "md"}, "First paragraph.", "Last line"},
#ifdef PLAINTEX_ZIP
      {{"--to", "odt"}, "", ""},
      {{"--to", "docx"}, "", ""},
#endif
#ifdef PLAINTEX_PDF
      {{"--to", "pdf"}, "", ""},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    TempDir folder;
    writeFile(folder.file("short_doc"), file);
    Lines arguments = row.arguments;
    arguments.push_back("short_doc");
    const Outcome asStated = run(folder, arguments, folder.name());
    EXPECT_EQ(asStated.status, 0);
    EXPECT_NE(asStated.err.find(warning + "; --recover reads the whole text\n"), std::string::npos) << asStated.err;
    EXPECT_NE(asStated.out.find(row.stated), std::string::npos);
    if (!row.whole.empty()) {
      EXPECT_EQ(asStated.out.find(row.whole), std::string::npos) << asStated.out;
    }
    arguments.insert(arguments.begin(), "--recover");
    const Outcome whole = run(folder, arguments, folder.name());
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, warning + "; the whole text read (--recover)\n");
    EXPECT_NE(whole.out.find(row.stated), std::string::npos);
    EXPECT_NE(whole.out.find(row.whole), std::string::npos) << whole.out;
    if (row.arguments == Lines{"-c"}) {
      EXPECT_EQ(whole.out, "First paragraph.\r\nSecond, after the stated end.\r\nLast line\r\n");
    }
  }
}

// Quill's "Cannot read header id" for a file too short for its identifier, with the reason.
TEST(Convert, FileWithoutAnIdentifierGetsItsReason) {
  TempDir folder;
  writeFile(folder.file("empty_doc"), "");
  writeFile(folder.file("short_doc"), "\0\x14vrm1q"s);
  for (const Lines& arguments : {Lines{"empty_doc", "short_doc"}, Lines{"--to", "html", "empty_doc", "short_doc"}}) {
    const Outcome result = run(folder, arguments, folder.name());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "plaintex-convert: Cannot read header id -  empty_doc: the file is empty\n"
              "plaintex-convert: Cannot read header id -  short_doc: the file is too short to be a Quill document\n");
  }
}

// A PC document (Quill for MS-DOS) is read as such: --info says so, its captions in code page 437.
TEST(Convert, InfoSaysPcDocument) {
  TempDir folder;
  writeFile(folder.file("pc_doc"), pc_document::withPcNumbers(quillDocument("Caf\x82 \x9c" "5\x01", "", "one\0two\0"s)));
  const Outcome result = run(folder, {"--info", "pc_doc"}, folder.name());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "pc_doc: PC document, header \"Café £5\\x01\", footer \"No footer\", 2 lines, 2 paragraphs, 0 bold runs, "
            "page of 66 lines from page 1, margins 6 top and 3 bottom\n");
  EXPECT_EQ(run(folder, {"-c", "pc_doc"}, folder.name()).out, "one\r\ntwo\r\n");
}

// One of a thing is said in the singular.
TEST(Convert, InfoCountsOneInTheSingular) {
  TempDir folder;
  writeFile(folder.file("one_doc"), quillDocument("", "", "a\x0f" "b\0"s));
  const Outcome result = run(folder, {"--info", "one_doc"}, folder.name());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "one_doc: header \"No header\", footer \"No footer\", 1 line, 1 paragraph, 1 bold run, "
                        "page of 66 lines from page 1, margins 6 top and 3 bottom\n");
}

// --list prints a medium's files one a line, and says what it found damaged; a file that is no
// medium fails, and the others are still listed.
TEST(Convert, ListPrintsEachFileOfAMediumOneALine) {
  TempDir folder;
  namespace build = ql_media_builder;
  const std::vector<build::FileSpec> files = {
      build::file("letter_doc", std::string("\x00\x14vrm1qdf0", 10) + std::string(990, 'x'), 1798665251),
      build::directory("old", {build::file("old_notes_txt", "a", 283996800)}),
      build::file("bad/\x01name", "", 1),
  };
  build::FloppyImage floppy(build::Density::DD, files, "MY DISK");
  floppy.remove("old_notes_txt");
  const std::vector<unsigned char> floppyBytes = floppy.bytes();
  writeFile(folder.file("disk.img"), std::string(floppyBytes.begin(), floppyBytes.end()));
  build::QxlImage qxl(1, 64, files);
  // A directory that names the root as its own data.
  unsigned char* old = qxl.entry("old");
  old[0x3A] = static_cast<unsigned char>(qxl.RootGroup >> 8);
  old[0x3B] = static_cast<unsigned char>(qxl.RootGroup);
  const std::vector<unsigned char> qxlBytes = qxl.bytes();
  // The name says nothing: the content does.
  writeFile(folder.file("QXL.txt"), std::string(qxlBytes.begin(), qxlBytes.end()));
  writeFile(folder.file("letter_doc"), kLetter);

  const Outcome result = run(folder, {"--list", "disk.img", "letter_doc", "QXL.txt"}, folder.name());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "disk.img: QL5A floppy (DD) \"MY DISK\", 3 files\n"
            "disk.img: letter_doc: Quill document, 1000 bytes, updated 2017-12-30 21:14:11\n"
            "disk.img: old: directory, 64 bytes, no date\n"
            "disk.img: bad_\xEF\xBF\xBDname: file, 0 bytes, updated 1961-01-01 00:00:01\n"
            "QXL.txt: QXL.WIN \"BUILT\", 3 files\n"
            "QXL.txt: letter_doc: Quill document, 1000 bytes, updated 2017-12-30 21:14:11\n"
            "QXL.txt: old: directory, 64 bytes, no date\n"
            "QXL.txt: bad_\xEF\xBF\xBDname: file, 0 bytes, updated 1961-01-01 00:00:01\n");
  EXPECT_EQ(result.err,
            "plaintex-convert: letter_doc: not a QL floppy, QXL.WIN, microdrive image or zip of QL files\n"
            "plaintex-convert: QXL.txt: warning: old: the directory is one already listed, so it is not listed again\n");
  EXPECT_EQ(run(folder, {"--list", "disk.img"}, folder.name()).status, 0);
  // The deleted files only when asked for, marked, with the most their blocks hold.
  const Outcome deleted = run(folder, {"--list", "--deleted", "disk.img"}, folder.name());
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out,
            "disk.img: QL5A floppy (DD) \"MY DISK\", 4 files\n"
            "disk.img: letter_doc: Quill document, 1000 bytes, updated 2017-12-30 21:14:11\n"
            "disk.img: old: directory, 64 bytes, no date\n"
            "disk.img: old_notes_txt in old: deleted file, at most 1472 bytes, updated 1970-01-01 00:00:00\n"
            "disk.img: bad_\xEF\xBF\xBDname: file, 0 bytes, updated 1961-01-01 00:00:01\n");
  // A path into a medium is no medium's file: the message says which medium to list.
  const Outcome inside = run(folder, {"--list", "disk.img/old", "disk.img"}, folder.name());
  EXPECT_EQ(inside.status, 1);
  EXPECT_EQ(inside.err,
            "plaintex-convert: disk.img/old: a path inside the medium disk.img, which --list lists whole: list disk.img\n");
  EXPECT_EQ(inside.out.rfind("disk.img: QL5A floppy (DD) \"MY DISK\", 3 files\n", 0), 0u) << inside.out;
}

TEST(Convert, InfoShowsCaptionsAsQlCharactersInUtf8WithEscapes) {
  TempDir folder;
  const std::string name = folder.file("odd_doc");
  writeFile(name, quillDocument("a\\b \"q\"\t\x7f \xe9\x80`\xa0\xff \x81\x8d\x8f\x90\x9d", "", "x\0y\0"s));
  const Outcome result = run(folder, {"--info", name});
  EXPECT_EQ(result.status, 0);
  // Control bytes are shown escaped; 0xC0 and up are Latin-1.
  EXPECT_EQ(result.out, name + ": header \"a\\\\b \\\"q\\\"\\x09© éä£Äÿ ãàëè¢\", footer \"No footer\", 2 lines, "
                              "2 paragraphs, 0 bold runs, page of 66 lines from page 1, margins 6 top and 3 bottom\n");
  EXPECT_EQ(folder.entries(), Lines{"odd_doc"});
}

TEST(Convert, FailedFileIsReportedAndTheRunGoesOn) {
  TempDir folder;
  const std::string missing = folder.file("missing_doc"), alien = folder.file("alien_doc"),
                    good = folder.file("letter_doc"), sub = folder.file("sub_doc");
  writeFile(alien, "just some text");
  writeFile(good, kLetter);
  std::filesystem::create_directory(pathFromUtf8(sub));
  const Outcome result = run(folder, {missing, alien, sub, good});
  EXPECT_EQ(result.status, 1);
  // The reader's own message, and the system's reason after it where there is one.
  EXPECT_EQ(result.err, "plaintex-convert: Cannot open " + missing + ": No such file or directory\n"
                        "plaintex-convert: " + alien + " is not a Quill file\n"
                        "plaintex-convert: Cannot open " + sub + ": Is a directory\n");
  EXPECT_EQ(readFile(folder.file("letter.txt")), kLetterText);
  EXPECT_EQ(folder.entries(), (Lines{"alien_doc", "letter.txt", "letter_doc", "sub_doc"}));
}

TEST(Convert, TextFileThatCannotBeCreatedIsReported) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  std::filesystem::create_directory(pathFromUtf8(folder.file("letter.txt")));
  const Outcome result = run(folder, {folder.file("letter_doc")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "plaintex-convert: Cannot create file " + folder.file("letter.txt") + ": Is a directory\n");
}

#ifndef _WIN32
TEST(Convert, AnOutputThatIsNoRegularFileIsRefusedWithTheReason) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
  const Outcome result = run(folder, {"-O", folder.file("fifo"), folder.file("letter_doc")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "plaintex-convert: Cannot create file " + folder.file("fifo") + ": Not a regular file\n");
}
#endif

TEST(Convert, OutputDirIsMadeWithItsParents) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  const Outcome result = run(folder, {"-o", "texts/2024/ql", "letter_doc"}, folder.name());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(folder.file("texts/2024/ql/letter.txt")), kLetterText);
}

TEST(Convert, OutputDirThatIsAFileIsAnErrorNamingItAndNothingIsWritten) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("texts"), "a file");
  for (const std::string dir : {"texts", "texts/sub"}) {
    const Outcome result = run(folder, {"-o", dir, "letter_doc"}, folder.name());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "plaintex-convert: Cannot create folder " + dir + ": Not a directory\n");
  }
  EXPECT_EQ(readFile(folder.file("texts")), "a file");
  EXPECT_EQ(folder.entries(), (Lines{"letter_doc", "texts"}));
}

// "-" reads one document from the standard input; its text goes to the standard output in
// every mode that writes text, since it has no name to make a file name of.
TEST(Convert, DashReadsTheStandardInput) {
  struct Row {
    Lines arguments;
    std::string out;
    Lines entries;  // besides letter_doc
  };
  const Row rows[] = {
      {{"-"}, kMemoText, {}},
      {{"-c", "-"}, kMemoText, {}},
      {{"--info", "-"},
       "standard input: header \"No header\", footer \"Memo\", 2 lines, 0 paragraphs, 0 bold runs, page of 66 lines "
       "from page 1, margins 6 top and 3 bottom\n",
       {}},
      {{"letter_doc", "-"}, kMemoText, {"letter.txt"}},
      {{"-o", "texts", "-", "letter_doc"}, kMemoText, {"texts"}},
      {{"-c", "letter_doc", "-"}, kLetterText + kMemoText, {}},
  };
  for (const Row& row : rows) {
    TempDir folder;
    writeFile(folder.file("letter_doc"), kLetter);
    const Outcome result = run(folder, row.arguments, folder.name(), kMemo);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, row.out) << row.arguments[0];
    EXPECT_EQ(result.err, "");
    Lines entries = row.entries;
    entries.insert(entries.begin(), "letter_doc");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(folder.entries(), entries) << row.arguments[0];
  }
}

TEST(Convert, StandardInputThatIsNoQuillDocumentIsNamedSo) {
  TempDir folder;
  const Outcome result = run(folder, {"-"}, folder.name(), "plain words");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "plaintex-convert: standard input is not a Quill file\n");
}

TEST(Convert, DocumentIsNeverReplacedByItsOwnText) {
  TempDir folder;
  const std::string name = folder.file("notes.txt");
  writeFile(name, kLetter);
  const Outcome result = run(folder, {name});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
  EXPECT_EQ(readFile(name), kLetter);
}

TEST(Convert, NoOtherDocumentOfTheRunIsReplaced) {
  TempDir folder;
  writeFile(folder.file("a_doc"), kMemo);
  writeFile(folder.file("a.txt"), kLetter);
  const Outcome result = run(folder, {"a_doc", "a.txt"}, folder.name());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile(folder.file("a.txt")), kLetter);
}

struct EarlierOutputCase {
  const char* what;
  std::map<std::string, std::string> files;  // besides letter_doc, which every run has
  Lines arguments;
  int status;
  std::string err;
  std::string letterText;  // what letter.txt holds after the run
};

// A FILE that is no Quill document by its content is no document of the run, and an output may
// replace it: one with an output's extension, left by an earlier conversion, is left alone and
// counted in one line, the run's status as if it were not there; any other is named and fails the
// run, so that a mistyped name never passes as success. On several threads alike.
TEST(Convert, FilesOfEarlierConversionsAreLeftAloneAndMayBeReplaced) {
  const std::string leftAlone = "plaintex-convert: 6 files of earlier conversions left alone\n";
  const std::map<std::string, std::string> everyOutput = {{"letter.txt", "old"},    {"notes.HTML", "<p>old</p>"},
                                                          {"a.odt", "PK\x03\x04"},  {"b.docx", ""},
                                                          {"c.md", "# old"},        {"d.pdf", "%PDF-1.4"}};
  const Lines everything = {"a.odt", "b.docx", "c.md", "d.pdf", "letter.txt", "letter_doc", "notes.HTML"};
  Lines onThreads = everything;
  onThreads.insert(onThreads.begin(), {"-j", "4"});
  const EarlierOutputCase cases[] = {
      {"EveryOutputExtension", everyOutput, everything, 0, leftAlone, kLetterText},
      {"OnThreads", everyOutput, onThreads, 0, leftAlone, kLetterText},
      {"OneAlone", {{"letter.txt", "old"}}, {"letter.txt"}, 0,
       "plaintex-convert: 1 file of an earlier conversion left alone\n", "old"},
      {"AnotherFileIsNamed", {{"letter.txt", "old"}, {"notes", "plain words"}}, {"letter_doc", "notes", "letter.txt"},
       1, "plaintex-convert: 1 file of an earlier conversion left alone\nplaintex-convert: notes is not a Quill file\n",
       kLetterText},
      // A Quill document under an output's name stays a document of the run.
      {"QuillDocumentUnderAnOutputsName", {{"letter.txt", kMemo}}, {"letter_doc", "letter.txt"}, 1,
       "plaintex-convert: letter_doc: its text file letter.txt would replace a document of this run\n", kMemo},
  };
  for (const EarlierOutputCase& row : cases) {
    SCOPED_TRACE(row.what);
    TempDir folder;
    writeFile(folder.file("letter_doc"), kLetter);
    for (const auto& [name, contents] : row.files) writeFile(folder.file(name), contents);
    const Outcome result = run(folder, row.arguments, folder.name());
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err.substr(0, row.err.size()), row.err);
    EXPECT_EQ(readFile(folder.file("letter.txt")), row.letterText);
    for (const auto& [name, contents] : row.files) {
      if (name != "letter.txt") {
        EXPECT_EQ(readFile(folder.file(name)), contents) << name;
      }
    }
  }
}

#ifndef _WIN32
// The text files of a run are put in place together, a batch at a time, as many at once as the
// files a process may open allow: with few allowed, a run of many documents takes several
// batches, and a name that comes again is still refused. On four threads the run writes the same
// files and says the same, in the same order.
TEST(Convert, ManyDocumentsInBatchesOfWhatMayBeOpenOnOneThreadOrFour) {
  TempDir folder;
  std::vector<std::string> documents;
  for (int i = 0; i < 60; ++i) {
    const std::string name = folder.file("letter" + std::to_string(i) + "_doc");
    writeFile(name, i == 20 ? "not a Quill file"s : quillDocument("H", "F", "letter " + std::to_string(i) + '\0'));
    documents.push_back(name);
    if (i == 3) {  // the same text file as the document before, in the same batch
      writeFile(folder.file("letter3.doc"), kMemo);
      documents.push_back(folder.file("letter3.doc"));
    }
  }
  writeFile(folder.file("letter7.doc"), kMemo);
  documents.push_back(folder.file("letter7.doc"));  // the same text file as a batch before
  std::optional<std::string> firstMessages;
  for (const char* jobs : {"1", "4", "64"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    const std::string out = folder.file(std::string("out") + jobs);
    Lines arguments{"-j", jobs, "-o", out};
    arguments.insert(arguments.end(), documents.begin(), documents.end());
    const Outcome result = run(folder, arguments, "", std::nullopt, 24);
    EXPECT_EQ(result.status, 1);
    const std::string& messages = result.err;
    for (const char* expected : {"letter3.doc: its text file", "letter7.doc: its text file", "letter20_doc is not a Quill file"})
      EXPECT_NE(messages.find(expected), std::string::npos) << messages;
    // The same messages in the same order; only the output folder's name differs.
    std::string sameFolder = messages;
    for (std::size_t at; (at = sameFolder.find(out)) != std::string::npos;) sameFolder.replace(at, out.size(), "OUT");
    if (!firstMessages) firstMessages = sameFolder;
    EXPECT_EQ(sameFolder, *firstMessages);
    Lines expected;
    for (int i = 0; i < 60; ++i)
      if (i != 20) expected.push_back("letter" + std::to_string(i) + ".txt");
    std::sort(expected.begin(), expected.end());
    Lines written;
    for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(out)))
      written.push_back(utf8FromPath(entry.path().filename()));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, expected);
    for (int i = 0; i < 60; ++i) {
      if (i != 20) {
        EXPECT_EQ(readFile(out + "/letter" + std::to_string(i) + ".txt"), "letter " + std::to_string(i) + "\r\n");
      }
    }
  }
}
#endif

// Whatever the number of jobs, a run ends with the status of its documents: 0 when every text was
// written whole (a warning is no failure), 1 when one was cut short or could not be read; into
// text files and into every format that is written on several threads.
TEST(Convert, JobsEndWithTheStatusOfTheirDocuments) {
  TempDir folder;
  writeFile(folder.file("a_doc"), kLetter);
  writeFile(folder.file("b_doc"), kMemo);
  writeFile(folder.file("tail_doc"), quillDocument("H", "F", "one\0tail"s));
  writeFile(folder.file("cut_doc"), kLetter.substr(0, kLetter.size() - 3));
  writeFile(folder.file("alien_doc"), "not a Quill file");
  const struct {
    Lines documents;
    int status;
  } rows[] = {
      {{"a_doc", "b_doc"}, 0},
      {{"a_doc", "tail_doc", "b_doc"}, 0},
      {{"a_doc", "cut_doc", "b_doc"}, 1},
      {{"alien_doc", "b_doc"}, 1},
  };
  std::vector<const char*> formats = {"text", "html", "md"};
#ifdef PLAINTEX_ZIP
  formats.insert(formats.end(), {"odt", "docx"});
#endif
#ifdef PLAINTEX_PDF
  formats.push_back("pdf");
#endif
  for (const char* format : formats) {
    for (const auto& row : rows) {
      std::optional<std::string> messages;
      for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(testing::PrintToString(row.documents) + " on " + jobs + " jobs into " + format);
        Lines arguments{"--to", format, "-j", jobs, "-o", "out"};
        arguments.insert(arguments.end(), row.documents.begin(), row.documents.end());
        const Outcome result = run(folder, arguments, folder.name());
        EXPECT_EQ(result.status, row.status) << result.err;
        if (!messages) messages = result.err;
        EXPECT_EQ(result.err, *messages);
      }
    }
  }
}

TEST(Convert, NoTextFileIsWrittenTwiceInOneRun) {
  TempDir folder;
  writeFile(folder.file("a_doc"), kLetter);
  writeFile(folder.file("a.doc"), kMemo);
  const Outcome result = run(folder, {folder.file("a_doc"), folder.file("a.doc")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(folder.file("a.doc")), std::string::npos) << result.err;
  EXPECT_EQ(readFile(folder.file("a.txt")), kLetterText);
}

#ifndef _WIN32

// Another name of a document, or of a text file already written, is the same file: a hard link
// written in place would destroy the document.
struct SameFileCase {
  const char* name;
  void (*link)(const std::string& from, const std::string& to);
  Lines arguments;
  std::string message;
};

void hardLink(const std::string& from, const std::string& to) {
  std::filesystem::create_hard_link(pathFromUtf8(to), pathFromUtf8(from));
}
void symbolicLink(const std::string& from, const std::string& to) {
  std::filesystem::create_symlink(pathFromUtf8(to).filename(), pathFromUtf8(from));
}

void PrintTo(const SameFileCase& row, std::ostream* out) { *out << row.name; }

class SameFileTable : public testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileTable, IsNeverWrittenOver) {
  const SameFileCase& row = GetParam();
  TempDir folder;
  writeFile(folder.file("a_doc"), kLetter);
  writeFile(folder.file("b_doc"), kMemo);
  // One document: its text file is another name of it. Two: the second one's text file is
  // another name of the first one's, which stays the same file when it is written.
  const bool oneDocument = row.arguments.size() == 1;
  if (!oneDocument) writeFile(folder.file("a.txt"), "old text");
  row.link(folder.file(oneDocument ? "a.txt" : "b.txt"), folder.file(oneDocument ? "a_doc" : "a.txt"));
  const Outcome result = run(folder, row.arguments, folder.name());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "plaintex-convert: " + row.message + "\n");
  EXPECT_EQ(readFile(folder.file("a_doc")), kLetter);
  EXPECT_EQ(readFile(folder.file("b_doc")), kMemo);
  if (!oneDocument) {
    EXPECT_EQ(readFile(folder.file("a.txt")), kLetterText);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Convert, SameFileTable,
    testing::Values(
        SameFileCase{"HardLinkToTheDocument", hardLink, {"a_doc"}, "a_doc: its text file a.txt would replace a document of this run"},
        SameFileCase{"SymbolicLinkToTheDocument", symbolicLink, {"a_doc"}, "a_doc: its text file a.txt would replace a document of this run"},
        SameFileCase{"HardLinkToATextFileWritten", hardLink, {"a_doc", "b_doc"}, "b_doc: its text file b.txt was already written in this run"},
        SameFileCase{"SymbolicLinkToATextFileWritten", symbolicLink, {"a_doc", "b_doc"}, "b_doc: its text file b.txt was already written in this run"}),
    [](const testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

// A name is the user's to choose, terminal escape sequences included; none reaches the terminal.
TEST(Convert, ControlCharactersOfNamesAreShownEscaped) {
  TempDir folder;
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\xc2\x9b" "1m\xff_doc";
  const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b1m\\xff_doc";
  writeFile(folder.file(hostile), kLetter);
  const Outcome info = run(folder, {"--info", hostile, "missing\x1b" "c"}, folder.name());
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.out, shown + ": header \"Letter\", footer \"No footer\", 2 lines, 2 paragraphs, 1 bold run, page of 66 "
                               "lines from page 1, margins 6 top and 3 bottom\n");
  EXPECT_EQ(info.err, "plaintex-convert: Cannot open missing\\x1bc: No such file or directory\n");
  const Outcome caf = run(folder, {"caf\xc3\xa9\t_doc"}, folder.name());
  EXPECT_EQ(caf.err, "plaintex-convert: Cannot open caf\xc3\xa9\\x09_doc: No such file or directory\n");
}

#endif

#ifdef __linux__

// Stopped while it writes a text file, the converter leaves the old one as it was and no
// temporary file: a caught signal removes it, and until the end it has no name at all.
class StoppedWhileWriting : public testing::TestWithParam<int> {};

bool writesIntoFolder(pid_t converter, const std::string& folder, const std::string& document) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(converter) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind(folder + "/", 0) == 0 && target != document) return true;
  }
  return false;
}

TEST_P(StoppedWhileWriting, LeavesTheOldFileAndNoTemporary) {
  const int signal = GetParam();
  TempDir folder;
  const std::string document = folder.file("big_doc"), text = folder.file("big.txt");
  // 256 MB of zero bytes, each an empty line: far more than is written before the signal, and
  // sparse, so it costs no disk.
  QuillBytes bytes;
  bytes.textEnd = 256u << 20;
  writeFile(document, bytes.build());
  std::filesystem::resize_file(document, 256u << 20);
  writeFile(text, "old text");
  const pid_t converter = fork();
  if (converter == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::signal(SIGINT, SIG_DFL);  // as a shell starts it, however the tests were started
    execl(PLAINTEX_CONVERT, PLAINTEX_CONVERT, document.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool writing = false;
  for (int wait = 0; wait < 20000 && !(writing = writesIntoFolder(converter, folder.name(), document)); ++wait)
    usleep(500);
  kill(converter, signal);
  int status = 0;
  waitpid(converter, &status, 0);
  ASSERT_TRUE(writing) << "the converter never wrote";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the converter ended before the signal";
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_EQ(readFile(text), "old text");
  EXPECT_EQ(folder.entries(), (Lines{"big.txt", "big_doc"}));
}

INSTANTIATE_TEST_SUITE_P(Convert, StoppedWhileWriting, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// The names of the temporaries in a folder.
Lines temporariesIn(const std::string& folder) {
  Lines names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().filename().string().rfind(".plaintex-", 0) == 0) names.push_back(entry.path().filename());
  return names;
}

// Whether the converter holds a file without a name (O_TMPFILE) in the folder.
bool holdsUnnamedFileIn(pid_t converter, const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(converter) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind(folder + "/", 0) == 0 && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// Waits up to 20 s for `condition`. (Only the zip packages' test waits so: a build without them
// has no use for it.)
[[maybe_unused]] bool eventually(const std::function<bool()>& condition) {
  for (int wait = 0; wait < 40000; ++wait) {
    if (condition()) return true;
    usleep(500);
  }
  return condition();
}

// The converter on a file system without O_TMPFILE (FAT, NFS, CIFS), by a preloaded shim: its
// temporaries have names from the start.
process::Options withoutTmpfile(process::Options options = {}) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.environment.push_back(std::string("LD_PRELOAD=") + NO_TMPFILE_SHIM);
  // A sanitized converter would otherwise refuse a library loaded before its runtime.
  options.environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":verify_asan_link_order=0");
  return options;
}

// The converter held at a point of its run (PLAINTEX_TEST_HOLD, a test build's): it says "held"
// on its standard output there and waits for the end of its standard input, saying "signalled"
// when a signal came meanwhile.
process::Options heldAt(const std::string& point, process::Options options = {}) {
  options.environment.push_back("PLAINTEX_TEST_HOLD=" + point);
  options.outputPiped = true;
  return options;
}

// The names in a folder, the hidden ones too, in order.
Lines namesIn(const std::string& folder) {
  Lines names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder), error))
    names.push_back(utf8FromPath(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A file's bytes but the moment a PDF was made, for the same document written by two runs.
std::string withoutCreationDate(const std::string& bytes) {
  static const std::regex date(R"(/CreationDate \(D:[0-9Z+'-]*\))");
  return std::regex_replace(bytes, date, "/CreationDate ()");
}

// A few different documents to convert, named letter0_doc and on in `folder`.
Lines differentLetters(const TempDir& folder, int count) {
  Lines names;
  for (int i = 0; i < count; ++i) {
    const std::string name = "letter" + std::to_string(i) + "_doc";
    writeFile(folder.file(name), quillDocument("Letter " + std::to_string(i), "",
                                               "Dear QL user,\0"s + std::string(std::size_t(i) * 40, 'a' + char(i)) + "\0"s));
    names.push_back(name);
  }
  return names;
}

// Hundreds of texts wait under temporary names to be put in place together (the run held after
// the last of them); a signal that ends the run at once, the second one, then removes every one
// of them, not the first few, and what was put in place before is whole.
TEST(Convert, ASignalRemovesEveryTemporaryOfARunWithoutOTmpfile) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    TempDir folder;
    const std::string out = folder.file("out");
    Lines arguments{"-o", out};
    for (int i = 0; i < 300; ++i) {
      const std::string name = folder.file("letter" + std::to_string(i) + "_doc");
      writeFile(name, kLetter);
      arguments.push_back(name);
    }
    process::Running converter(PLAINTEX_CONVERT, arguments, withoutTmpfile(heldAt("300 documents")));
    ASSERT_EQ(converter.outputLine(), "held");
    kill(converter.pid(), signal);
    ASSERT_EQ(converter.outputLine(), "signalled");
    kill(converter.pid(), signal);
    const process::Result result = converter.finish(/*closing=*/false);
    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(temporariesIn(out), Lines{});
    for (const std::string& name : namesIn(out)) EXPECT_EQ(readFile(out + "/" + name), kLetterText) << name;
  }
}

// Interrupted after its first outputs, a run puts them in place whole, each as the document
// converted alone gives it, and leaves nothing of the rest, no temporary either (named ones
// too); it says how far it came and ends by the signal, which a shell shows as 130 for Ctrl+C.
class InterruptedRun : public testing::TestWithParam<int> {};

TEST_P(InterruptedRun, KeepsTheFinishedOutputsWholeAndEndsByTheSignal) {
  const int signal = GetParam();
  struct Row {
    Lines options;
    std::string extension;
    bool namedTemporaries;
  };
  // The formatted ones' readers warn of the made-up documents' tables.
  std::vector<Row> rows = {{{}, ".txt", false}, {{}, ".txt", true}, {{"--to", "html"}, ".html", false}};
  // (A zip package records the time it was written in: two runs' differ by it.)
  rows.push_back({{"--to", "md"}, ".md", true});
#ifdef PLAINTEX_PDF
  rows.push_back({{"--to", "pdf"}, ".pdf", false});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension + (row.namedTemporaries ? ", named temporaries" : ""));
    TempDir folder;
    const Lines documents = differentLetters(folder, 5);
    Lines arguments = row.options;
    arguments.insert(arguments.end(), {"-o", "out"});
    arguments.insert(arguments.end(), documents.begin(), documents.end());
    process::Options options = heldAt("2 documents");
    options.directory = folder.name();
    process::Running converter(PLAINTEX_CONVERT, arguments, row.namedTemporaries ? withoutTmpfile(options) : options);
    ASSERT_EQ(converter.outputLine(), "held");
    kill(converter.pid(), signal);
    ASSERT_EQ(converter.outputLine(), "signalled");
    const process::Result result = converter.finish();
    EXPECT_EQ(result.signal, signal);
    std::string warnings;
    for (const std::string& document : {documents[0], documents[1]})
      if (!row.options.empty()) warnings += "plaintex-convert: " + document + ": warning: " + kNoTables + "\n";
    EXPECT_EQ(result.err, warnings + "plaintex-convert: interrupted: 2 of 5 documents converted\n");
    EXPECT_EQ(namesIn(folder.file("out")), (Lines{"letter0" + row.extension, "letter1" + row.extension}));
    for (int i = 0; i < 2; ++i) {
      Lines alone = row.options;
      alone.insert(alone.end(), {"-o", "alone", documents[std::size_t(i)]});
      ASSERT_EQ(run(folder, alone, folder.name()).status, 0);
      const std::string name = "letter" + std::to_string(i) + row.extension;
      EXPECT_EQ(withoutCreationDate(readFile(folder.file("out/" + name))),
                withoutCreationDate(readFile(folder.file("alone/" + name))))
          << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Convert, InterruptedRun, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A second Ctrl+C ends the run at once, where the first leaves it to finish what it is doing:
// here the run never goes on, and still no temporary is left, nor a part of a file; what was
// put in place before is whole.
TEST(Convert, ASecondInterruptEndsTheRunAtOnce) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
    TempDir folder;
    Lines arguments{"-o", "out"};
    const Lines documents = differentLetters(folder, 5);
    arguments.insert(arguments.end(), documents.begin(), documents.end());
    process::Options options = heldAt("3 documents");
    options.directory = folder.name();
    process::Running converter(PLAINTEX_CONVERT, arguments, named ? withoutTmpfile(options) : options);
    ASSERT_EQ(converter.outputLine(), "held");
    kill(converter.pid(), SIGINT);
    ASSERT_EQ(converter.outputLine(), "signalled");
    kill(converter.pid(), SIGINT);
    // Its standard input stays open: the hold would never end.
    const process::Result result = converter.finish(/*closing=*/false);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_TRUE(std::regex_match(result.err, std::regex("plaintex-convert: interrupted: [0-3] of 5 documents converted\n")))
        << result.err;
    EXPECT_EQ(temporariesIn(folder.file("out")), Lines{});
    const Lines written = namesIn(folder.file("out"));
    for (const std::string& name : written) {
      const std::string document = name.substr(0, name.size() - 4) + "_doc";
      EXPECT_EQ(readFile(folder.file("out/" + name)), run(folder, {"-c", document}, folder.name()).out) << name;
    }
  }
}

// All that is readable on `fd` until `wanted` has come (everything, for an empty one), or until
// the writers have gone.
std::string readUntil(int fd, const std::string& wanted = "") {
  std::string text;
  char bytes[4096];
  while (wanted.empty() || text.find(wanted) == std::string::npos) {
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) break;  // a terminal whose other side is closed says EIO
    text.append(bytes, std::size_t(got));
  }
  return text;
}

// A document's text is read again from its file as its pages are written: a file cut, or written
// over, meanwhile fails the run with the reader's read error and its reason, and leaves no output.
TEST(Convert, ADocumentChangedWhileItsPagesAreWrittenFailsAndLeavesNoOutput) {
  std::string paragraphs;
  for (int i = 0; i < 20000; ++i) paragraphs += "A paragraph of its own line\0"s;  // more than is read at once
  const std::string document = quillDocument("", "", paragraphs);
  std::string writtenOver = document;  // its text's paragraphs run together
  std::replace(writtenOver.begin() + 22, writtenOver.end(), '\0', ' ');
  std::vector<Lines> formats = {{"--layout"}};
#ifdef PLAINTEX_PDF
  formats.push_back({"--to", "pdf"});
#endif
  for (const Lines& format : formats) {
    for (const std::string& later : {document.substr(0, document.size() / 2), writtenOver}) {
      SCOPED_TRACE(format.back() + (later.size() < document.size() ? ", cut" : ", written over"));
      TempDir folder;
      writeFile(folder.file("long_doc"), document);
      process::Options options = heldAt("2 pages");
      options.directory = folder.name();
      Lines arguments = {"-o", "out"};
      arguments.insert(arguments.end(), format.begin(), format.end());
      arguments.push_back("long_doc");
      process::Running converter(PLAINTEX_CONVERT, arguments, options);
      ASSERT_EQ(converter.outputLine(), "held");
      writeFile(folder.file("long_doc"), later);
      const process::Result result = converter.finish();
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find("long_doc read error !: the file changed while it was read"), std::string::npos)
          << result.err;
      EXPECT_EQ(namesIn(folder.file("out")), Lines{});
    }
  }
}

// On a terminal a run that takes more than a second shows how far it is on one line, drawn
// again in place, the lines it says written whole before it, and the line erased at the end;
// a single large document shows its pages as they are laid out.
TEST(Convert, ProgressOnATerminalIsOneLineInPlaceErasedAtTheEnd) {
  struct Row {
    Lines arguments;
    std::string hold, shown;
  };
  const Row rows[] = {
      {{"-v", "letter0_doc", "letter1_doc", "letter2_doc"}, "2 documents", "\r1 of 3 documents"},
      {{"--layout", "long_doc"}, "3 pages", "\r0 of 1 document, page 3: long_doc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hold);
    TempDir folder;
    differentLetters(folder, 3);
    std::string paragraphs;
    for (int i = 0; i < 400; ++i) paragraphs += "A paragraph of its own line\0"s;
    writeFile(folder.file("long_doc"), quillDocument("", "", paragraphs));
    int terminal = -1, side = -1;
    winsize size{24, 100, 0, 0};
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, &size), 0);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    process::Options options = heldAt(row.hold);
    options.directory = folder.name();
    options.messagesTo = side;
    process::Running converter(PLAINTEX_CONVERT, row.arguments, options);
    close(side);
    ASSERT_EQ(converter.outputLine(), "held");
    std::string shown = readUntil(terminal, row.shown);
    const process::Result result = converter.finish();
    shown += readUntil(terminal);
    close(terminal);
    EXPECT_EQ(result.status, 0) << shown;
    const std::size_t drawn = shown.rfind("document");
    ASSERT_NE(shown.find(row.shown), std::string::npos) << shown;
    // Erased after it was last drawn, by the end or by a line said after it.
    EXPECT_NE(shown.find("\r\x1b[K", drawn), std::string::npos) << shown;
    if (row.hold == "2 documents") {
      // Said after the progress was drawn: the line erased first.
      EXPECT_NE(shown.find("\r\x1b[Kletter2_doc -> letter2.txt\r\n"), std::string::npos) << shown;
      EXPECT_EQ(readFile(folder.file("letter2.txt")), run(folder, {"-c", "letter2_doc"}, folder.name()).out);
      // Two short letters over a second and more: a rate in bytes or kilobytes, never "0.0 MB/s".
      EXPECT_TRUE(std::regex_search(shown, std::regex("1 of 3 documents, [0-9.]+ K?B/s"))) << shown;
      EXPECT_EQ(shown.find("0.0 MB/s"), std::string::npos) << shown;
    }
  }
}

// Where standard error is no terminal (a log, a pipe) nothing is shown but what --progress asks
// for, and --no-progress shows nothing on a terminal either.
TEST(Convert, ProgressOnlyWhereAsked) {
  struct Row {
    Lines options;
    bool terminal, shown;
  };
  const Row rows[] = {{{"--progress"}, false, true}, {{}, false, false}, {{"--no-progress"}, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options) + (row.terminal ? " on a terminal" : " on a pipe"));
    TempDir folder;
    Lines arguments = row.options;
    const Lines documents = differentLetters(folder, 3);
    arguments.insert(arguments.end(), documents.begin(), documents.end());
    int messages = -1, side = -1;
    if (row.terminal) {
      ASSERT_EQ(openpty(&messages, &side, nullptr, nullptr, nullptr), 0);
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      messages = ends[0];
      side = ends[1];
    }
    fcntl(messages, F_SETFD, FD_CLOEXEC);
    process::Options options = heldAt("2 documents");
    options.directory = folder.name();
    options.messagesTo = side;
    process::Running converter(PLAINTEX_CONVERT, arguments, options);
    close(side);
    ASSERT_EQ(converter.outputLine(), "held");
    std::string shown;
    if (row.shown)
      shown = readUntil(messages, "1 of 3 documents");
    else
      usleep(1500 * 1000);  // longer than a run goes before its progress is shown
    const process::Result result = converter.finish();
    shown += readUntil(messages);
    close(messages);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(shown.find("documents") != std::string::npos, row.shown) << shown;
    EXPECT_EQ(namesIn(folder.name()).size(), 6u);
  }
}

#ifdef PLAINTEX_ZIP
// Four documents written at once on four threads, each under a temporary name: a signal then
// removes every one of them and leaves the old file of one of their names as it was.
TEST(Convert, ASignalRemovesTheTemporariesOfFormattedDocumentsWrittenAtOnce) {
  TempDir folder;
  const std::string out = folder.file("out");
  std::filesystem::create_directory(pathFromUtf8(out));
  writeFile(out + "/big0.odt", "old");
  Lines arguments{"-j", "4", "--to", "odt", "-o", out};
  for (int i = 0; i < 4; ++i) {
    // 8 MB of zero bytes, each an empty paragraph: seconds of writing, and sparse, so no disk.
    const std::string name = folder.file("big" + std::to_string(i) + "_doc");
    QuillBytes bytes;
    bytes.textEnd = 8u << 20;
    writeFile(name, bytes.build());
    std::filesystem::resize_file(pathFromUtf8(name), 8u << 20);
    arguments.push_back(name);
  }
  process::Running converter(PLAINTEX_CONVERT, arguments, withoutTmpfile());
  ASSERT_TRUE(eventually([&] { return temporariesIn(out).size() == 4; })) << temporariesIn(out).size();
  kill(converter.pid(), SIGTERM);
  const process::Result result = converter.finish();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(temporariesIn(out), Lines{});
  EXPECT_EQ(readFile(out + "/big0.odt"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pathFromUtf8(out)), {}), 1);
}
#endif

// Under -n a text file that appears while the document's text is written is kept, and the
// document skipped as if the file had been there from the start; with an unnamed temporary and
// with a named one. The run is held once the text is written and before it is put in place, so
// that the file appears in between whatever the machine's load.
TEST(Convert, UnderNoClobberAFileThatAppearsDuringTheRunIsKept) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    TempDir folder;
    writeFile(folder.file("a_doc"), kLetter);
    writeFile(folder.file("b_doc"), kMemo);
    process::Options options = heldAt("1 documents");
    options.directory = folder.name();
    process::Running converter(PLAINTEX_CONVERT, {"-n", "a_doc", "b_doc"}, named ? withoutTmpfile(options) : options);
    ASSERT_EQ(converter.outputLine(), "held");
    EXPECT_TRUE(named ? temporariesIn(folder.name()).size() == 1 : holdsUnnamedFileIn(converter.pid(), folder.name()));
    writeFile(folder.file("a.txt"), "planted");
    const process::Result result = converter.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "plaintex-convert: a_doc: its text file a.txt exists, not replaced\n");
    EXPECT_EQ(readFile(folder.file("a.txt")), "planted");
    EXPECT_EQ(readFile(folder.file("b.txt")), kMemoText);
    EXPECT_EQ(folder.entries(), (Lines{"a.txt", "a_doc", "b.txt", "b_doc"}));
  }
}

// A reader that has read enough (head -1) closes the pipe: the converter ends quietly, dead of
// SIGPIPE as cat and tr are.
TEST(Convert, AClosedPipeEndsTheRunQuietlyWithItsSignal) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  // The made-up document's warning comes before any output.
  const std::vector<std::pair<Lines, std::string>> runs = {
      {{"-c", "letter_doc"}, ""},
      {{"--to", "html", "-c", "letter_doc"}, "plaintex-convert: letter_doc: warning: " + kNoTables + "\n"},
      {{"-"}, ""}};
  for (const auto& [arguments, messages] : runs) {
    SCOPED_TRACE(arguments.front());
    process::Options options;
    options.directory = folder.name();
    options.input = kLetter;
    options.outputClosed = true;
    const process::Result result = process::run(PLAINTEX_CONVERT, arguments, options);
    EXPECT_EQ(result.signal, SIGPIPE);
    EXPECT_EQ(result.err, messages);
  }
}

#endif

TEST(Convert, FileNamedLikeAnOptionAfterDoubleDash) {
  TempDir folder;
  writeFile(folder.file("-c_doc"), kLetter);
  EXPECT_EQ(run(folder, {"--", "-c_doc"}, folder.name()).status, 0);
  EXPECT_EQ(readFile(folder.file("-c.txt")), kLetterText);
}

struct UsageCase {
  const char* name;
  Lines arguments;
  std::string message;
};

class UsageTable : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTable, IsAUsageError) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  const Outcome result = run(folder, GetParam().arguments, folder.name());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "plaintex-convert: " + GetParam().message +
                            "\nTry 'plaintex-convert --help' for more information.\n");
  EXPECT_EQ(folder.entries(), Lines{"letter_doc"});
}

INSTANTIATE_TEST_SUITE_P(
    Convert, UsageTable,
    testing::Values(UsageCase{"NoFile", {}, "no FILE given"},
                    UsageCase{"UnknownOption", {"--bogus", "letter_doc"}, "unknown option --bogus"},
                    UsageCase{"UnknownLetter", {"-cx", "letter_doc"}, "unknown option -x"},
                    UsageCase{"UnknownWithValue", {"--bogus=1", "letter_doc"}, "unknown option --bogus"},
                    UsageCase{"OutputDirWithoutFolder", {"letter_doc", "-o"}, "option -o needs an argument"},
                    UsageCase{"LongOutputDirWithoutFolder", {"letter_doc", "--output-dir"}, "option --output-dir needs an argument"},
                    UsageCase{"AbbreviatedWithoutFolder", {"letter_doc", "--out"}, "option --output-dir needs an argument"},
                    UsageCase{"ValueForAFlag", {"--stdout=yes", "letter_doc"}, "option --stdout takes no argument"},
                    UsageCase{"NoJobs", {"-j", "0", "letter_doc"}, "invalid number of jobs '0' (1 to 1024)"},
                    UsageCase{"JobsThatAreNoNumber", {"--jobs=many", "letter_doc"}, "invalid number of jobs 'many' (1 to 1024)"},
                    UsageCase{"CombinedLettersExclude", {"-co", ".", "letter_doc"}, "option --output-dir writes no files with --stdout"},
                    UsageCase{"StandardInputTwice", {"-", "letter_doc", "-"}, "the standard input (-) can be read only once"},
                    UsageCase{"StdoutAndInfo", {"-c", "--info", "letter_doc"}, "options --stdout and --info exclude each other"},
                    UsageCase{"ListAndInfo", {"--list", "--info", "disk.img"}, "options --list and --info exclude each other"},
                    UsageCase{"ListAndStdout", {"-c", "--list", "disk.img"}, "options --list and --stdout exclude each other"},
                    UsageCase{"ListAndOutputDir", {"--list", "-o", ".", "disk.img"}, "option --output-dir writes no files with --list"},
                    UsageCase{"ListOfStandardInput", {"--list", "-"}, "option --list reads media from files, not from the standard input (-)"},
                    UsageCase{"NoClobberAndStdout", {"-nc", "letter_doc"}, "option --no-clobber writes no files with --stdout"},
                    UsageCase{"NoClobberAndInfo", {"--info", "-n", "letter_doc"}, "option --no-clobber writes no files with --info"},
                    UsageCase{"OutputDirAndStdout", {"-o", ".", "-c", "letter_doc"}, "option --output-dir writes no files with --stdout"},
                    UsageCase{"UnknownEncoding", {"--encoding", "latin-9", "letter_doc"}, "unknown encoding 'latin-9' (utf-8 or windows-1252)"},
                    UsageCase{"EncodingWithoutName", {"letter_doc", "--encoding"}, "option --encoding needs an argument"},
                    UsageCase{"UnknownFormat", {"--to", "rtf", "letter_doc"}, "unknown format 'rtf' (" + std::string(kFormats) + ")"},
                    UsageCase{"LayoutOfAFormattedDocument", {"--to=html", "--layout", "letter_doc"},
                              "option --layout is for text; format html has its own"},
                    UsageCase{"FontWithoutName", {"--font=", "letter_doc"}, "option --font needs a family name"},
                    UsageCase{"FormatWithoutName", {"letter_doc", "--to"}, "option --to needs an argument"},
                    UsageCase{"UnknownPaper", {"--paper=a5", "letter_doc"}, "unknown paper 'a5' (a4 or letter)"},
#ifdef PLAINTEX_ZIP
                    UsageCase{"ZipPackageToStdout", {"-c", "--to", "docx", "letter_doc"},
                              "format docx is a zip package and does not go to standard output: name its file with -O"},
                    UsageCase{"ZipPackageFromStandardInput", {"--to", "odt", "letter_doc", "-"},
                              "format odt is a zip package and does not go to standard output: name its file with -O"},
                    UsageCase{"ZipPackageToOutputFileDash", {"--to", "odt", "-O", "-", "letter_doc"},
                              "format odt is a zip package and does not go to standard output: name its file with -O"},
#endif
                    UsageCase{"OutputFileOfTwoDocuments", {"-O", "both.txt", "letter_doc", "letter_doc"},
                              "option --output-file takes one document, and the FILEs give 2"},
                    UsageCase{"OutputFileAndOutputDir", {"-O", "one.txt", "-o", "texts", "letter_doc"},
                              "options --output-file and --output-dir exclude each other"},
                    UsageCase{"OutputFileAndStdout", {"-c", "--output-file=one.txt", "letter_doc"},
                              "options --output-file and --stdout exclude each other"},
                    UsageCase{"OutputFileAndInfo", {"--info", "-O", "one.txt", "letter_doc"},
                              "option --output-file writes no files with --info"},
                    // The standard output asked for by -O - is named so, not by an option not given.
                    UsageCase{"NoClobberAndOutputFileDash", {"-O", "-", "-n", "letter_doc"},
                              "option --no-clobber writes no files with --output-file -"},
                    UsageCase{"OutputFileWithoutName", {"--output-file=", "letter_doc"},
                              "option --output-file needs a file name"},
                    UsageCase{"OutputFileNamedAsAnotherFormatsFile", {"-O", "letter.md", "letter_doc"},
                              "option --output-file names a md file, letter.md, and the format is text: choose it with --to"},
                    UsageCase{"OutputFileNamedAsTextInCapitals", {"--to", "html", "-O", "LETTER.TXT", "letter_doc"},
                              "option --output-file names a text file, LETTER.TXT, and the format is html: choose it "
                              "with --to"},
                    UsageCase{"OutputDirNamedAsItsFile", {"-o", "letter.txt", "letter_doc"},
                              "option --output-dir takes a folder, and letter.txt names a text file: name the output "
                              "file with -O (--output-file)"},
                    UsageCase{"OutputDirNamedAsItsFileInCapitals", {"--to", "html", "-o", "sub/OUT.HTML", "letter_doc"},
                              "option --output-dir takes a folder, and sub/OUT.HTML names a html file: name the output "
                              "file with -O (--output-file)"},
#ifdef PLAINTEX_PDF
                    UsageCase{"OutputDirNamedAsItsPdf", {"--to", "pdf", "-o", "out.pdf", "letter_doc"},
                              "option --output-dir takes a folder, and out.pdf names a pdf file: name the output "
                              "file with -O (--output-file)"},
                    UsageCase{"OutputFileNamedAsAPdf", {"-O", "letter.pdf", "letter_doc"},
                              "option --output-file names a pdf file, letter.pdf, and the format is text: choose it "
                              "with --to"},
                    UsageCase{"PdfOfTwoToOutputFileDash", {"--to", "pdf", "-O", "-", "letter_doc", "-"},
                              "option --output-file takes one document, and the FILEs give 2"},
#endif
                    UsageCase{"EncodingOfAFormattedDocument", {"--to=html", "--encoding=windows-1252", "letter_doc"},
                              "option --encoding is for text; format html is UTF-8"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Formatted documents: the format's extension by the text file's name rule, beside the document
// or in -o, quietly; -c for html and md; the text format as before, byte for byte.
TEST(Convert, FormatsGetTheirExtensionBesideTheDocumentOrInTheOutputDir) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  for (const char* format : {"html", "md", "text"}) {
    const Outcome result = run(folder, {"--to", format, "letter_doc"}, folder.name());
    EXPECT_EQ(result.status, 0) << format;
    // The plain text needs no table.
    EXPECT_EQ(result.err, format == "text"s ? "" : "plaintex-convert: letter_doc: warning: " + kNoTables + "\n") << format;
  }
  EXPECT_EQ(readFile(folder.file("letter.txt")), kLetterText);
  const std::string html = readFile(folder.file("letter.html"));
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(html.find("<p class=\"f0\">Dear QL user,</p>"), std::string::npos) << html;
  // The tab as a box of the columns to the next stop: from the indent at column 14 to column 16.
  EXPECT_NE(html.find("><span class=\"tab\" style=\"width: 14.40pt\">\t</span>thanks<b>!</b>"), std::string::npos)
      << html;
  EXPECT_EQ(readFile(folder.file("letter.md")), "Letter\n\n* * *\n\nDear QL user,\n\n&#9;thanks<b>!</b>\n\n");
  const Outcome toStdout = run(folder, {"-c", "--to", "md", "letter_doc"}, folder.name());
  EXPECT_EQ(toStdout.out, readFile(folder.file("letter.md")));
#ifdef PLAINTEX_ZIP
  const Outcome zipped = run(folder, {"--to", "odt", "-o", "office", "letter_doc", "--to", "docx"}, folder.name());
  EXPECT_EQ(zipped.status, 0) << zipped.err;
  EXPECT_EQ(readFile(folder.file("office/letter.docx")).rfind("PK\x03\x04", 0), 0u);
  EXPECT_FALSE(fileExists(folder.file("office/letter.odt")));  // the last --to counts
  const Outcome odt = run(folder, {"--to=odt", "letter_doc"}, folder.name());
  EXPECT_EQ(odt.status, 0) << odt.err;
  // The mimetype first and stored, so that the file names its format in its first bytes.
  EXPECT_EQ(readFile(folder.file("letter.odt")).substr(30, 47), "mimetypeapplication/vnd.oasis.opendocument.text");
#endif
}

#if defined(PLAINTEX_ZIP) && !defined(_WIN32)

// Each entry of a zip package with its libzip record, in the archive's order; none when it
// does not open.
void forEachZipEntry(const std::string& file, const std::function<void(zip_t*, const zip_stat_t&)>& visit) {
  int error = 0;
  const std::unique_ptr<zip_t, int (*)(zip_t*)> archive(zip_open(file.c_str(), ZIP_RDONLY, &error), zip_close);
  if (!archive) return;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) == 0) visit(archive.get(), stat);
  }
}

// Every part of a zip package by name, read with libzip.
std::map<std::string, std::string> zipParts(const std::string& file) {
  std::map<std::string, std::string> parts;
  forEachZipEntry(file, [&parts](zip_t* archive, const zip_stat_t& stat) {
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> part(zip_fopen_index(archive, stat.index, 0), zip_fclose);
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    if (part && zip_fread(part.get(), bytes.data(), stat.size) == static_cast<zip_int64_t>(stat.size))
      parts[stat.name] = bytes;
  });
  return parts;
}

// Each part's date in a zip package, by name, as libzip reads it back.
std::map<std::string, std::time_t> zipPartDates(const std::string& file) {
  std::map<std::string, std::time_t> dates;
  forEachZipEntry(file, [&dates](zip_t*, const zip_stat_t& stat) { dates[stat.name] = stat.mtime; });
  return dates;
}

// An odt or docx is dated as the PDF is: every part by SOURCE_DATE_EPOCH, else by the document's
// date on its medium, so that the same document gives the same bytes in every run, on any jobs.
TEST(Convert, ZipPackagesAreDatedAsTheDocumentIs) {
  namespace build = ql_media_builder;
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  // QL time 2,000,000,000: 2024-05-18 03:33:20 UTC.
  const std::vector<unsigned char> floppy =
      build::FloppyImage(build::Density::DD, {build::file("dated_doc", kLetter, 2000000000u)}).bytes();
  writeFile(folder.file("disk.img"), std::string(floppy.begin(), floppy.end()));
  for (const char* format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    const auto convert = [&](const std::string& out, const std::string& jobs, const std::vector<std::string>& environment) {
      process::Options options;
      options.directory = folder.name();
      options.environment = environment;
      const process::Result result =
          process::run(PLAINTEX_CONVERT, {"--to", format, "-j", jobs, "-o", out, "letter_doc", "disk.img"}, options);
      EXPECT_EQ(result.status, 0) << result.err;
    };
    const std::string letter = std::string("/letter.") + format, dated = std::string("/disk/dated.") + format;
    convert("plain", "1", {});
    for (const auto& [part, date] : zipPartDates(folder.file("plain" + dated))) {
      SCOPED_TRACE(part);
      EXPECT_EQ(date, 1716003200);  // 2024-05-18 03:33:20 UTC, as the floppy's directory has it
    }
    convert("epoch1", "1", {"SOURCE_DATE_EPOCH=1700000000"});
    convert("epoch4", "4", {"SOURCE_DATE_EPOCH=1700000000"});
    const std::map<std::string, std::time_t> dates = zipPartDates(folder.file("epoch1" + letter));
    ASSERT_GE(dates.size(), 3u);
    for (const auto& [part, date] : dates) {
      SCOPED_TRACE(part);
      EXPECT_EQ(date, 1700000000);  // 2023-11-14 22:13:20 UTC
    }
    EXPECT_EQ(readFile(folder.file("epoch1" + letter)), readFile(folder.file("epoch4" + letter)));
    EXPECT_EQ(readFile(folder.file("epoch1" + dated)), readFile(folder.file("epoch4" + dated)));
  }
}

const char* const kPython = "/usr/bin/python3";

// Whether `xml` is well-formed XML, as a strict parser of another program reads it: Python's
// expat through minidom, in a process of its own.
bool wellFormedXml(const std::string& xml) {
  process::Options options;
  options.input = xml;
  return process::run(kPython, {"-c", "import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.stdin.buffer.read())"},
                      options).status == 0;
}

// Whether `html` passes html5lib's strict parse, as a checker of another program reads it.
bool strictHtml(const std::string& html) {
  process::Options options;
  options.input = html;
  return process::run(kPython, {"-c", "import sys, html5lib; html5lib.HTMLParser(strict=True).parse(sys.stdin.buffer.read())"},
                      options).status == 0;
}

// How many times `part` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// -c of several html documents gives one page that html5lib's strict parse reads: each document a
// section of its own under its own heading, in the order given, the standard input among them;
// one document alone is the page its file would be. Markdown and text follow one another.
TEST(Convert, SeveralHtmlDocumentsOnStandardOutputAreTheSectionsOfOnePage) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("amuse.doc"), readFile(std::string(PLAINTEX_CORPUS) + "/amuse.doc"));
  const Outcome page = run(folder, {"--to", "html", "-c", "letter_doc", "-", "amuse.doc"}, folder.name(), kMemo);
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_TRUE(strictHtml(page.out)) << page.out;
  EXPECT_EQ(occurrences(page.out, "<!DOCTYPE html>"), 1u);
  EXPECT_EQ(occurrences(page.out, "<section "), 3u);
  const std::size_t letter = page.out.find("<h1>Letter</h1>"), memo = page.out.find("<h1>standard input</h1>"),
                    amuse = page.out.find("<h1>amuse.doc</h1>");
  EXPECT_LT(letter, memo);
  EXPECT_LT(memo, amuse);
  EXPECT_NE(amuse, std::string::npos);
  EXPECT_NE(page.out.find("Dear QL user,"), std::string::npos);
  // Its typed hyphen held to the letter after it, which no browser breaks a line before.
  EXPECT_NE(page.out.find("Amuse<span class=\"held\">-G</span>ueule", amuse), std::string::npos);
  EXPECT_TRUE(page.out.ends_with("</section>\n</body>\n</html>\n"));
  const Outcome alone = run(folder, {"--to", "html", "-c", "letter_doc"}, folder.name());
  EXPECT_EQ(run(folder, {"--to", "html", "letter_doc"}, folder.name()).status, 0);
  EXPECT_EQ(alone.out, readFile(folder.file("letter.html")));
  const Outcome md = run(folder, {"--to", "md", "-c", "letter_doc", "amuse.doc"}, folder.name());
  EXPECT_EQ(md.out, run(folder, {"--to", "md", "-c", "letter_doc"}, folder.name()).out +
                        run(folder, {"--to", "md", "-c", "amuse.doc"}, folder.name()).out);
}

struct HostileNameCase {
  const char* name;
  std::string bytes;  // what stands in the file name between "a" and "b_doc"
  std::string title;  // what the title keeps of the name, in UTF-8
  friend void PrintTo(const HostileNameCase& c, std::ostream* out) { *out << c.name; }
};

class HostileNameTable : public testing::TestWithParam<HostileNameCase> {};

// A document with an empty header is titled after its file name, whatever bytes the name holds:
// every part of the odt and the docx stays well-formed UTF-8 XML, and the html's title is UTF-8.
TEST_P(HostileNameTable, TitlesEveryFormatInWellFormedUtf8) {
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed; script/test installs it";
  if (process::run(kPython, {"-c", "import html5lib"}).status != 0)
    GTEST_SKIP() << "html5lib for " << kPython << " (python3-html5lib) is not installed; script/test installs it";
  const HostileNameCase& c = GetParam();
  TempDir folder;
  const std::string stem = "a" + c.bytes + "b";
  writeFile(folder.file(stem + "_doc"), kMemo);
  const std::string title = "a" + c.title + "b_doc";
  for (const std::string format : {"odt", "docx", "html"}) {
    const Outcome result = run(folder, {"--to", format, stem + "_doc"}, folder.name());
    ASSERT_EQ(result.status, 0) << format << ": " << result.err;
    const std::string file = folder.file(stem + "." + format);
    if (format == "html") {
      const std::string html = readFile(file);
      EXPECT_TRUE(isValidUtf8(html));
      EXPECT_NE(html.find("<title>" + title + "</title>"), std::string::npos) << html.substr(0, 200);
      EXPECT_TRUE(strictHtml(html)) << html.substr(0, 200);
      continue;
    }
    const std::map<std::string, std::string> parts = zipParts(file);
    const std::string meta = format == "odt" ? "meta.xml" : "docProps/core.xml";
    ASSERT_TRUE(parts.contains(meta)) << format;
    EXPECT_NE(parts.at(meta).find("<dc:title>" + title + "</dc:title>"), std::string::npos) << parts.at(meta);
    ASSERT_TRUE(parts.contains(format == "odt" ? "content.xml" : "word/document.xml")) << format;
    for (const auto& [name, bytes] : parts) {
      if (name == "mimetype") continue;  // the one part that is no XML
      EXPECT_TRUE(isValidUtf8(bytes)) << format << " " << name;
      EXPECT_TRUE(wellFormedXml(bytes)) << format << " " << name << ":\n" << bytes;
    }
  }
}

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Convert, HostileNameTable,
    testing::Values(HostileNameCase{"ControlCharacter", "\x01", ""},
                    HostileNameCase{"EscapeSequence", "\x1b[2J", "[2J"},
                    HostileNameCase{"LoneFF", "\xff", kReplacement},
                    HostileNameCase{"CutSequence", "\xe2\x82", kReplacement + kReplacement},
                    HostileNameCase{"NonCharacterFFFE", "\xef\xbf\xbe", kReplacement + kReplacement + kReplacement},
                    HostileNameCase{"Delete", "\x7f", ""},
                    HostileNameCase{"C1Controls", "\xc2\x80\xc2\x9b" "[2J\xc2\x9f", "[2J"},
                    HostileNameCase{"NonCharacterFDD0", "\xef\xb7\x90", kReplacement + kReplacement + kReplacement},
                    HostileNameCase{"NonCharacterOfAPlane", "\xf3\xbf\xbf\xbf", kReplacement + kReplacement + kReplacement + kReplacement},
                    HostileNameCase{"MarkupAndQuotes", "<&\">", "&lt;&amp;&quot;&gt;"}),
    [](const testing::TestParamInfo<HostileNameCase>& info) { return std::string(info.param.name); });

// What a run wrote into `folder`, by file name: a zip package as its parts in their order, any
// other file (the html, an old file kept) as its bytes. The time in a zip entry's header is the only thing two runs may differ in.
std::map<std::string, std::string> writtenFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder))) {
    const std::string name = utf8FromPath(entry.path().filename()), file = utf8FromPath(entry.path());
    std::string& contents = files[name];
    int error = 0;
    const std::unique_ptr<zip_t, int (*)(zip_t*)> archive(zip_open(file.c_str(), ZIP_RDONLY, &error), zip_close);
    if (!archive) {
      contents = readFile(file);
      continue;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) contents += zip_get_name(archive.get(), i, 0) + "\n"s;
    for (const auto& [part, bytes] : zipParts(file)) contents += part + ":\n" + bytes + "\n";
  }
  return files;
}

struct FormatOnThreads {
  const char* name;
  Lines options;          // that choose the format
  const char* extension;  // of its files
  const char* what;       // as the messages name its files
  friend void PrintTo(const FormatOnThreads& c, std::ostream* out) { *out << c.name; }
};

class FormatOnThreadsTable : public testing::TestWithParam<FormatOnThreads> {};

// -j 4 writes every formatted document (and the laid-out text, in windows-1252 with its counts of
// what that cannot hold) as -j 1 does, byte for byte, and says the same in the same order with the
// same status: real documents and made-up ones, with a document that is no Quill
// file, one that is missing, one cut short, names that come twice (the second refused), a file
// of the run's output already there (replaced, or kept under -n), in waves that the descriptors
// allowed keep short.
TEST_P(FormatOnThreadsTable, WritesWhatOneThreadWrites) {
  const FormatOnThreads& format = GetParam();
  const std::string extension = format.extension, what = format.what;
  const std::optional<std::string> libC68 = corpusFile("libC68.doc"), amuse = corpusFile("amuse.doc"),
                                   typefaces = corpusFile("typefaces.doc"), demos = corpusFile("DEMOS2.DOC");
  if (!libC68 || !amuse || !typefaces || !demos)
    GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  TempDir folder;
  Lines documents{*libC68, *amuse};
  std::string cut = quillDocument("Cut", "", "one\0two\0th"s);
  cut.replace(10, 4, u32be(41226));
  writeFile(folder.file("cut_doc"), cut);
  writeFile(folder.file("bad_doc"), "not a Quill file"s);
  writeFile(folder.file("libC68_doc"), readFile(*libC68));  // libC68's name again
  for (int i = 0; i < 14; ++i) {
    const std::string name = folder.file("letter" + std::to_string(i) + "_doc");
    writeFile(name, quillDocument("Letter " + std::to_string(i), "page nnn",
                                  "Dear QL user,\0\t\x0fthanks\x0f " + std::string(i * 100, 'x') + "!\0"s));
    documents.push_back(name);
    if (i == 3) documents.insert(documents.end(), {folder.file("bad_doc"), *typefaces, folder.file("letter3.doc")});
    if (i == 6) documents.insert(documents.end(), {folder.file("cut_doc"), folder.file("missing_doc"), *demos});
    if (i == 9) documents.push_back(folder.file("libC68_doc"));
  }
  writeFile(folder.file("letter3.doc"), kMemo);
  for (const Lines& options : {Lines{}, Lines{"-n"}}) {
    std::optional<Outcome> first;
    std::map<std::string, std::string> firstFiles;
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(testing::PrintToString(options) + " -j " + jobs);
      const std::string out = folder.file("out" + std::to_string(options.size()) + "-" + jobs);
      std::filesystem::create_directory(pathFromUtf8(out));
      writeFile(out + "/letter5" + extension, "old");
      Lines arguments = options;
      arguments.insert(arguments.end(), format.options.begin(), format.options.end());
      arguments.insert(arguments.end(), {"-j", jobs, "-o", out});
      arguments.insert(arguments.end(), documents.begin(), documents.end());
      Outcome result = run(folder, arguments, "", std::nullopt, 40);
      EXPECT_EQ(result.status, 1);
      for (const std::string& expected : {"bad_doc is not a Quill file"s, "Cannot open " + folder.file("missing_doc"),
                                         "cut_doc: the document ends before its text does"s,
                                         "letter3.doc: its " + what, "libC68_doc: its " + what})
        EXPECT_NE(result.err.find(expected), std::string::npos) << expected << " in\n" << result.err;
      EXPECT_EQ(result.err.find("letter5" + extension + " exists, not replaced") != std::string::npos, !options.empty())
          << result.err;
      for (std::size_t at; (at = result.err.find(out)) != std::string::npos;) result.err.replace(at, out.size(), "OUT");
      const std::map<std::string, std::string> files = writtenFiles(out);
      EXPECT_EQ(files.size(), 19u);  // 14 letters, libC68, amuse, typefaces, DEMOS2, cut; not bad_doc
      EXPECT_EQ(files.at("letter5" + extension) == "old", !options.empty());
      if (!first) {
        first = result;
        firstFiles = files;
        continue;
      }
      EXPECT_EQ(result.status, first->status);
      EXPECT_EQ(result.out, first->out);
      EXPECT_EQ(result.err, first->err);
      for (const auto& [name, contents] : firstFiles) {
        ASSERT_TRUE(files.contains(name)) << name;
        EXPECT_TRUE(files.at(name) == contents) << name << " differs";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Convert, FormatOnThreadsTable,
    testing::Values(FormatOnThreads{"html", {"--to", "html"}, ".html", "html file"},
                    FormatOnThreads{"md", {"--to", "md"}, ".md", "md file"},
                    FormatOnThreads{"odt", {"--to", "odt"}, ".odt", "odt file"},
                    FormatOnThreads{"docx", {"--to", "docx"}, ".docx", "docx file"},
                    FormatOnThreads{"LaidOutText", {"--layout", "--encoding", "windows-1252"}, ".txt", "text file"}),
    [](const testing::TestParamInfo<FormatOnThreads>& info) { return std::string(info.param.name); });

// Words of "HEADWORD" and "FOOTWORD" past the widest band A4 holds between its 10 mm (73
// columns): eight of them fit.
std::string wordsOf(const std::string& word, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i > 0 ? " " : "") + word;
  return text;
}

// A header and footer of 115 characters, the header right above the body's first row and the
// footer on the page's last: each is cut to the words that fit on its line, with one warning for
// the document, in every format; the laid-out text's pages keep their 66 lines.
TEST(Convert, AHeadingTooLongForItsLineIsCutToItWithOneWarningInEveryFormat) {
  TempDir folder;
  QuillBytes bytes;
  bytes.header = wordsOf("HEADWORD", 12) + " END-HDR";
  bytes.footer = wordsOf("FOOTWORD", 12) + " END-FTR";
  for (int i = 0; i < 100; ++i) bytes.body += "Body line " + std::to_string(i) + '\0';
  std::string layout = layoutFixedPart();
  layout[0] = 0;                 // no bottom margin: the footer on row 65
  layout[14] = layout[15] = 2;   // header and footer centred
  layout[16] = layout[17] = 0;   // no lines between them and the body
  writeFile(folder.file("long_doc"), withTables(bytes, {SlotFormat{9, 9, 72}}, layoutTable(layout)));
  const std::string header = wordsOf("HEADWORD", 8), footer = wordsOf("FOOTWORD", 8);
  const std::string warning =
      "plaintex-convert: long_doc: warning: the page header or footer does not fit on its line; cut to what fits\n";
  const auto convert = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"-o", "out", "long_doc"});
    const Outcome result = run(folder, arguments, folder.name());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, warning);
  };
  // What of the heading a file shows: the words that fit, and nothing after them.
  const auto cutIn = [&](const std::string& text, const std::string& where) {
    EXPECT_NE(text.find(header), std::string::npos) << where;
    EXPECT_EQ(text.find(header + " HEADWORD"), std::string::npos) << where;
    EXPECT_EQ(text.find("END-"), std::string::npos) << where;
  };

  convert({"--to", "text", "--layout"});
  std::string text = readFile(folder.file("out/long.txt"));
  std::vector<Lines> pages(1);
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.front() == '\f') pages.emplace_back(), line.erase(0, 1);
    pages.back().push_back(line);
  }
  ASSERT_EQ(pages.size(), 2u);
  for (const Lines& page : pages) {
    ASSERT_EQ(page.size(), 66u);
    EXPECT_EQ(page[6].substr(page[6].find_first_not_of(' ')), header);
    EXPECT_EQ(page[7].rfind("         Body line ", 0), 0u) << page[7];
    EXPECT_EQ(page[65].substr(page[65].find_first_not_of(' ')), footer);
  }
  convert({"--to", "html"});
  std::string html = readFile(folder.file("out/long.html"));
  html.erase(html.find("<title>"), html.find("</title>") - html.find("<title>"));  // the title is the whole header
  cutIn(html, "html");
  convert({"--to", "md"});
  cutIn(readFile(folder.file("out/long.md")), "md");
  convert({"--to", "odt"});
  cutIn(zipParts(folder.file("out/long.odt"))["styles.xml"], "odt");
  convert({"--to", "docx"});
  std::map<std::string, std::string> docx = zipParts(folder.file("out/long.docx"));
  cutIn(docx["word/header1.xml"] + docx["word/footer1.xml"], "docx");
#ifdef PLAINTEX_PDF
  // The PDF read back: the heading's words on a line of their own, the body's first line alone
  // on its own, in the fixed-pitch face; in a face of other widths every word 10 mm from the
  // edges, the heading above the body's first line.
  const char* const pdftotext = "/usr/bin/pdftotext";
  if (!std::filesystem::exists(pdftotext)) GTEST_SKIP() << pdftotext << " is not installed; script/test installs it";
  convert({"--to", "pdf"});
  const process::Result read = process::run(pdftotext, {folder.file("out/long.pdf"), "-"});
  ASSERT_EQ(read.status, 0) << read.err;
  cutIn(read.out, "pdf");
  EXPECT_NE(read.out.find("\nBody line 0\n"), std::string::npos) << read.out;
  convert({"--to", "pdf", "--font", "DejaVu Sans"});
  const process::Result words = process::run(pdftotext, {"-bbox", folder.file("out/long.pdf"), "-"});
  ASSERT_EQ(words.status, 0) << words.err;
  EXPECT_EQ(words.out.find("END-", words.out.find("<body")), std::string::npos);  // the title is the whole header
  const std::regex word("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
  const double edge = 72 * 10 / 25.4, width = 595.276, height = 841.890;
  double headerTop = -1, bodyTop = -1;
  int seen = 0;
  for (auto m = std::sregex_iterator(words.out.begin(), words.out.end(), word); m != std::sregex_iterator(); ++m, ++seen) {
    const double xMin = std::stod((*m)[1]), yMin = std::stod((*m)[2]), xMax = std::stod((*m)[3]), yMax = std::stod((*m)[4]);
    EXPECT_GE(xMin, edge) << (*m)[5];
    EXPECT_LE(xMax, width - edge) << (*m)[5];
    EXPECT_GE(yMin, edge) << (*m)[5];
    EXPECT_LE(yMax, height - edge) << (*m)[5];
    if ((*m)[5] == "HEADWORD") {
      if (headerTop < 0) headerTop = yMin;
      EXPECT_NEAR(yMin, headerTop, 0.01) << "the header on one row";
    }
    if ((*m)[5] == "Body" && bodyTop < 0) bodyTop = yMin;
  }
  EXPECT_GT(seen, 300) << "the body's three words a line";
  EXPECT_GT(headerTop, 0);
  EXPECT_GT(bodyTop - headerTop, 6) << "the body's first row below the header's";
#endif
}

#endif

TEST(Convert, FormattedDocumentsAreNeverWrittenOverADocumentOrTwiceOrWithNoClobber) {
  TempDir folder;
  writeFile(folder.file("a_doc"), kLetter);
  writeFile(folder.file("a.html"), kLetter);  // a document of the run, by the name a_doc's HTML would have
  writeFile(folder.file("b_doc"), kLetter);
  writeFile(folder.file("b.md"), "old");
  const Outcome html = run(folder, {"--to", "html", "a_doc", "a.html"}, folder.name());
  EXPECT_EQ(html.status, 1);
  EXPECT_NE(html.err.find("plaintex-convert: a_doc: its html file a.html would replace a document of this run\n"),
            std::string::npos)
      << html.err;
  EXPECT_EQ(readFile(folder.file("a.html")), kLetter);
  const Outcome md = run(folder, {"-n", "--to", "md", "b_doc"}, folder.name());
  EXPECT_EQ(md.status, 1);
  EXPECT_NE(md.err.find("plaintex-convert: b_doc: its md file b.md exists, not replaced\n"), std::string::npos) << md.err;
  EXPECT_EQ(readFile(folder.file("b.md")), "old");
}

// The formatted documents of a run are put in place together at its end, as the text files are:
// each is there after the run, the first of two for one name stays and the second is refused.
TEST(Convert, FormattedDocumentsOfARunArePutInPlaceTogetherAndNoneTwice) {
  TempDir folder;
  writeFile(folder.file("a_doc"), kLetter);
  writeFile(folder.file("a.doc"), kMemo);
  writeFile(folder.file("b_doc"), kMemo);
  writeFile(folder.file("c_doc"), kLetter);
  const Outcome result = run(folder, {"--to", "md", "-o", "out", "a_doc", "b_doc", "a.doc", "c_doc"}, folder.name());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("a.doc"), std::string::npos) << result.err;
  const Outcome letter = run(folder, {"-c", "--to", "md", "a_doc"}, folder.name());
  const Outcome memo = run(folder, {"-c", "--to", "md", "b_doc"}, folder.name());
  EXPECT_EQ(readFile(folder.file("out/a.md")), letter.out);
  EXPECT_EQ(readFile(folder.file("out/b.md")), memo.out);
  EXPECT_EQ(readFile(folder.file("out/c.md")), letter.out);
}

TEST(Convert, FormattedDocumentFromAFileThePlainReaderRefusesIsRefusedTheSame) {
  TempDir folder;
  writeFile(folder.file("bad_doc"), "\0\x14VRM1QDF0"s);
#ifdef PLAINTEX_ZIP
  const char* const formats[] = {"html", "md", "odt", "docx"};
#else
  const char* const formats[] = {"html", "md"};
#endif
  for (const char* format : formats) {
    const Outcome result = run(folder, {"--to", format, "bad_doc", "missing_doc"}, folder.name());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "plaintex-convert: bad_doc is not a Quill file\n"
              "plaintex-convert: Cannot open missing_doc: No such file or directory\n")
        << format;
  }
  EXPECT_EQ(folder.entries(), Lines{"bad_doc"});
}

TEST(Convert, FormattedDocumentFromTheStandardInput) {
  TempDir folder;
  const Outcome md = run(folder, {"--to", "md", "-"}, folder.name(), kLetter);
  EXPECT_EQ(md.status, 0);
  EXPECT_EQ(md.out, "Letter\n\n* * *\n\nDear QL user,\n\n&#9;thanks<b>!</b>\n\n");
#ifdef PLAINTEX_ZIP
  // A zip package has no way to the standard output; -O names its file (OutputFileTable).
  const Outcome odt = run(folder, {"--to", "odt", "-"}, folder.name(), kLetter);
  EXPECT_EQ(odt.status, 2);
  EXPECT_EQ(odt.err,
            "plaintex-convert: format odt is a zip package and does not go to standard output: name its file with -O\n"
            "Try 'plaintex-convert --help' for more information.\n");
#endif
}

// QL characters in each encoding; what Windows-1252 cannot hold is a "?" and counted once per file.
TEST(Convert, EncodingsOfTheText) {
  TempDir folder;
  const std::string name = folder.file("price_doc"), plain = folder.file("plain_doc");
  writeFile(name, quillDocument("H", "", "caf\x83 \x60" "5\0\xAC\xBC\x8B\0"s));  // café £5, α←œ
  writeFile(plain, quillDocument("H", "", "plain\0"s));
  struct Case {
    std::vector<std::string> options;
    std::string text, err;
  };
  const Case cases[] = {
      {{}, "café £5\r\nα←œ\r\n", ""},
      {{"--encoding", "utf-8"}, "café £5\r\nα←œ\r\n", ""},
      {{"--encoding=windows-1252"}, "caf\xE9 \xA3" "5\r\n??\x9C\r\n",
       "plaintex-convert: " + name + ": 2 characters not in windows-1252, written as ?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> toFiles = c.options, toStdout = c.options;
    toFiles.insert(toFiles.end(), {name, plain});
    toStdout.insert(toStdout.end(), {"-c", name, plain});
    const Outcome files = run(folder, toFiles);
    EXPECT_EQ(files.status, 0);
    EXPECT_EQ(files.err, c.err);
    EXPECT_EQ(readFile(folder.file("price.txt")), c.text);
    EXPECT_EQ(readFile(folder.file("plain.txt")), "plain\r\n");
    const Outcome out = run(folder, toStdout);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, c.text + "plain\r\n");
    EXPECT_EQ(out.err, c.err);
  }
}

// A document of several megabytes, whose body is read on several threads where the machine has
// them, gives the text, the messages and the status of the same bytes read from the standard
// input, which goes one block after another: into a text file, to the standard output and in
// windows-1252, whole or cut short.
TEST(Convert, LargeDocumentGivesTheTextOfItsBytesReadInOrder) {
  std::string body;
  for (int i = 0; body.size() < (3u << 20); ++i)
    body += "line " + std::to_string(i) + (i % 7 ? " caf\x83 \x60" "5\t\x0f" : std::string(i % 5000, 'w')) + "\0\n\r"[i % 3];
  const std::string whole = quillDocument("H", "F", body);
  const std::string cut = whole.substr(0, whole.size() - 1000001);
  for (const std::string* bytes : {&whole, &cut}) {
    for (const Lines& options : {Lines{}, Lines{"--encoding", "windows-1252"}}) {
      SCOPED_TRACE(testing::PrintToString(options) + (bytes == &cut ? " cut short" : ""));
      TempDir folder;
      writeFile(folder.file("big_doc"), *bytes);
      Lines fromInput = options, toOutput = options, toFile = options;
      fromInput.insert(fromInput.end(), {"-c", "-"});
      toOutput.insert(toOutput.end(), {"-c", "big_doc"});
      toFile.push_back("big_doc");
      const Outcome expected = run(folder, fromInput, folder.name(), *bytes);
      EXPECT_EQ(expected.status, bytes == &cut ? 1 : 0);
      ASSERT_GT(expected.out.size(), 2u << 20);
      const Outcome out = run(folder, toOutput, folder.name());
      EXPECT_EQ(out.status, expected.status);
      EXPECT_TRUE(out.out == expected.out);
      EXPECT_EQ(out.err, std::regex_replace(expected.err, std::regex("standard input"), "big_doc"));
      const Outcome file = run(folder, toFile, folder.name());
      EXPECT_EQ(file.status, expected.status);
      EXPECT_TRUE(readFile(folder.file("big.txt")) == expected.out);
    }
  }
}

TEST(Convert, HelpAndVersion) {
  TempDir folder;
  for (const char* option : {"-h", "--help"}) {
    const Outcome result = run(folder, {option});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: plaintex-convert [OPTIONS] FILE...\n", 0), 0u) << result.out;
  }
  const Outcome result = run(folder, {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "plaintex-convert " PLAINTEX_VERSION "\n");
}

// Help wider than the terminal would be broken by the terminal in the middle of words.
TEST(Convert, HelpFitsEightyColumns) {
  TempDir folder;
  const Outcome result = run(folder, {"--help"});
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
  // A help text too long for its line goes on under its own column.
  EXPECT_NE(result.out.find("  -j, --jobs N            convert N documents at a time; each file is the same\n"
                            "                          as with one\n"),
            std::string::npos)
      << result.out;
}

// --help names the formats this build writes and no others: one without libzip names no odt or
// docx, one without the font libraries no pdf. (Their extensions are named all the same, as those
// of the files an earlier conversion of any build left.)
TEST(Convert, HelpNamesOnlyTheFormatsOfThisBuild) {
  TempDir folder;
  const Outcome result = run(folder, {"--help"});
  const std::string built = ", "s + kFormats + ",";
  const std::pair<std::string, std::string> kEveryFormat[] = {{"text", ".txt"}, {"html", ".html"}, {"odt", ".odt"},
                                                              {"docx", ".docx"}, {"md", ".md"},     {"pdf", ".pdf"}};
  for (const auto& [name, extension] : kEveryFormat) {
    SCOPED_TRACE(name);
    const bool inBuild = built.find(", " + name + ",") != std::string::npos;
    EXPECT_EQ(std::regex_search(result.out, std::regex("(^|[^.\\w])" + name + "\\b")), inBuild) << result.out;
    EXPECT_NE(result.out.find(extension), std::string::npos);
  }
}

TEST(Convert, RealDocuments) {
  const std::optional<std::string> amuse = corpusFile("amuse.doc"), typefaces = corpusFile("typefaces.doc");
  if (!amuse || !typefaces) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  TempDir folder;
  const Outcome info = run(folder, {"--info", *amuse, *typefaces});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out, *amuse +
                          ": header \"No header\", footer \"page nnn\", 21 lines, 21 paragraphs, 7 bold runs, "
                          "page of 66 lines from page 1, margins 6 top and 3 bottom\n" +
                          *typefaces +
                          ": header \"No header\", footer \"page nnn\", 4 lines, 4 paragraphs, 5 bold runs, "
                          "page of 66 lines from page 1, margins 6 top and 3 bottom\n");
  EXPECT_EQ(info.err, "");
  const Outcome text = run(folder, {"-c", *typefaces});
  EXPECT_EQ(text.out,
            "Normal\tHigh normal\tlow normal\r\nBold \thigh bold\t\tlow bold\r\n"
            "Normal\thigh normal\tlow normal\r\nBold\t\thigh bold\t\tlow bold\r\n");
}

// --layout: the text as the pages lay it out, in the text's line ends and encoding, to files and
// to standard output alike; without it the text stays as it was (the tests above).
TEST(Convert, LaidOutTextInColumnsOfBlanks) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("cafe_doc"), quillDocument("", "", "caf\x83\0"s));
  // The default page: 6 lines of top margin, the header centred between columns 9 and 72, 2 lines
  // of header margin, the text at the indent (column 14), the tab to the next 8th column.
  const std::string laidOut = std::string(6, '\0') + std::string(37, ' ') + "Letter\r\n" + "\r\n\r\n" +
                              std::string(14, ' ') + "Dear QL user,\r\n" + std::string(16, ' ') + "thanks!\r\n";
  std::string expected;
  for (const char c : laidOut) expected += c == '\0' ? std::string("\r\n") : std::string(1, c);
  const Outcome files = run(folder, {"--layout", "letter_doc"}, folder.name());
  EXPECT_EQ(files.status, 0);
  EXPECT_EQ(files.err, "plaintex-convert: letter_doc: warning: " + kNoTables + "\n");
  EXPECT_EQ(readFile(folder.file("letter.txt")), expected);
  const Outcome out = run(folder, {"--layout", "-c", "letter_doc"}, folder.name());
  EXPECT_EQ(out.out, expected);
  const Outcome encoded = run(folder, {"--layout", "--encoding=windows-1252", "-c", "cafe_doc"}, folder.name());
  EXPECT_EQ(encoded.status, 0);
  EXPECT_NE(encoded.out.find(std::string(14, ' ') + "caf\xE9\r\n"), std::string::npos) << encoded.out;
}

// --font names the face in the formats that name one.
TEST(Convert, FontNamesTheFace) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  const Outcome standard = run(folder, {"--to", "html", "-c", "letter_doc"}, folder.name());
  EXPECT_NE(standard.out.find("font-family: \"Liberation Mono\", \"Courier New\", monospace;"), std::string::npos);
  // A name that would end the style sheet stays inside its string.
  const Outcome other = run(folder, {"--to", "html", "--font", "DejaVu Sans</style>", "-c", "letter_doc"}, folder.name());
  EXPECT_EQ(other.status, 0);
  EXPECT_NE(other.out.find("font-family: \"DejaVu Sans\\3C /style>\", monospace;"), std::string::npos) << other.out;
}

#ifdef PLAINTEX_PDF
// A PDF embeds its face: a family this system lacks is a usage error, before anything is written,
// that names the fixed-pitch families it has; a generic name, and a family it has in another case,
// are taken. The formats that name the family leave the face to the reader's machine.
TEST(Convert, FontNotInstalledIsAUsageErrorForThePdfAlone) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  for (const Lines& where : {Lines{"letter_doc"}, Lines{"-c", "letter_doc"}, Lines{"-O", "letter.pdf", "letter_doc"}}) {
    Lines arguments = {"--to", "pdf", "--font", "No Such Face"};
    arguments.insert(arguments.end(), where.begin(), where.end());
    const Outcome missing = run(folder, arguments, folder.name());
    EXPECT_EQ(missing.status, 2) << where[0];
    EXPECT_EQ(missing.out, "");
    const std::string said =
        "plaintex-convert: font family 'No Such Face' is not installed here, and pdf embeds its face; the fixed-pitch "
        "families installed: ";
    EXPECT_EQ(missing.err.substr(0, said.size()), said);
    // The default face among them (fonts-liberation).
    EXPECT_NE(missing.err.find("Liberation Mono"), std::string::npos) << missing.err;
    EXPECT_TRUE(missing.err.ends_with("\nTry 'plaintex-convert --help' for more information.\n")) << missing.err;
    EXPECT_EQ(folder.entries(), Lines{"letter_doc"});
  }
  for (const char* family : {"monospace", "liberation mono", "DejaVu Sans"}) {
    const Outcome taken = run(folder, {"--to", "pdf", "--font", family, "-c", "letter_doc"}, folder.name());
    EXPECT_EQ(taken.status, 0) << family << ": " << taken.err;
    EXPECT_EQ(taken.out.rfind("%PDF-", 0), 0u) << family;
  }
  Lines named = {"html"};
#ifdef PLAINTEX_ZIP
  named.insert(named.end(), {"odt", "docx"});
#endif
  for (const std::string& format : named) {
    const Outcome result = run(folder, {"--to", format, "--font", "No Such Face", "-o", "out", "letter_doc"}, folder.name());
    EXPECT_EQ(result.status, 0) << format << ": " << result.err;
  }
}
#endif

// An output as two runs of one document give it alike: a zip package by its parts (the time in an
// entry's header is the run's), a PDF by its text as pdftotext reads it (its date, and the order
// Qt writes the faces in, are the run's).
std::string comparableOutput(const std::string& file) {
#if defined(PLAINTEX_ZIP) && !defined(_WIN32)
  const std::map<std::string, std::string> parts = zipParts(file);
  if (!parts.empty()) {
    std::string all;
    for (const auto& [part, bytes] : parts) all += part + ":\n" + bytes + "\n";
    return all;
  }
#endif
  const std::string contents = readFile(file);
  if (contents.rfind("%PDF-", 0) != 0) return contents;
  const process::Result read = process::run("/usr/bin/pdftotext", {"-layout", file, "-"});
  EXPECT_EQ(read.status, 0) << read.err;
  return read.out;
}

struct OutputFileCase {
  const char* name;
  Lines options;  // that choose the format
  const char* extension;
  bool toStandardOutput;
  friend void PrintTo(const OutputFileCase& c, std::ostream* out) { *out << c.name; }
};

class OutputFileTable : public testing::TestWithParam<OutputFileCase> {};

// -O names the one output of one document, in every format: from a file and from the standard
// input it is the output the folder form gives; -O - is the standard output where the format goes
// there; the file is written as every output is, so that -n keeps one that is there.
TEST_P(OutputFileTable, IsTheOutputTheFolderFormGives) {
  const OutputFileCase& format = GetParam();
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  const auto converted = [&](Lines arguments, const std::optional<std::string>& input = std::nullopt) {
    arguments.insert(arguments.begin(), format.options.begin(), format.options.end());
    const Outcome result = run(folder, arguments, folder.name(), input);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  };
  converted({"-o", "folder", "letter_doc"});
  const std::string expected = comparableOutput(folder.file("folder/letter"s + format.extension));
  ASSERT_FALSE(expected.empty());
  converted({"-O", "named.out", "letter_doc"});
  EXPECT_EQ(comparableOutput(folder.file("named.out")), expected);
  converted({"--output-f=piped.out", "-"}, kLetter);
  EXPECT_EQ(comparableOutput(folder.file("piped.out")), expected);
  if (format.toStandardOutput) {
    const Outcome out = converted({"-O", "-", "letter_doc"});
    writeFile(folder.file("standard.out"), out.out);
    EXPECT_EQ(comparableOutput(folder.file("standard.out")), expected);
  }
  writeFile(folder.file("named.out"), "kept");
  Lines keep = format.options;
  keep.insert(keep.end(), {"-n", "-O", "named.out", "letter_doc"});
  const Outcome kept = run(folder, keep, folder.name());
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(readFile(folder.file("named.out")), "kept");
}

INSTANTIATE_TEST_SUITE_P(Convert, OutputFileTable,
                         testing::Values(OutputFileCase{"Text", {}, ".txt", true},
                                         OutputFileCase{"LaidOutText", {"--layout"}, ".txt", true},
                                         OutputFileCase{"Html", {"--to", "html"}, ".html", true},
#if defined(PLAINTEX_ZIP) && !defined(_WIN32)
                                         OutputFileCase{"Odt", {"--to", "odt"}, ".odt", false},
                                         OutputFileCase{"Docx", {"--to", "docx"}, ".docx", false},
#endif
#ifdef PLAINTEX_PDF
                                         OutputFileCase{"Pdf", {"--to", "pdf"}, ".pdf", true},
#endif
                                         OutputFileCase{"Markdown", {"--to", "md"}, ".md", true}),
                         [](const testing::TestParamInfo<OutputFileCase>& info) { return std::string(info.param.name); });

#ifdef PLAINTEX_PDF
// `--to pdf *` in the folder of the PDFs it made before converts every document again, quietly but
// for the one line that counts the PDFs it was given.
TEST(Convert, ASecondRunOverItsOwnPdfsConvertsEveryDocumentAgain) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("memo_doc"), kMemo);
  const std::string warnings = "plaintex-convert: letter_doc: warning: " + kNoTables +
                               "\nplaintex-convert: memo_doc: warning: " + kNoTables + "\n";
  const Outcome first = run(folder, {"--to", "pdf", "letter_doc", "memo_doc"}, folder.name());
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string letter = comparableOutput(folder.file("letter.pdf"));
  const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const char* pdf : {"letter.pdf", "memo.pdf"}) std::filesystem::last_write_time(pathFromUtf8(folder.file(pdf)), longAgo);
  const Lines all = folder.entries();  // as the shell's * gives them
  ASSERT_EQ(all, (Lines{"letter.pdf", "letter_doc", "memo.pdf", "memo_doc"}));
  Lines arguments = {"--to", "pdf"};
  arguments.insert(arguments.end(), all.begin(), all.end());
  const Outcome again = run(folder, arguments, folder.name());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "plaintex-convert: 2 files of earlier conversions left alone\n" + warnings);
  for (const char* pdf : {"letter.pdf", "memo.pdf"})
    EXPECT_GT(std::filesystem::last_write_time(pathFromUtf8(folder.file(pdf))), longAgo) << pdf;
  EXPECT_EQ(comparableOutput(folder.file("letter.pdf")), letter);
}
#endif

#ifdef PLAINTEX_PDF
// --to pdf: the same name rule, -o, -n and -c as the other formats, and quiet.
TEST(Convert, PdfByTheNameRuleInTheOutputDirOrOnStandardOutput) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  const std::string warning = "plaintex-convert: letter_doc: warning: " + kNoTables + "\n";
  const Outcome beside = run(folder, {"--to", "pdf", "letter_doc"}, folder.name());
  EXPECT_EQ(beside.status, 0);
  EXPECT_EQ(beside.err, warning);
  EXPECT_EQ(readFile(folder.file("letter.pdf")).rfind("%PDF-", 0), 0u);
  const Outcome inDir = run(folder, {"--to=pdf", "-o", "out", "letter_doc"}, folder.name());
  EXPECT_EQ(inDir.status, 0) << inDir.err;
  EXPECT_EQ(readFile(folder.file("out/letter.pdf")).rfind("%PDF-", 0), 0u);
  writeFile(folder.file("out/letter.pdf"), "old");
  const Outcome kept = run(folder, {"--to=pdf", "-n", "-o", "out", "letter_doc"}, folder.name());
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(readFile(folder.file("out/letter.pdf")), "old");
  const Outcome toStdout = run(folder, {"--to", "pdf", "-c", "letter_doc"}, folder.name());
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(toStdout.err, warning);
}

#ifndef _WIN32
// A PDF whose bytes cannot be written (the standard output a full device) fails as every format
// does, whether the writer was still drawing when the sink refused (a PDF larger than the
// converter's output buffer) or had finished (a small one); the other formats say the same.
TEST(Convert, PdfThatCannotBeWrittenFailsAsTheOtherFormatsDo) {
  TempDir folder;
  std::string body;
  for (int i = 0; i < 30000; ++i) body += "Paragraph " + std::to_string(i) + " of a letter that takes some pages.\0"s;
  writeFile(folder.file("long_doc"), quillDocument("Long", "", body));
  writeFile(folder.file("letter_doc"), kLetter);
  process::Options full;
  full.directory = folder.name();
  full.outputFile = "/dev/full";
  for (const char* document : {"long_doc", "letter_doc"}) {
    for (const char* format : {"pdf", "html"}) {
      SCOPED_TRACE(std::string(document) + " " + format);
      const process::Result result = process::run(PLAINTEX_CONVERT, {"--to", format, "-c", document}, full);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "plaintex-convert: "s + document + ": warning: " + kNoTables +
                                "\nplaintex-convert: Cannot write file standard output\n");
    }
  }
  // The long one's PDF is larger than what the converter gathers before it writes.
  const Outcome written = run(folder, {"--to", "pdf", "-c", "long_doc"}, folder.name());
  EXPECT_EQ(written.status, 0);
  EXPECT_GT(written.out.size(), 256u * 1024);
}

// -c of several documents gives one PDF: each document's pages after the ones before, each with an
// outline entry named after it; a document that cannot be read is left out, and the run fails.
TEST(Convert, PdfOfSeveralDocumentsOnStandardOutputIsOnePdfWithAnEntryForEach) {
  const char* const pdfinfo = "/usr/bin/pdfinfo";
  if (!std::filesystem::exists(pdfinfo)) GTEST_SKIP() << pdfinfo << " is not installed; script/test installs it";
  TempDir folder;
  std::string body;
  for (int i = 0; i < 300; ++i) body += "Paragraph " + std::to_string(i) + " of a letter that takes some pages.\0"s;
  writeFile(folder.file("long_doc"), quillDocument("Long", "page nnn", body));
  writeFile(folder.file("letter_doc"), kLetter);
  writeFile(folder.file("memo_doc"), kMemo);
  writeFile(folder.file("alien_doc"), "not a Quill file");
  const auto pages = [&](const std::string& pdf) {
    writeFile(folder.file("read.pdf"), pdf);
    const process::Result info = process::run(pdfinfo, {folder.file("read.pdf")});
    EXPECT_EQ(info.status, 0) << info.err;
    const std::size_t at = info.out.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.out.substr(at + 6));
  };
  // An outline entry's title as the file holds it: UTF-16 in hexadecimal.
  const auto entry = [](const std::string& name) {
    std::string hex = "/Title <FEFF";
    for (const char c : name) hex += "00" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    return hex + ">";
  };
  int alone = 0;
  for (const char* document : {"long_doc", "letter_doc", "memo_doc"}) {
    const Outcome one = run(folder, {"--to", "pdf", "-c", document}, folder.name());
    alone += pages(one.out);
    EXPECT_EQ(one.out.find("/Outlines"), std::string::npos) << "one document alone needs no outline";
  }
  EXPECT_GT(alone, 4);
  const Outcome three = run(folder, {"--to", "pdf", "-c", "long_doc", "letter_doc", "memo_doc"}, folder.name());
  EXPECT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(pages(three.out), alone);
  EXPECT_EQ(three.out.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(three.out.find("%%EOF"), three.out.size() - 6) << "one file";
  std::size_t last = 0;
  for (const char* name : {"long_doc", "letter_doc", "memo_doc"}) {
    const std::size_t at = three.out.find(entry(name));
    EXPECT_NE(at, std::string::npos) << name;
    EXPECT_EQ(three.out.find(entry(name), at + 1), std::string::npos) << name << " once";
    EXPECT_GT(at, last) << name << " in order";
    last = at;
  }
  const Outcome withAlien =
      run(folder, {"--to", "pdf", "-c", "letter_doc", "alien_doc", "memo_doc"}, folder.name());
  EXPECT_EQ(withAlien.status, 1);
  EXPECT_NE(withAlien.err.find("alien_doc is not a Quill file"), std::string::npos) << withAlien.err;
  EXPECT_EQ(pages(withAlien.out), 2);
  EXPECT_EQ(withAlien.out.find(entry("alien_doc")), std::string::npos);
}

// The same document gives the same PDF, byte for byte: in another run, on four jobs as on one, its
// /ID made from its content. Its creation date is SOURCE_DATE_EPOCH's, else none (a Quill document
// holds no date), or for a document from a medium its file's date there; a SOURCE_DATE_EPOCH that
// is no number of seconds is a usage error.
TEST(Convert, PdfIsTheSameBytesInEveryRunAndDatedOnlyAsTold) {
  namespace build = ql_media_builder;
  TempDir folder;
  for (int i = 0; i < 6; ++i) writeFile(folder.file("letter" + std::to_string(i) + "_doc"), i % 2 ? kLetter : kMemo);
  // QL time 2,000,000,000: 2024-05-18 03:33:20 UTC.
  const std::vector<unsigned char> floppy =
      build::FloppyImage(build::Density::DD, {build::file("dated_doc", kLetter, 2000000000u)}).bytes();
  writeFile(folder.file("disk.img"), std::string(floppy.begin(), floppy.end()));
  const auto pdfs = [&](const std::string& jobs, const std::vector<std::string>& environment) {
    process::Options options;
    options.directory = folder.name();
    options.environment = environment;
    const std::string out = "out" + jobs + std::to_string(environment.size());
    const process::Result result =
        process::run(PLAINTEX_CONVERT, {"--to", "pdf", "-j", jobs, "-o", out, "letter0_doc", "letter1_doc",
                                        "letter2_doc", "letter3_doc", "letter4_doc", "letter5_doc", "disk.img"},
                     options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) files.push_back(readFile(folder.file(out + "/letter" + std::to_string(i) + ".pdf")));
    files.push_back(readFile(folder.file(out + "/disk/dated.pdf")));
    return files;
  };
  const std::vector<std::string> first = pdfs("1", {});
  EXPECT_EQ(pdfs("1", {}), first);
  EXPECT_EQ(pdfs("4", {}), first);
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i].find("/ID [<"), first[i].rfind("/ID [<"));
    EXPECT_EQ(first[i].find("/CreationDate") != std::string::npos, i == 6);
  }
  EXPECT_NE(first[0], first[1]) << "another document, another file";
  EXPECT_NE(first[6].find("/CreationDate (D:20240518033320Z)"), std::string::npos);
  const std::vector<std::string> epoch = pdfs("4", {"SOURCE_DATE_EPOCH=1700000000"});
  for (const std::string& pdf : epoch) EXPECT_NE(pdf.find("/CreationDate (D:20231114221320Z)"), std::string::npos);
  EXPECT_EQ(pdfs("1", {"SOURCE_DATE_EPOCH=1700000000"}), epoch);
  process::Options wrong;
  wrong.directory = folder.name();
  wrong.environment = {"SOURCE_DATE_EPOCH=yesterday"};
  const process::Result refused = process::run(PLAINTEX_CONVERT, {"--to", "pdf", "letter0_doc"}, wrong);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "plaintex-convert: SOURCE_DATE_EPOCH is not a number of seconds since 1970: 'yesterday'\n"
                         "Try 'plaintex-convert --help' for more information.\n");
}

#endif
#endif

#if defined(PLAINTEX_PDF) && defined(__linux__)
// A writer that fails says so for each document in its own words, and the run goes on to the
// next document: here the PDF's, on a system where fontconfig finds no face at all.
TEST(Convert, AWritersFailureIsSaidPerDocument) {
  TempDir folder;
  writeFile(folder.file("fonts.conf"),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig/>\n");
  for (const char* name : {"first_doc", "second_doc"}) writeFile(folder.file(name), kLetter);
  process::Options options;
  options.directory = folder.name();
  options.environment = {"FONTCONFIG_FILE=" + folder.file("fonts.conf")};
  const process::Result result =
      process::run(PLAINTEX_CONVERT, {"--to", "pdf", "-o", "out", "first_doc", "second_doc"}, options);
  EXPECT_EQ(result.status, 1);
  std::string said;
  for (const char* name : {"first", "second"})
    said += "plaintex-convert: "s + name + "_doc: warning: " + kNoTables + "\nplaintex-convert: " + name +
            "_doc: no TrueType face to set the PDF in (not even a monospace one)\n";
  EXPECT_EQ(result.err, said);
  EXPECT_FALSE(fileExists(folder.file("out/first.pdf")));
  EXPECT_FALSE(fileExists(folder.file("out/second.pdf")));
}
#endif

#ifndef _WIN32
// The converter holds every writer itself: a copy of it on its own, in a folder of its own and
// started through a link from another, writes each format this build has.
TEST(Convert, ACopyOfTheConverterOnItsOwnWritesEveryFormat) {
  namespace fs = std::filesystem;
  TempDir folder;
  const fs::path root = pathFromUtf8(folder.name());
  const fs::path converter = root / "tree/bin/plaintex-convert";
  fs::create_directories(converter.parent_path());
  fs::copy_file(PLAINTEX_CONVERT, converter);
  fs::permissions(converter, fs::perms::owner_all);
  fs::create_directories(root / "links");
  fs::create_symlink(converter, root / "links/convert");
  const std::string program = utf8FromPath(root / "links/convert");
  writeFile(folder.file("letter_doc"), kLetter);
  struct Row {
    const char* format;
    const char* signature;  // how its files start
  };
  const Row rows[] = {
      {"text", "Dear QL user,"}, {"html", "<!DOCTYPE html>"}, {"md", ""},
#ifdef PLAINTEX_ZIP
      {"odt", "PK\x03\x04"}, {"docx", "PK\x03\x04"},
#endif
#ifdef PLAINTEX_PDF
      {"pdf", "%PDF-"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    process::Options options;
    options.directory = folder.name();
    const process::Result result = process::run(program, {"--to", row.format, "-o", "out", "letter_doc"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string output = readFile(folder.file("out/letter."s + (row.format == "text"s ? "txt" : row.format)));
    EXPECT_GT(output.size(), 0u);
    EXPECT_EQ(output.rfind(row.signature, 0), 0u);
  }
}
#endif

// A path written with '/' as the converter's messages name it: with the system's separator.
std::string nativeName(std::string name) {
#ifdef _WIN32
  std::replace(name.begin(), name.end(), '/', '\\');
#endif
  return name;
}

// Every file under `folder`, by its path from there ("disk/docs/amuse.txt"), with its contents.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  const std::filesystem::path root = pathFromUtf8(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) {
      const std::u8string path = entry.path().lexically_relative(root).generic_u8string();
      files[std::string(path.begin(), path.end())] = readFile(utf8FromPath(entry.path()));
    }
  return files;
}

// What the output of a document is compared by: a PDF by its text as pdftotext reads it.
std::string comparedText(const std::string& format, const std::string& contents, const std::string& scratch) {
  if (format != "pdf") return contents;
  writeFile(scratch, contents);
  const process::Result read = process::run("/usr/bin/pdftotext", {scratch, "-"});
  EXPECT_EQ(read.status, 0) << read.err;
  return read.out;
}

struct MediumImageCase {
  const char* image;
  std::map<std::string, std::string> documents;  // output in the medium's folder: the QL name on disk
  long long amuseDate;  // amuse_doc's update date, as Unix time; 0 for none
  std::string amuse = "amuse";  // where amuse_doc goes in the medium's folder
};

// Every Quill document of the images that other tools made converts into the medium's folder,
// sub-directories as folders, to what the same document converted from disk gives: text, html and
// the PDF's text; each output dated as its file on the medium; the other files counted.
TEST(Convert, MediaImagesConvertTheirDocumentsAsFromDisk) {
  if (!media_images::canUnpack()) GTEST_SKIP() << "this build has no zlib to unpack the images with";
  const std::map<std::string, std::string> corpus = {
      {"libC68_doc", "libC68.doc"}, {"DEMOS2_DOC", "DEMOS2.DOC"}, {"amuse_doc", "amuse.doc"}, {"typefaces_doc", "typefaces.doc"}};
  for (const auto& [name, file] : corpus)
    if (!corpusFile(file)) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const std::map<std::string, std::string> floppy = {
      {"libC68", "libC68_doc"}, {"DEMOS2", "DEMOS2_DOC"}, {"amuse", "amuse_doc"}, {"typefaces", "typefaces_doc"},
      {"docs/amuse", "amuse_doc"}, {"docs/typefaces", "typefaces_doc"}};
  const std::map<std::string, std::string> cartridge = {
      {"libC68", "libC68_doc"}, {"DEMOS2", "DEMOS2_DOC"}, {"amuse", "amuse_doc"}, {"typefaces", "typefaces_doc"}};
  const MediumImageCase cases[] = {
      {"ql5a_corpus.img", floppy, 1798665251},     {"ql5b_corpus.img", floppy, 1798665252},
      {"qled_corpus.img", floppy, 1798665252},     {"qxl_corpus.win", floppy, 1798665207},
      {"qxl_corpus_spg2.win", floppy, 1798665207}, {"mdv_corpus.mdv", cartridge, 0},
#ifdef PLAINTEX_ZIP
      // The documents in a zip made on a QL, with their QDOS headers; a zip of floppy images.
      {"corpus.zip", {{"libC68", "libC68_doc"}, {"DEMOS2", "DEMOS2_DOC"}, {"amuse", "amuse_doc"}, {"docs/typefaces", "typefaces_doc"}},
       1798665251},
      {"disks.zip", {{"ql5a_corpus/libC68", "libC68_doc"}, {"ql5a_corpus/DEMOS2", "DEMOS2_DOC"}, {"ql5a_corpus/amuse", "amuse_doc"},
                     {"ql5a_corpus/typefaces", "typefaces_doc"}, {"ql5a_corpus/docs/amuse", "amuse_doc"},
                     {"ql5a_corpus/docs/typefaces", "typefaces_doc"}},
       1798665251, "ql5a_corpus/amuse"},
#endif
  };
  const std::map<std::string, std::string> others = {
      {"ql5a_corpus.img", "ql5a_corpus.img: 3 files"}, {"ql5b_corpus.img", "ql5b_corpus.img: 3 files"},
      {"qled_corpus.img", "qled_corpus.img: 3 files"}, {"qxl_corpus.win", "qxl_corpus.win: 3 files"},
      {"qxl_corpus_spg2.win", "qxl_corpus_spg2.win: 3 files"}, {"mdv_corpus.mdv", "mdv_corpus.mdv: 1 file"},
      {"corpus.zip", "corpus.zip: 1 file"}, {"disks.zip", "disks.zip/ql5a_corpus.img: 3 files"}};
  TempDir folder;
  std::filesystem::create_directory(pathFromUtf8(folder.file("disk")));
  for (const auto& [name, file] : corpus) writeFile(folder.file("disk/" + name), readFile(*corpusFile(file)));
#ifdef PLAINTEX_ZIP
  {
    using zip_fixture::Entry;
    std::vector<Entry> entries;
    for (const auto& [name, file] : corpus) {
      Entry entry{name == "typefaces_doc" ? "docs/" + name : name, readFile(*corpusFile(file)), zip_fixture::QdosField::Qdos02};
      entry.madeOnQl = true;
      if (name == "amuse_doc") entry.qlDate = 1798665251 + 283996800;
      entries.push_back(entry);
    }
    entries.push_back(Entry{"note_txt", "plain words"});
    writeFile(folder.file("corpus.zip"), zip_fixture::makeZip(entries));
    ASSERT_TRUE(media_images::unpack("ql5a_corpus.img", pathFromUtf8(folder.file("ql5a_corpus.img"))));
    writeFile(folder.file("disks.zip"), zip_fixture::makeZip({Entry{"ql5a_corpus.img", readFile(folder.file("ql5a_corpus.img"))}}));
  }
#endif
  Lines formats{"text", "html"};
#ifdef PLAINTEX_PDF
  if (std::filesystem::exists("/usr/bin/pdftotext")) formats.push_back("pdf");
#endif
  for (const std::string& format : formats) {
    const std::string extension = format == "text" ? ".txt" : "." + format;
    const Outcome reference = run(folder, {"--to", format, "-o", "ref-" + format, "disk/libC68_doc", "disk/DEMOS2_DOC",
                                           "disk/amuse_doc", "disk/typefaces_doc"}, folder.name());
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const MediumImageCase& row : cases) {
      SCOPED_TRACE(std::string(row.image) + " to " + format);
      if (!std::filesystem::exists(pathFromUtf8(folder.file(row.image)))) {
        ASSERT_TRUE(media_images::unpack(row.image, pathFromUtf8(folder.file(row.image))));
      }
      const std::string out = "out-" + format + "-" + row.image;
      const Outcome result = run(folder, {"--to", format, "-o", out, row.image}, folder.name());
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "plaintex-convert: " + others.at(row.image) + " left alone, not Quill documents\n");
      const std::string stem = std::string(row.image).substr(0, std::string(row.image).find('.'));
      const std::map<std::string, std::string> written = treeOf(folder.file(out));
      EXPECT_EQ(written.size(), row.documents.size());
      for (const auto& [output, name] : row.documents) {
        const std::string path = stem + "/" + output + extension;
        ASSERT_EQ(written.count(path), 1u) << path;
        const std::string expected = readFile(folder.file("ref-" + format + "/" + output.substr(output.rfind('/') + 1) + extension));
        EXPECT_EQ(comparedText(format, written.at(path), folder.file("a.pdf")),
                  comparedText(format, expected, folder.file("b.pdf"))) << path;
      }
      // Dated as on the medium; with no date there, when it was written.
      const auto time = std::filesystem::last_write_time(pathFromUtf8(folder.file(out + "/" + stem + "/" + row.amuse + extension)));
      if (row.amuseDate == 0)
        EXPECT_GE(time, std::filesystem::last_write_time(pathFromUtf8(folder.file(row.image))));
      else
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch()).count(),
                  row.amuseDate);
    }
  }
}

// A small floppy with two documents, a directory holding one, and a file that is no document.
std::string smallFloppy(std::uint32_t date = 1798665251) {
  namespace build = ql_media_builder;
  build::FloppyImage floppy(build::Density::DD,
                            {build::file("letter_doc", kLetter, date), build::file("notes_txt", "plain", date),
                             build::directory("docs", {build::file("docs_memo_doc", kMemo, date)})});
  const std::vector<unsigned char> bytes = floppy.bytes();
  return std::string(bytes.begin(), bytes.end());
}

struct MediumRunCase {
  const char* what;
  Lines media;      // made as small floppies in the folder
  Lines arguments;  // before the media
  Lines written;    // every file written, by its path from the folder
  int status = 0;
};

// A medium's folder is named after it without its extension, or with its whole name and ".d"
// when it has none or when two media of the run would share one; under -o DIR; one document
// named by its path through the medium goes where the whole medium would put it.
TEST(Convert, MediumConvertsIntoAFolderNamedAfterIt) {
  const MediumRunCase cases[] = {
      {"Extension", {"disk.img"}, {}, {"disk/docs/memo.txt", "disk/letter.txt"}},
      {"NoExtension", {"floppy"}, {}, {"floppy.d/docs/memo.txt", "floppy.d/letter.txt"}},
      {"TwoSharing", {"a.img", "a.win"}, {}, {"a.img.d/docs/memo.txt", "a.img.d/letter.txt", "a.win.d/docs/memo.txt", "a.win.d/letter.txt"}},
      {"OutputDir", {"disk.img"}, {"-o", "out/texts"}, {"out/texts/disk/docs/memo.txt", "out/texts/disk/letter.txt"}},
      {"Html", {"disk.img"}, {"--to", "html"}, {"disk/docs/memo.html", "disk/letter.html"}},
      {"OneByItsPath", {}, {"disk.img/docs/memo_doc"}, {"disk/docs/memo.txt"}},
      {"OneInTheRoot", {}, {"disk.img/LETTER_DOC"}, {"disk/letter.txt"}},
      {"ADirectory", {}, {"disk.img/docs"}, {"disk/docs/memo.txt"}},
#ifdef _WIN32
      {"OneByItsPathWithBackslashes", {}, {"disk.img\\docs\\memo_doc"}, {"disk/docs/memo.txt"}},
#endif
  };
  for (const MediumRunCase& row : cases) {
    SCOPED_TRACE(row.what);
    TempDir folder;
    writeFile(folder.file("disk.img"), smallFloppy());
    Lines arguments = row.arguments;
    for (const std::string& medium : row.media) {
      writeFile(folder.file(medium), smallFloppy());
      arguments.push_back(medium);
    }
    const Outcome result = run(folder, arguments, folder.name());
    EXPECT_EQ(result.status, row.status) << result.err;
    Lines written;
    for (const auto& [path, contents] : treeOf(folder.name()))
      if (path != "disk.img" && std::find(row.media.begin(), row.media.end(), path) == row.media.end()) written.push_back(path);
    EXPECT_EQ(written, row.written);
    for (const std::string& path : written)
      if (path.ends_with(".txt")) {
        EXPECT_EQ(readFile(folder.file(path)), path.find("memo") != std::string::npos ? kMemoText : kLetterText) << path;
      }
  }
}

struct MediumErrorCase {
  const char* what;
  Lines arguments;
  std::optional<std::string> input;
  std::string err;
  int status;
};

// What cannot be done with a medium is said, and the rest of the run still done: a medium on the
// standard input (which must be a file, to seek in), a path to nothing in it, a text file there
// already under -n; with -j as without.
TEST(Convert, MediumErrorsAreSaidAndTheOthersConverted) {
  TempDir folder;
  writeFile(folder.file("disk.img"), smallFloppy());
  writeFile(folder.file("letter_doc"), kLetter);
  std::filesystem::create_directory(pathFromUtf8(folder.file("kept")));
  std::filesystem::create_directory(pathFromUtf8(folder.file("kept/disk")));
  writeFile(folder.file("kept/disk/letter.txt"), "kept");
  const MediumErrorCase cases[] = {
      {"StandardInput", {"-"}, smallFloppy(),
       "plaintex-convert: standard input: a QL medium cannot be read from standard input (a medium is read by seeking in it); "
       "give it as a FILE\n", 1},
      {"NoSuchFile", {"-o", "out", "disk.img/docs/none_doc", "letter_doc"}, std::nullopt,
       "plaintex-convert: disk.img/docs/none_doc: no such file in the medium\n", 1},
      // On threads too: the documents' waves succeeding do not make the path to nothing a success.
      {"NoSuchFileOnThreads", {"-j", "2", "-o", "out", "disk.img/docs/none_doc", "letter_doc"}, std::nullopt,
       "plaintex-convert: disk.img/docs/none_doc: no such file in the medium\n", 1},
      {"NoClobber", {"-n", "-o", "kept", "disk.img"}, std::nullopt,
       "plaintex-convert: disk.img: 1 file left alone, not Quill documents\n"
       "plaintex-convert: disk.img/letter_doc: its text file " + nativeName("kept/disk/letter.txt") + " exists, not replaced\n", 1},
      {"NotADocument", {"-o", "out", "disk.img/notes_txt"}, std::nullopt,
       "plaintex-convert: Cannot read header id -  disk.img/notes_txt", 1},
#ifndef _WIN32
      // A folder of the output that is a link could lead anywhere.
      {"LinkedFolder", {"-o", "linked", "disk.img"}, std::nullopt,
       "plaintex-convert: Cannot create folder linked/disk: Not a directory\n", 1},
#endif
  };
#ifndef _WIN32
  std::filesystem::create_directory(pathFromUtf8(folder.file("linked")));
  std::filesystem::create_directory(pathFromUtf8(folder.file("elsewhere")));
  std::filesystem::create_directory_symlink("../elsewhere", pathFromUtf8(folder.file("linked/disk")));
#endif
  for (const MediumErrorCase& row : cases) {
    SCOPED_TRACE(row.what);
    const Outcome result = run(folder, row.arguments, folder.name(), row.input);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err.substr(0, row.err.size()), row.err);
  }
  EXPECT_EQ(readFile(folder.file("out/letter.txt")), kLetterText);
  EXPECT_EQ(readFile(folder.file("kept/disk/letter.txt")), "kept");
  EXPECT_EQ(readFile(folder.file("kept/disk/docs/memo.txt")), kMemoText);
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_empty(pathFromUtf8(folder.file("elsewhere"))));
#endif
}

// -O takes one document of a medium by its path through it, into the file it names and no folder;
// a whole medium, or a directory of one, is a usage error that writes nothing. A folder that an
// earlier run made under a file's name is still a folder for -o.
TEST(Convert, OutputFileTakesOneDocumentOfAMedium) {
  TempDir folder;
  writeFile(folder.file("disk.img"), smallFloppy());
  const Outcome one = run(folder, {"-O", "memo.txt", "disk.img/docs/memo_doc"}, folder.name());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(readFile(folder.file("memo.txt")), kMemoText);
  EXPECT_EQ(folder.entries(), (Lines{"disk.img", "memo.txt"}));
  const std::pair<const char*, const char*> refused[] = {{"disk.img", "disk.img is a whole medium"},
                                                         {"disk.img/docs", "disk.img/docs is a directory of its medium"}};
  for (const auto& [file, why] : refused) {
    const Outcome result = run(folder, {"-O", "all.txt", file}, folder.name());
    EXPECT_EQ(result.status, 2) << file;
    EXPECT_EQ(result.err, "plaintex-convert: option --output-file takes one document, and "s + why +
                              "\nTry 'plaintex-convert --help' for more information.\n");
    EXPECT_EQ(folder.entries(), (Lines{"disk.img", "memo.txt"}));
  }
  std::filesystem::create_directory(pathFromUtf8(folder.file("old.txt")));
  const Outcome intoFolder = run(folder, {"-o", "old.txt", "disk.img/letter_doc"}, folder.name());
  EXPECT_EQ(intoFolder.status, 0) << intoFolder.err;
  EXPECT_EQ(readFile(folder.file("old.txt/disk/letter.txt")), kLetterText);
}

// -r: a FILE that is a folder converts every Quill document and medium under it, by content,
// the tree mirrored under -o DIR in a folder named after it, or each output beside its document;
// the other files counted; a link followed only where it leads inside the folder, and a folder
// gone into once however many links lead to it. Without -r a folder is an error, as it was.
TEST(Convert, RecursiveConvertsTheTreeOfAFolderMirroredUnderTheOutputDir) {
  if (!media_images::canUnpack()) GTEST_SKIP() << "this build has no zlib to unpack the images with";
  TempDir folder;
  for (const char* name : {"docs", "docs/old", "docs/media", "outside"})
    std::filesystem::create_directory(pathFromUtf8(folder.file(name)));
  writeFile(folder.file("docs/letter_doc"), kLetter);
  writeFile(folder.file("docs/notes"), "plain words");
  writeFile(folder.file("docs/old/memo_doc"), kMemo);
  writeFile(folder.file("docs/disk.img"), smallFloppy());
  ASSERT_TRUE(media_images::unpack("ql5a_corpus.img", pathFromUtf8(folder.file("docs/media/ql5a.img"))));
  writeFile(folder.file("outside/secret_doc"), kLetter);
  std::string leftAlone = ": 1 file left alone, not Quill documents\n", linksOut;
#ifndef _WIN32
  std::filesystem::create_directory_symlink("../outside", pathFromUtf8(folder.file("docs/away")));
  std::filesystem::create_directory_symlink("..", pathFromUtf8(folder.file("docs/old/up")));
  std::filesystem::create_symlink("../letter_doc", pathFromUtf8(folder.file("docs/old/letter_doc")));
  std::filesystem::create_symlink("../../outside/secret_doc", pathFromUtf8(folder.file("docs/old/secret_doc")));
  std::filesystem::create_symlink("nowhere", pathFromUtf8(folder.file("docs/old/broken_doc")));
  leftAlone = ": 2 files left alone, not Quill documents\n";
  linksOut = ": 2 links left alone, leading out of the folder\n";
#endif
  const std::string media = "plaintex-convert: " + nativeName("docs/disk.img") +
                           ": 1 file left alone, not Quill documents\nplaintex-convert: " +
                           nativeName("docs/media/ql5a.img") + ": 3 files left alone, not Quill documents\n";
  const Lines tree = {"disk/docs/memo.txt", "disk/letter.txt", "letter.txt", "media/ql5a/DEMOS2.txt",
                      "media/ql5a/amuse.txt", "media/ql5a/docs/amuse.txt", "media/ql5a/docs/typefaces.txt",
                      "media/ql5a/libC68.txt", "media/ql5a/typefaces.txt",
#ifndef _WIN32
                      "old/letter.txt",  // of the link to a document inside
#endif
                      "old/memo.txt"};
  const auto under = [&tree](const std::string& top) {
    Lines paths;
    for (const std::string& path : tree) paths.push_back(top + path);
    return paths;
  };
  struct Row {
    const char* what;
    Lines arguments;
    Lines written;  // every file written, by its path from the folder
  };
  const Row rows[] = {{"IntoTheOutputDir", {"-r", "-o", "out", "docs"}, under("out/docs/")},
#ifndef _WIN32
                      {"TheFolderSpelledWithASlash", {"--recursive", "-o", "out", "docs/"}, under("out/docs/")},
#endif
                      {"BesideEachDocument", {"-r", "docs"}, under("docs/")}};
  // An output folder inside the tree is not walked: a second run finds the same documents and
  // no earlier outputs among them.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const Outcome result = run(folder, {"-r", "-o", "docs/out", "docs"}, folder.name());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "plaintex-convert: docs" + leftAlone +
                              (linksOut.empty() ? "" : "plaintex-convert: docs" + linksOut) + media);
    EXPECT_EQ(readFile(folder.file("docs/out/docs/old/memo.txt")), kMemoText);
  }
  std::filesystem::remove_all(pathFromUtf8(folder.file("docs/out")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::map<std::string, std::string> before = treeOf(folder.name());
    const Outcome result = run(folder, row.arguments, folder.name());
    EXPECT_EQ(result.status, 0);
    const std::string given = "plaintex-convert: " + row.arguments.back();
    EXPECT_EQ(result.err, given + leftAlone + (linksOut.empty() ? "" : given + linksOut) + media);
    Lines written;
    for (const auto& [path, contents] : treeOf(folder.name()))
      if (before.count(path) == 0) written.push_back(path);
    EXPECT_EQ(written, row.written);
    const std::string top = row.written.front().substr(0, row.written.front().find("disk/"));
    EXPECT_EQ(readFile(folder.file(top + "letter.txt")), kLetterText);
    EXPECT_EQ(readFile(folder.file(top + "old/memo.txt")), kMemoText);
    EXPECT_EQ(readFile(folder.file(top + "disk/docs/memo.txt")), kMemoText);
    std::filesystem::remove_all(pathFromUtf8(folder.file("out")));
  }
  const Outcome folderAlone = run(folder, {"docs"}, folder.name());
  EXPECT_EQ(folderAlone.status, 1);
  EXPECT_EQ(folderAlone.err.rfind("plaintex-convert: Cannot open docs: ", 0), 0u) << folderAlone.err;
  const Outcome named = run(folder, {"-r", "-O", "all.txt", "docs"}, folder.name());
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err.rfind("plaintex-convert: option --output-file takes one document, and docs is a folder\n", 0), 0u);
}

// -c writes the medium's documents one after another, --info tells each by its path through the
// medium, and -j 4 writes what -j 1 writes.
TEST(Convert, MediumDocumentsGoToStandardOutputAndOnThreads) {
  TempDir folder;
  writeFile(folder.file("disk.img"), smallFloppy());
  const Outcome written = run(folder, {"-c", "disk.img"}, folder.name());
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, kLetterText + kMemoText);
  const Outcome info = run(folder, {"--info", "disk.img/docs/memo_doc"}, folder.name());
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.rfind("disk.img/docs/memo_doc: header \"No header\", footer \"Memo\"", 0), 0u) << info.out;
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "4"}) {
    const std::string out = "out"s + jobs;
    const Outcome result = run(folder, {"-j", jobs, "-o", out, "disk.img", "disk.img/letter_doc"}, folder.name());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "plaintex-convert: disk.img: 1 file left alone, not Quill documents\n"
                          "plaintex-convert: disk.img/letter_doc: its text file " + nativeName(out + "/disk/letter.txt") + " was already "
                          "written in this run\n");
    const std::map<std::string, std::string> files = treeOf(folder.file(out));
    EXPECT_EQ(files.size(), 2u);
    if (first.empty()) first = files;
    else EXPECT_EQ(files, first);
  }
}

// A path through a medium leads on into a medium kept on it, whose folder is named as its file
// would be ("cart_mdv" gives "cart").
TEST(Convert, APathLeadsIntoAMediumOnTheMedium) {
  namespace build = ql_media_builder;
  TempDir folder;
  const std::vector<unsigned char> cartridge = build::MicrodriveImage({build::file("letter_doc", kLetter)}).bytes();
  const std::vector<unsigned char> floppy =
      build::FloppyImage(build::Density::DD, {build::file("cart_mdv", std::string(cartridge.begin(), cartridge.end()))}).bytes();
  writeFile(folder.file("disk.img"), std::string(floppy.begin(), floppy.end()));
  const Outcome result = run(folder, {"disk.img/cart_mdv/letter_doc"}, folder.name());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(folder.file("disk/cart/letter.txt")), kLetterText);
  // The whole floppy leaves it alone: it is no Quill document.
  EXPECT_EQ(run(folder, {"-o", "out", "disk.img"}, folder.name()).err,
            "plaintex-convert: disk.img: 1 file left alone, not Quill documents\n");
}

// A file of the medium that it cannot give whole is said by name and the others still come out,
// also one whose first block is lost, so that it cannot be told a document or not; names that
// would be paths, climb out, or hold control bytes stay inside the medium's folder; the medium is
// never written to.
TEST(Convert, DamagedAndHostileMediumFilesStayInTheFolder) {
  namespace build = ql_media_builder;
  TempDir folder;
  std::vector<build::FileSpec> files = {
      build::file("good_doc", kLetter), build::file("bad_doc", kLetter + std::string(2000, 'x')),
      build::file("lost_doc", kLetter),
      build::file("../../up_doc", kMemo), build::file("a/b\x01_doc", kMemo),
      build::directory("/tmp", {build::file("/tmp_x_doc", kMemo)})};
  Lines expected{"disk/.._.._up.txt", "disk/_tmp/x.txt", "disk/a_b\xEF\xBF\xBD.txt", "disk/good.txt"};
#ifndef _WIN32
  // (Windows drops a name's trailing dots.)
  files.push_back(build::directory("..", {build::file(".._in_doc", kMemo), build::file(".._doc", kMemo)}));
  expected.insert(expected.begin() + 1, {"disk/_../doc.txt", "disk/_../in.txt"});
#endif
  build::FloppyImage floppy(build::Density::DD, files);
  floppy.setMap(floppy.placed("bad_doc").Groups[1], 0xFDF, 0xFFF);
  floppy.setMap(floppy.placed("lost_doc").Groups[0], 0xFDF, 0xFFF);
  const std::vector<unsigned char> bytes = floppy.bytes();
  const std::string image(bytes.begin(), bytes.end());
  writeFile(folder.file("disk.img"), image);
  const Outcome result = run(folder, {"-o", "out", "disk.img"}, folder.name());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("plaintex-convert: disk.img/bad_doc: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("plaintex-convert: disk.img/lost_doc: "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("left alone"), std::string::npos) << result.err;
  Lines written;
  for (const auto& [path, contents] : treeOf(folder.file("out"))) written.push_back(path);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(readFile(folder.file("disk.img")), image);
  EXPECT_EQ(folder.entries().size(), 2u);  // disk.img and out
}

// The image bytes with every `from` replaced by `to`, of the same length: a name changed in a
// directory slot and in the header copy of its file alike.
std::string renamed(std::string image, const std::string& from, const std::string& to) {
  for (std::size_t at = image.find(from); at != std::string::npos; at = image.find(from, at + 1))
    image.replace(at, from.size(), to);
  return image;
}

struct DeletedRunCase {
  const char* what;
  Lines arguments;
  Lines written;  // every file written, by its path from the folder
  int status;
  std::string err;  // how standard error starts
};

// Deleted documents come only when --deleted asks for them, into the folder deleted/ of the
// medium's folder with their directories below it: each cut where its own header says it ends,
// so it converts as the same document on disk; one whose blocks no longer hold it is named and
// fails the run. A live directory named "deleted" goes to deleted.d, so that nothing live lands
// among them, and a name deleted twice, or that of a live file, is told apart.
TEST(Convert, DeletedDocumentsConvertIntoAFolderOfTheirOwnWhenAsked) {
  namespace build = ql_media_builder;
  const std::string kept = withTables(quillBody("Kept after deletion.\0"s));
  QuillBytes broken = quillBody("The blocks end before this text says it does.\0"s);
  broken.textEnd = 9000;
  build::FloppyImage floppy(
      build::Density::DD,
      {build::file("letter_doc", kLetter), build::file("notes_txt", "plain"), build::file("old_doc", kept + std::string(900, 'z')),
       build::file("letterX_doc", kMemo), build::file("letterY_doc", kLetter), build::file("broken_doc", broken.build()),
       build::file("scrap_txt", "scrap"),
       build::directory("docs", {build::file("docs_memo_doc", kMemo), build::file("docs_gone_doc", kept)}),
       build::directory("deleted", {build::file("deleted_plan_doc", kMemo)})});
  for (const char* name : {"old_doc", "letterX_doc", "letterY_doc", "broken_doc", "scrap_txt", "docs_gone_doc"}) floppy.remove(name);
  const std::vector<unsigned char> bytes = floppy.bytes();
  const std::string image = renamed(renamed(std::string(bytes.begin(), bytes.end()), "letterX_doc", "letter_doc\0"s),
                                    "letterY_doc", "letter_doc\0"s);
  const Lines live = {"disk/deleted.d/plan.txt", "disk/docs/memo.txt", "disk/letter.txt"};
  const DeletedRunCase cases[] = {
      {"NotAsked", {"disk.img"}, live, 0, "plaintex-convert: disk.img: 1 file left alone, not Quill documents\n"},
      {"Asked",
       {"--deleted", "disk.img"},
       {"disk/deleted.d/plan.txt", "disk/deleted/docs/gone.txt", "disk/deleted/letter-2.txt", "disk/deleted/letter.txt",
        "disk/deleted/old.txt", "disk/docs/memo.txt", "disk/letter.txt"},
       1,
       "plaintex-convert: disk.img: 2 files left alone, not Quill documents\n"
       "plaintex-convert: disk.img/broken_doc (deleted): broken_doc: deleted, and no longer whole: its own lengths say "
       "9000 bytes, its blocks hold 1472\n"},
      {"ADirectory", {"--deleted", "disk.img/docs"}, {"disk/deleted/docs/gone.txt", "disk/docs/memo.txt"}, 0, ""},
      {"OneByItsPath", {"--deleted", "disk.img/old_doc"}, {"disk/deleted/old.txt"}, 0, ""},
      {"OneByItsPathNotAsked", {"disk.img/old_doc"}, {}, 1, "plaintex-convert: disk.img/old_doc: no such file in the medium\n"},
      {"OneByItsPathIntoAFile", {"-O", "one.txt", "--deleted", "disk.img/old_doc"}, {"one.txt"}, 0, ""},
      {"ALiveAndADeletedIntoOneFile",
       {"-O", "one.txt", "--deleted", "disk.img/letter_doc"},
       {},
       2,
       "plaintex-convert: option --output-file takes one document, and disk.img/letter_doc names a live and a deleted "
       "one\nTry 'plaintex-convert --help' for more information.\n"},
  };
  for (const DeletedRunCase& row : cases) {
    SCOPED_TRACE(row.what);
    TempDir folder;
    writeFile(folder.file("disk.img"), image);
    writeFile(folder.file("old_doc"), kept);
    const Outcome result = run(folder, row.arguments, folder.name());
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
    Lines written;
    for (const auto& [path, contents] : treeOf(folder.name()))
      if (path != "disk.img" && path != "old_doc") written.push_back(path);
    EXPECT_EQ(written, row.written);
    const std::map<std::string, std::string> texts = {{"disk/deleted/letter.txt", kMemoText},
                                                      {"disk/deleted/letter-2.txt", kLetterText},
                                                      {"disk/letter.txt", kLetterText}};
    for (const std::string& path : written) {
      if (texts.count(path) > 0) {
        EXPECT_EQ(readFile(folder.file(path)), texts.at(path)) << path;
      } else if (path.find("old") != std::string::npos || path.find("gone") != std::string::npos) {
        EXPECT_EQ(readFile(folder.file(path)), run(folder, {"-c", "old_doc"}, folder.name()).out) << path;
      }
    }
  }
}

// The floppies that other tools made give their deleted amuse.doc when asked, as the document on
// disk converts; a QXL.WIN and a microdrive list no deleted file, so give none, and say so.
TEST(Convert, MediaImagesGiveTheirDeletedDocumentWhenAsked) {
  if (!media_images::canUnpack()) GTEST_SKIP() << "this build has no zlib to unpack the images with";
  const std::optional<std::string> amuse = corpusFile("amuse.doc");
  if (!amuse) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  TempDir folder;
  const std::string expected = run(folder, {"-c", *amuse}, folder.name()).out;
  for (const std::string image : {"ql5a_corpus.img", "ql5b_corpus.img", "qled_corpus.img", "qxl_corpus.win", "mdv_corpus.mdv"}) {
    SCOPED_TRACE(image);
    ASSERT_TRUE(media_images::unpack(image, pathFromUtf8(folder.file(image))));
    const Outcome result = run(folder, {"--deleted", "-o", "out", image}, folder.name());
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string deleted = folder.file("out/" + image.substr(0, image.find('.')) + "/deleted");
    const std::map<std::string, std::string> none = {
        {"qxl_corpus.win", "no deleted files are read from a QXL.WIN, which keeps no name of one"},
        {"mdv_corpus.mdv", "no deleted files are read from a microdrive cartridge: what it keeps of one is not known"}};
    if (image.ends_with(".img")) {
      EXPECT_EQ(treeOf(deleted), (std::map<std::string, std::string>{{"deleted.txt", expected}}));
      EXPECT_EQ(result.err.find("no deleted files"), std::string::npos) << result.err;
    } else {
      EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(deleted)));
      // Said, in the listing too, rather than left for the user to wonder at.
      const std::string said = "plaintex-convert: " + image + ": warning: " + none.at(image) + "\n";
      EXPECT_EQ(result.err.rfind(said, 0), 0u) << result.err;
      EXPECT_EQ(run(folder, {"--list", "--deleted", image}, folder.name()).err, said);
      EXPECT_EQ(run(folder, {"--list", image}, folder.name()).err, "");
    }
  }
}

struct WholeListingCase {
  const char* what;
  std::function<std::vector<unsigned char>()> image;
  int status;          // of the conversion and of --list alike
  std::string reason;  // what standard error says of it
};

// Damage that may hide documents fails the run though every document found converts: a directory
// cut short, an entry that names no place. Damage that hides none is a warning: a directory that
// is one already listed.
TEST(Convert, AMediumListedOnlyInPartFailsTheRun) {
  namespace build = ql_media_builder;
  const std::vector<build::FileSpec> files = {build::file("letter_doc", kLetter), build::file("notes_txt", "plain"),
                                              build::directory("old", {build::file("old_memo_doc", kMemo)})};
  const std::string incomplete = "its directories could not be read whole, so some of its files may be missing\n";
  const WholeListingCase cases[] = {
      {"DirectoryCutShort",
       [&] {
         build::FloppyImage image(build::Density::DD, files);
         image.RootLength = 0xFFFF * 512;
         return image.bytes();
       },
       1, incomplete},
      {"EntryThatNamesNoPlace",
       [&] {
         build::QxlImage image(1, 128, files);
         image.entry("notes_txt")[0x3A] = 0, image.entry("notes_txt")[0x3B] = 0;
         return image.bytes();
       },
       1, incomplete},
      {"DirectoryListedTwice",
       [&] {
         build::QxlImage image(1, 128, files);
         unsigned char* old = image.entry("old");
         old[0x3A] = static_cast<unsigned char>(image.RootGroup >> 8), old[0x3B] = static_cast<unsigned char>(image.RootGroup);
         return image.bytes();
       },
       0, "warning: old: the directory is one already listed, so it is not listed again\n"},
  };
  for (const WholeListingCase& row : cases) {
    SCOPED_TRACE(row.what);
    TempDir folder;
    const std::vector<unsigned char> bytes = row.image();
    writeFile(folder.file("disk.img"), std::string(bytes.begin(), bytes.end()));
    for (const Lines& arguments : {Lines{"disk.img"}, Lines{"--list", "disk.img"}}) {
      const Outcome result = run(folder, arguments, folder.name());
      EXPECT_EQ(result.status, row.status) << arguments[0];
      EXPECT_NE(result.err.find("plaintex-convert: disk.img: " + row.reason), std::string::npos) << result.err;
    }
    EXPECT_EQ(readFile(folder.file("disk/letter.txt")), kLetterText);
  }
}


#ifdef PLAINTEX_ZIP
// A zip as QL software travels: a document with its QDOS header, one in a folder, a file that is
// no document and a floppy image.
std::string smallZip() {
  using zip_fixture::Entry;
  Entry letter{"letter_doc", kLetter, zip_fixture::QdosField::Qdos02};
  letter.madeOnQl = true;
  letter.qlDate = 1798665251;
  return zip_fixture::makeZip({letter, Entry{"docs/memo_doc", kMemo}, Entry{"notes.txt", "plain"},
                               Entry{"disk.img", smallFloppy()}});
}

// A zip converts as the other media do: into a folder named after it, a medium in it into a
// folder of its own there, one document by its path through the zip and on into the medium;
// listed, on standard output, on threads and with --info as they are.
TEST(Convert, AZipConvertsAsTheOtherMediaAndItsMediaWithIt) {
  const MediumRunCase cases[] = {
      {"Whole", {}, {"arch.zip"}, {"arch/disk/docs/memo.txt", "arch/disk/letter.txt", "arch/docs/memo.txt", "arch/letter.txt"}},
      {"OutputDir", {}, {"-o", "out", "arch.zip"},
       {"out/arch/disk/docs/memo.txt", "out/arch/disk/letter.txt", "out/arch/docs/memo.txt", "out/arch/letter.txt"}},
      {"OneByItsPath", {}, {"arch.zip/docs/memo_doc"}, {"arch/docs/memo.txt"}},
      {"IntoTheFloppy", {}, {"arch.zip/disk.img/docs/memo_doc"}, {"arch/disk/docs/memo.txt"}},
      {"OneTwice", {}, {"arch.zip/letter_doc", "arch.zip/letter_doc"}, {"arch/letter.txt"}, 1},
  };
  for (const MediumRunCase& row : cases) {
    SCOPED_TRACE(row.what);
    TempDir folder;
    writeFile(folder.file("arch.zip"), smallZip());
    const Outcome result = run(folder, row.arguments, folder.name());
    EXPECT_EQ(result.status, row.status) << result.err;
    Lines written;
    for (const auto& [path, contents] : treeOf(folder.name()))
      if (path != "arch.zip") written.push_back(path);
    EXPECT_EQ(written, row.written);
    for (const std::string& path : written) EXPECT_EQ(readFile(folder.file(path)), path.find("memo") != std::string::npos ? kMemoText : kLetterText) << path;
  }
  TempDir folder;
  writeFile(folder.file("arch.zip"), smallZip());
  const Outcome whole = run(folder, {"-o", "out", "arch.zip"}, folder.name());
  EXPECT_EQ(whole.err, "plaintex-convert: arch.zip/disk.img: 1 file left alone, not Quill documents\n"
                       "plaintex-convert: arch.zip: 1 file left alone, not Quill documents\n");
  // Dated by its QDOS header.
  const auto time = std::filesystem::last_write_time(pathFromUtf8(folder.file("out/arch/letter.txt")));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch()).count(),
            1798665251 - 283996800);

  // -n keeps a text there already, and converts the others.
  writeFile(folder.file("out/arch/letter.txt"), "kept");
  const Outcome kept = run(folder, {"-n", "-o", "out", "arch.zip"}, folder.name());
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find("arch.zip/letter_doc: its text file " + nativeName("out/arch/letter.txt") + " exists, not replaced"),
            std::string::npos) << kept.err;
  EXPECT_EQ(readFile(folder.file("out/arch/letter.txt")), "kept");
  EXPECT_EQ(readFile(folder.file("out/arch/disk/letter.txt")), kLetterText);

  const Outcome listed = run(folder, {"--list", "arch.zip"}, folder.name());
  EXPECT_EQ(listed.status, 0) << listed.err;
  Lines lines;
  std::istringstream stream(listed.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The zip's own entries, then the floppy's: its head and its four files.
  ASSERT_EQ(lines.size(), 11u) << listed.out;
  EXPECT_EQ(lines[0], "arch.zip: zip archive, 5 files");
  EXPECT_EQ(lines[1], "arch.zip: letter_doc: Quill document, " + std::to_string(kLetter.size()) + " bytes, updated 2017-12-30 21:14:11");
  EXPECT_EQ(lines[2], "arch.zip: docs: directory, 0 bytes, no date");
  EXPECT_EQ(lines[3].rfind("arch.zip: memo_doc in docs: Quill document, " + std::to_string(kMemo.size()) + " bytes, updated ", 0), 0u);
  EXPECT_EQ(lines[5].rfind("arch.zip: disk.img: QL5A floppy (DD) image, 737280 bytes, updated ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "arch.zip/disk.img: QL5A floppy (DD) \"BUILT\", 4 files");
  EXPECT_EQ(lines[10], "arch.zip/disk.img: docs_memo_doc in docs: Quill document, " + std::to_string(kMemo.size()) +
                          " bytes, updated 2017-12-30 21:14:11");

  EXPECT_EQ(run(folder, {"-c", "arch.zip"}, folder.name()).out, kLetterText + kMemoText + kLetterText + kMemoText);
  const Outcome info = run(folder, {"--info", "arch.zip/docs/memo_doc"}, folder.name());
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.rfind("arch.zip/docs/memo_doc: header \"No header\", footer \"Memo\"", 0), 0u) << info.out;
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "4"}) {
    const std::string out = "jobs"s + jobs;
    EXPECT_EQ(run(folder, {"-j", jobs, "-o", out, "arch.zip"}, folder.name()).status, 0);
    const std::map<std::string, std::string> files = treeOf(folder.file(out));
    EXPECT_EQ(files.size(), 4u);
    if (first.empty()) first = files;
    else EXPECT_EQ(files, first);
  }
  const Outcome piped = run(folder, {"-"}, folder.name(), smallZip());
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err.rfind("plaintex-convert: standard input: a QL medium cannot be read from standard input", 0), 0u) << piped.err;
}

std::string bytesOf(const ql_media_builder::Image& image) {
  const std::vector<unsigned char> bytes = image.bytes();
  return std::string(bytes.begin(), bytes.end());
}

// A zip of media: a floppy with a deleted document in a folder, a QXL.WIN, a zip in a zip whose
// floppy lies past the three levels a run looks into, and a floppy after them; the zips in it too.
struct ZipOfMedia {
  std::string zip, inner, deep, deepest;
};
ZipOfMedia zipOfMedia() {
  namespace build = ql_media_builder;
  using zip_fixture::Entry;
  build::FloppyImage floppy(build::Density::DD, {build::file("letter_doc", kLetter, 1798665251),
                                                 build::file("old_doc", kMemo, 1798665251)}, "IN ZIP");
  floppy.remove("old_doc");
  ZipOfMedia made;
  made.deepest = zip_fixture::makeZip({Entry{"too_deep.img", smallFloppy()}});
  made.deep = zip_fixture::makeZip({Entry{"deepest.zip", made.deepest}, Entry{"memo_doc", kMemo}});
  made.inner = zip_fixture::makeZip({Entry{"deep.zip", made.deep}});
  made.zip = zip_fixture::makeZip(
      {Entry{"letter_doc", kLetter}, Entry{"disks/disk.img", bytesOf(floppy)},
       Entry{"box.win", bytesOf(build::QxlImage(1, 64, {build::file("memo_doc", kMemo, 1798665251)}))},
       Entry{"inner.zip", made.inner}, Entry{"bad.img", smallFloppy()}});
  return made;
}

// --list lists each medium in a zip after the zip's own lines, as converting walks into them
// (named by their paths, looked into three media deep, the deleted files of a floppy with
// --deleted, a QXL.WIN's warning); an image the zip cannot give is said by name, and the listing,
// which then lacks its files, fails.
TEST(Convert, ListShowsTheMediaInAZipAfterIt) {
  const auto [zip, inner, deep, deepest] = zipOfMedia();
  TempDir folder;
  writeFile(folder.file("arch.zip"), zip);
  std::string cut = zip;
  zip_fixture::patchEntry(cut, "bad.img", std::nullopt, 737000);
  writeFile(folder.file("cut.zip"), cut);
  // The zip's own entries are dated when the zip was made.
  const auto undated = [](const std::string& out) {
    return std::regex_replace(out, std::regex(", updated 20(2[6-9]|[3-9][0-9])-[-0-9: ]+"), ", updated now");
  };
  const std::string media =
      "arch.zip/disks/disk.img: QL5A floppy (DD) \"IN ZIP\", 2 files\n"
      "arch.zip/disks/disk.img: letter_doc: Quill document, 52 bytes, updated 2017-12-30 21:14:11\n"
      "arch.zip/disks/disk.img: old_doc: deleted Quill document, at most 1472 bytes, updated 2017-12-30 21:14:11\n"
      "arch.zip/box.win: QXL.WIN \"BUILT\", 1 file\n"
      "arch.zip/box.win: memo_doc: Quill document, 31 bytes, updated 2017-12-30 21:14:11\n"
      "arch.zip/inner.zip: zip archive, 1 file\n"
      "arch.zip/inner.zip: deep.zip: file, " + std::to_string(deep.size()) + " bytes, updated now\n"
      "arch.zip/inner.zip/deep.zip: zip archive, 2 files\n"
      "arch.zip/inner.zip/deep.zip: deepest.zip: file, " + std::to_string(deepest.size()) + " bytes, updated now\n"
      "arch.zip/inner.zip/deep.zip: memo_doc: Quill document, 31 bytes, updated now\n"
      "arch.zip/inner.zip/deep.zip/deepest.zip: zip archive, 1 file\n"
      "arch.zip/inner.zip/deep.zip/deepest.zip: too_deep.img: QL5A floppy (DD) image, 737280 bytes, updated now\n";
  const Outcome listed = run(folder, {"--list", "--deleted", "arch.zip"}, folder.name());
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(undated(listed.out),
            "arch.zip: zip archive, 6 files\n"
            "arch.zip: letter_doc: Quill document, 52 bytes, updated now\n"
            "arch.zip: disks: directory, 0 bytes, no date\n"
            "arch.zip: disk.img in disks: QL5A floppy (DD) image, 737280 bytes, updated now\n"
            "arch.zip: box.win: QXL.WIN image, 32768 bytes, updated now\n"
            "arch.zip: inner.zip: file, " + std::to_string(inner.size()) + " bytes, updated now\n"
            "arch.zip: bad.img: QL5A floppy (DD) image, 737280 bytes, updated now\n" +
                media +
                "arch.zip/bad.img: QL5A floppy (DD) \"BUILT\", 4 files\n"
                "arch.zip/bad.img: letter_doc: Quill document, 52 bytes, updated 2017-12-30 21:14:11\n"
                "arch.zip/bad.img: notes_txt: file, 5 bytes, updated 2017-12-30 21:14:11\n"
                "arch.zip/bad.img: docs: directory, 64 bytes, no date\n"
                "arch.zip/bad.img: docs_memo_doc in docs: Quill document, 31 bytes, updated 2017-12-30 21:14:11\n");
  EXPECT_EQ(listed.err, "plaintex-convert: arch.zip/box.win: warning: no deleted files are read from a QXL.WIN, which keeps no name of one\n");
  // The same media as converting walks into, by the same names.
  const Outcome converted = run(folder, {"-o", "out", "arch.zip"}, folder.name());
  EXPECT_EQ(converted.err, "plaintex-convert: arch.zip/inner.zip/deep.zip/deepest.zip: 1 file left alone, not Quill documents\n"
                           "plaintex-convert: arch.zip/bad.img: 1 file left alone, not Quill documents\n");

  const Outcome failed = run(folder, {"--list", "--deleted", "cut.zip"}, folder.name());
  EXPECT_EQ(failed.status, 1);
  std::string cutMedia = media;
  for (std::size_t at; (at = cutMedia.find("arch.zip")) != std::string::npos;) cutMedia.replace(at, 8, "cut.zip");
  EXPECT_NE(undated(failed.out).find("cut.zip: bad.img: QL5A floppy (DD) image, 737000 bytes, updated now\n" + cutMedia),
            std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("cut.zip/bad.img:"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.err, "plaintex-convert: cut.zip/box.win: warning: no deleted files are read from a QXL.WIN, which keeps no name of one\n"
                        "plaintex-convert: cut.zip/bad.img: bad.img: it unpacks to 737280 bytes where the archive says 737000 bytes\n");
}

// The media of a zip, each let go once listed and opened again for its documents (a zip in a zip
// in a zip through the two around it), convert on threads as on one job, to standard output in
// order, and one by its path.
TEST(Convert, TheMediaInAZipConvertOnThreadsAsOnOneJob) {
  TempDir folder;
  writeFile(folder.file("arch.zip"), zipOfMedia().zip);
  const std::map<std::string, std::string> expected = {
      {"arch/bad/docs/memo.txt", kMemoText}, {"arch/bad/letter.txt", kLetterText}, {"arch/box/memo.txt", kMemoText},
      {"arch/disks/disk/letter.txt", kLetterText}, {"arch/inner/deep/memo.txt", kMemoText}, {"arch/letter.txt", kLetterText}};
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const std::string out = "jobs"s + jobs;
    EXPECT_EQ(run(folder, {"-j", jobs, "-o", out, "arch.zip"}, folder.name()).status, 0);
    EXPECT_EQ(treeOf(folder.file(out)), expected);
  }
  EXPECT_EQ(run(folder, {"-c", "arch.zip"}, folder.name()).out, kLetterText + kLetterText + kMemoText + kMemoText + kLetterText + kMemoText);
  const Outcome one = run(folder, {"-c", "arch.zip/inner.zip/deep.zip/memo_doc"}, folder.name());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, kMemoText);
}

// The OpenDocument and Word files this program writes are zips, and no media: they stay files
// that are no Quill documents (left alone as an earlier conversion's under their own names), and
// no folder is made for them.
TEST(Convert, AZipPackageWeWroteIsNoMedium) {
  TempDir folder;
  writeFile(folder.file("letter_doc"), kLetter);
  for (const std::string format : {"odt", "docx"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(run(folder, {"--to", format, "letter_doc"}, folder.name()).status, 0);
    const std::string package = "letter." + format;
    const Outcome converted = run(folder, {package}, folder.name());
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err, "plaintex-convert: 1 file of an earlier conversion left alone\n");
    writeFile(folder.file(format), readFile(folder.file(package)));
    const Outcome renamed = run(folder, {format}, folder.name());
    EXPECT_EQ(renamed.status, 1);
    EXPECT_EQ(renamed.err, "plaintex-convert: " + format + " is not a Quill file\n");
    const Outcome listed = run(folder, {"--list", package}, folder.name());
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, "plaintex-convert: " + package + ": a zip archive that holds no Quill document and no QL file\n");
  }
  EXPECT_EQ(folder.entries().size(), 5u);  // the document, its two packages and their copies
}

// Entries that are encrypted, packed in a way not read here or say they unpack to gigabytes are
// said by name and the others still come out (exit status 1); names that climb out, start at the
// root or repeat stay inside the zip's folder; the archive is never written to.
TEST(Convert, HostileZipEntriesAreSaidByNameAndStayInTheFolder) {
  using zip_fixture::Entry;
  Entry secret{"secret_doc", kMemo};
  secret.encrypted = true;
  std::string zip = zip_fixture::makeZip({Entry{"good_doc", kLetter}, secret, Entry{"bomb_doc", kMemo},
                                          Entry{"imploded_doc", kMemo}, Entry{"../../up_doc", kMemo},
                                          Entry{"/abs/x_doc", kMemo}, Entry{"abs/x_doc", kLetter}});
  zip_fixture::patchEntry(zip, "bomb_doc", std::nullopt, 0xF0000000u);
  zip_fixture::patchEntry(zip, "imploded_doc", 6, std::nullopt);
  TempDir folder;
  writeFile(folder.file("arch.zip"), zip);
  const Outcome result = run(folder, {"-o", "out", "arch.zip"}, folder.name());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "plaintex-convert: arch.zip: warning: abs_x_doc: a second entry of that name, left out\n"
            "plaintex-convert: arch.zip/secret_doc: secret_doc: it is encrypted\n"
            "plaintex-convert: arch.zip/bomb_doc: bomb_doc: it unpacks to more than the 536870912 bytes read from an "
            "archive (the archive says 4026531840 bytes)\n"
            "plaintex-convert: arch.zip/imploded_doc: imploded_doc: it is packed in a way not read here\n");
  Lines written;
  for (const auto& [path, contents] : treeOf(folder.file("out"))) written.push_back(path);
  EXPECT_EQ(written, (Lines{"arch/_../_../up.txt", "arch/abs/x.txt", "arch/good.txt"}));
  EXPECT_EQ(readFile(folder.file("out/arch/abs/x.txt")), kMemoText);
  EXPECT_EQ(readFile(folder.file("arch.zip")), zip);
  EXPECT_EQ(folder.entries().size(), 2u);  // arch.zip and out
}
#endif

}  // namespace
