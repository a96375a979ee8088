// The Quill reader: documents built byte by byte, written to disk and read back through
// ConvertQuillFile; read errors through a byte source that fails; the real documents.
#include "quill_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ql_charset.h"
#include "pc_document.h"
#include "quill_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "unprivileged.h"
#endif

using namespace quill_fixture;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

namespace {

using Failure = QuillFailure;

std::string messageFor(Failure failure, const std::string& name) {
  switch (failure) {
    case Failure::None: return "";
    case Failure::CannotOpen: return "Cannot open " + name;
    case Failure::NoIdentifier: return "Cannot read header id -  " + name;
    case Failure::NotQuill: return name + " is not a Quill file";
    case Failure::ReadError: return name + " read error !";
    case Failure::HeaderReadError: return name + " header read error !";
    case Failure::FooterReadError: return name + " footer read error !";
    case Failure::OutOfMemory: return name + ": not enough memory to read the document";
  }
  return "";
}

struct ReaderCase {
  const char* name;
  std::string bytes;
  std::string header, footer;
  Lines lines;
  Failure failure = Failure::None;
};

QuillBytes document(std::string header, std::string footer, std::string body) {
  QuillBytes bytes;
  bytes.header = std::move(header);
  bytes.footer = std::move(footer);
  bytes.body = std::move(body);
  return bytes;
}

std::string withTextEnd(QuillBytes bytes, std::uint32_t textEnd) {
  bytes.textEnd = textEnd;
  return bytes.build();
}

std::string build(QuillBytes bytes) { return bytes.build(); }

// Every byte value except the three line ends, then one line end.
std::string everyByteThenLineEnd() {
  std::string body;
  for (int c = 1; c < 256; ++c)
    if (c != '\n' && c != '\r') body += static_cast<char>(c);
  return body + '\0';
}

// What that line becomes: the tab and every character of the QL's set, in UTF-8.
const std::string kTabAndCharacters =
    "\t !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_£abcdefghijklmnopqrstuvwxyz{|}~©"
    "äãåéöõøüçñæœáàâëèêïíìîóòôúùûß¢¥`ÄÃÅÉÖÕØÜÇÑÆŒαδθλµπφ¡¿€§¤«»°÷←→↑↓"
    "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ";  // Latin-1 from elsewhere

const std::string k118(118, 'h');
const std::string k119(119, 'h');

std::vector<ReaderCase> readerCases() {
  QuillBytes oddBytes = document("H", "F", "a\0"s);
  oddBytes.lead = "\xff\x01";
  oddBytes.gap = "\xff\x00\x7f\x80\x01\xfe"s;
  QuillBytes afterText = document("H", "F", "a\0"s);
  afterText.afterText = "b\0c\0"s;
  QuillBytes capitals = document("H", "F", "a\0"s);
  capitals.identifier = "VRM1QDF0";
  const QuillBytes plain = document("H", "F", "one\0two\0"s);

  return {
      // The worked example: 41 bytes, text end 41.
      {"WorkedExample",
       "xyvrm1qdf0\0\0\0\x29\0\0\0\0\0\0Memo\0\0Hello\0\ttwo\r\nend"s, "Memo", "No footer", {"Hello", "\ttwo", ""}},
      {"EmptyFileHasNoHeaderId", "", "", "", {}, Failure::NoIdentifier},
      {"NineBytesBeginningLikeTheIdentifierHaveNoHeaderId", "\0\0vrm1qdf"s, "", "", {}, Failure::NoIdentifier},
      {"IdentifierInCapitalsIsNotQuill", build(capitals), "", "", {}, Failure::NotQuill},
      {"FileEndingInsideTheTextEndOffsetIsAReadError", build(plain).substr(0, 12), "", "", {}, Failure::ReadError},
      {"FileOf14BytesIsAHeaderReadError", build(plain).substr(0, 14), "", "", {}, Failure::HeaderReadError},
      {"FileOf20BytesIsAHeaderReadError", build(plain).substr(0, 20), "", "", {}, Failure::HeaderReadError},
      {"FileEndingInsideTheHeaderIsAHeaderReadError", build(plain).substr(0, 21), "", "", {}, Failure::HeaderReadError},
      {"HeaderOf118BytesIsAccepted", build(document(k118, "F", "a\0"s)), k118, "F", {"a"}},
      {"HeaderOf119BytesIsAHeaderReadError", build(document(k119, "F", "a\0"s)), "", "", {}, Failure::HeaderReadError},
      {"FooterOf118BytesIsAccepted", build(document("H", k118, "a\0"s)), "H", k118, {"a"}},
      {"FooterOf119BytesKeepsTheHeader", build(document("H", k119, "a\0"s)), "H", "", {}, Failure::FooterReadError},
      {"FileEndingInsideTheFooterKeepsTheHeader", build(plain).substr(0, 23), "H", "", {}, Failure::FooterReadError},
      {"EmptyHeaderPutsTheFooterAtOffset21", build(document("", "Foot", "a\0"s)), "No header", "Foot", {"a"}},
      // 0xC0 and up are Latin-1, which another machine's editor left.
      {"CaptionsShowQlCharactersAndKeepControlBytes", build(document("\xe9t\x01", "\x1b\x80", "\xe9t\x01\0"s)),
       "ét\x01", "\x1bä", {"ét"}},
      {"TextEndAtTheBodyStartGivesNoLines", withTextEnd(document("H", "F", "a\0"s), 24), "H", "F", {}},
      {"TextEndBelowTheBodyStartGivesNoLines", withTextEnd(document("H", "F", "a\0"s), 5), "H", "F", {}},
      {"TextEndOf2Pow31IsNegativeAndGivesNoLines", withTextEnd(document("H", "F", "a\0"s), 0x80000000u), "H", "F", {}},
      {"TextEndOfAllOnesIsNegativeAndGivesNoLines", withTextEnd(document("H", "F", "a\0"s), 0xFFFFFFFFu), "H", "F", {}},
      {"TextEndBeyondTheFileReadsToItsEnd", withTextEnd(document("H", "F", "a\0b\0c"s), 0x7FFFFFFFu), "H", "F", {"a", "b"}},
      {"TextEndInsideTheBodyCutsIt", withTextEnd(document("H", "F", "a\0b\0c\0"s), 24 + 4), "H", "F", {"a", "b"}},
      {"PartialLastLineIsLost", build(document("H", "F", "one\0two"s)), "H", "F", {"one"}},
      {"PrintableBytesWithoutLineEndGiveNoLines", build(document("H", "F", "only text")), "H", "F", {}},
      {"ConsecutiveZerosGiveEmptyLines", build(document("H", "F", "a\0\0\0"s)), "H", "F", {"a", "", ""}},
      {"CrLfGivesALineAndAnEmptyLine", build(document("H", "F", "a\r\nb\n"s)), "H", "F", {"a", "", "b"}},
      {"OnlyTabAndCharactersStay", build(document("H", "F", everyByteThenLineEnd())), "H", "F", {kTabAndCharacters}},
      {"BytesThatAreNotExaminedMayHoldAnything", build(oddBytes), "H", "F", {"a"}},
      {"BytesAfterTheTextEndAreNeverRead", build(afterText), "H", "F", {"a"}},
  };
}

class ReaderTable : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ConvertsTheFile) {
  const ReaderCase& row = GetParam();
  TempDir folder;
  const std::string name = folder.file("case_doc");
  writeFile(name, row.bytes);

  const TQuillDocument result = ConvertQuillFile(name);
  EXPECT_EQ(result.Failure, row.failure);
  EXPECT_EQ(result.ErrorMessage, messageFor(row.failure, name));
  EXPECT_FALSE(result.SystemError) << "the data ended, nothing failed: " << result.SystemError.message();
  EXPECT_EQ(result.HeaderCaption, row.header);
  EXPECT_EQ(result.FooterCaption, row.footer);
  EXPECT_EQ(result.Lines, row.lines);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderTable, testing::ValuesIn(readerCases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// A name that cannot be opened: the reader's message, and the system's reason beside it where
// the system gave one.
struct OpenCase {
  const char* name;
  std::function<std::string(const TempDir& folder)> make;  // makes the thing, returns its name
  std::string reason;
};

class CannotOpenTable : public testing::TestWithParam<OpenCase> {};

TEST_P(CannotOpenTable, SaysCannotOpenWithTheReason) {
  TempDir folder;
  const std::string name = GetParam().make(folder);
  const TQuillDocument result = ConvertQuillFile(name);
  EXPECT_EQ(result.Failure, Failure::CannotOpen);
  EXPECT_EQ(result.ErrorMessage, "Cannot open " + name);
  EXPECT_EQ(result.SystemError ? result.SystemError.message() : "", GetParam().reason);
  EXPECT_EQ(result.HeaderCaption, "");
  EXPECT_EQ(result.FooterCaption, "");
}

INSTANTIATE_TEST_SUITE_P(
    Reader, CannotOpenTable,
    testing::Values(
        OpenCase{"MissingFile", [](const TempDir& f) { return f.file("missing_doc"); }, "No such file or directory"},
        OpenCase{"MissingFolder", [](const TempDir& f) { return f.file("gone/missing_doc"); }, "No such file or directory"},
        OpenCase{"Folder", [](const TempDir& f) { return f.name(); }, "Is a directory"}
#ifndef _WIN32
        ,
        OpenCase{"FileTakenForAFolder",
                 [](const TempDir& f) {
                   writeFile(f.file("plain_doc"), "x");
                   return f.file("plain_doc/inner_doc");
                 },
                 "Not a directory"},
        // Neither blocks; the system has no reason for them, the reader's message says it all.
        OpenCase{"FifoDoesNotBlock",
                 [](const TempDir& f) {
                   mkfifo(f.file("pipe_doc").c_str(), 0600);
                   return f.file("pipe_doc");
                 },
                 ""},
        OpenCase{"Device", [](const TempDir&) { return std::string("/dev/zero"); }, ""}
#endif
        ),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
TEST(Reader, UnreadableFileSaysPermissionDenied) {
  const unprivileged::Outcome outcome = unprivileged::run(
      [](const std::string& folder) { unprivileged::makeFile(folder + "/secret_doc", quillDocument("H", "F", "a\0"s), 0, 0600); },
      [](const std::string& folder) {
        const TQuillDocument result = ConvertQuillFile(folder + "/secret_doc");
        return result.ErrorMessage + ": " + result.SystemError.message();
      },
      "secret_doc");
  if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
  EXPECT_NE(outcome.message.find("Cannot open "), std::string::npos) << outcome.message;
  EXPECT_EQ(outcome.message.substr(outcome.message.find(": ")), ": Permission denied");
}
#endif

TEST(Reader, NonAsciiNameOpensAndAppearsInMessages) {
  TempDir folder;
  const std::string good = folder.file("Lettre d\xc3\xa9j\xc3\xa0 \xe2\x82\xac_doc");
  writeFile(good, quillDocument("En-t\x91te", "", "caf\x83\0"s));
  const TQuillDocument result = ConvertQuillFile(good);
  EXPECT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.HeaderCaption, "En-tête");
  EXPECT_EQ(result.Lines, Lines{"café"});

  const std::string bad = folder.file("\xc3\xbc" "bersicht_doc");
  writeFile(bad, "not a Quill file at all");
  EXPECT_EQ(ConvertQuillFile(bad).ErrorMessage, bad + " is not a Quill file");
}

// Hands out the bytes in pieces of at most `piece` bytes, and fails once `failAt` bytes were
// handed out (never, when it is beyond the data).
class PiecewiseSource : public ByteSource {
 public:
  PiecewiseSource(std::string bytes, std::size_t piece, std::size_t failAt = SIZE_MAX)
      : bytes_(std::move(bytes)), piece_(piece), failAt_(failAt) {}
  std::error_code error() const override { return std::make_error_code(std::errc::io_error); }
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    ++reads;
    if (position_ >= failAt_) return -1;
    const std::size_t count = std::min({size, piece_, bytes_.size() - position_, failAt_ - position_});
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t piece_, position_ = 0, failAt_;
};

TEST(Reader, ReadErrorInTheBodyIsReportedAndNoLinesAreKept) {
  const std::string bytes = quillDocument("Head", "Foot", std::string(1000, 'x') + '\0' + "more\0"s);
  PiecewiseSource source(bytes, 64, bytes.size() - 3);
  const TQuillDocument result = ConvertQuillSource(source, "broken_doc");
  EXPECT_EQ(result.Failure, Failure::ReadError);
  EXPECT_EQ(result.ErrorMessage, "broken_doc read error !");
  EXPECT_EQ(result.SystemError, std::errc::io_error);
  EXPECT_EQ(result.HeaderCaption, "Head");
  EXPECT_EQ(result.FooterCaption, "Foot");
  EXPECT_TRUE(result.Lines.empty());
}

TEST(Reader, ReadErrorInTheHeaderIsAHeaderReadError) {
  PiecewiseSource source(quillDocument("Head", "Foot", "a\0"s), 64, 22);
  const TQuillDocument result = ConvertQuillSource(source, "broken_doc");
  EXPECT_EQ(result.Failure, Failure::HeaderReadError);
  EXPECT_EQ(result.ErrorMessage, "broken_doc header read error !");
  EXPECT_EQ(result.SystemError, std::errc::io_error);
}

TEST(Reader, ReadErrorAfterTheTextEndDoesNotMatter) {
  QuillBytes bytes = document("H", "F", "a\0"s);
  bytes.afterText = std::string(100, 'z');
  PiecewiseSource source(bytes.build(), 1, bytes.bodyStart() + 2);
  const TQuillDocument result = ConvertQuillSource(source, "x_doc");
  EXPECT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.Lines, Lines{"a"});
}

TEST(Reader, PiecesOfAnySizeGiveTheSameDocument) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "line " + std::to_string(i) + (i % 7 ? "\t\x0f" : "\xe9") + '\0';
  const std::string bytes = quillDocument("Head", "Foot", body);
  PiecewiseSource whole(bytes, bytes.size());
  const TQuillDocument expected = ConvertQuillSource(whole, "x");
  ASSERT_EQ(expected.Lines.size(), 5000u);
  for (std::size_t piece : {1, 2, 3, 1000}) {
    PiecewiseSource source(bytes, piece);
    EXPECT_EQ(ConvertQuillSource(source, "x").Lines, expected.Lines) << "pieces of " << piece;
  }
}

TEST(Reader, BodyIsReadInBlocksNotByteByByte) {
  const std::size_t body = 4 << 20;
  const std::string bytes = quillDocument("H", "F", std::string(body, 'a') + '\0');
  PiecewiseSource source(bytes, bytes.size());
  ConvertQuillSource(source, "x");
  EXPECT_LT(source.reads, static_cast<int>(body / 4096));  // blocks of 4 KB at the least
}

TEST(Reader, LineLongerThanAnyBufferStaysWhole) {
  const std::string line = std::string(700000, 'q') + "end";
  PiecewiseSource source(quillDocument("H", "F", line + '\0' + "b\0"s), 100000);
  const TQuillDocument result = ConvertQuillSource(source, "x");
  ASSERT_EQ(result.Lines.size(), 2u);
  EXPECT_EQ(result.Lines[0], line);
  EXPECT_EQ(result.Lines[1], "b");
}

// --- the text after the last line end ---

// A memory source that can seek, counting the bytes read() hands out.
class SeekableSource : public PiecewiseSource {
 public:
  explicit SeekableSource(const std::string& bytes) : PiecewiseSource(bytes, bytes.size()), bytes_(bytes) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    const std::ptrdiff_t got = PiecewiseSource::read(buffer, size);
    streamed += got > 0 ? static_cast<std::size_t>(got) : 0;
    return got;
  }
  std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
    const std::size_t at = std::min(bytes_.size(), static_cast<std::size_t>(offset));
    const std::size_t count = std::min(size, bytes_.size() - at);
    std::memcpy(buffer, bytes_.data() + at, count);
    return static_cast<std::ptrdiff_t>(count);
  }
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::size_t streamed = 0;

 private:
  std::string bytes_;
};

struct TailCase {
  const char* name;
  std::string body;
  std::optional<std::uint32_t> textEndBeyond;  // bytes by which the text end lies beyond the file
  std::int64_t leftOut = 0;                    // bytes after the last line end
};

void PrintTo(const TailCase& row, std::ostream* out) { *out << row.name; }

class TailTable : public testing::TestWithParam<TailCase> {};

// The backwards search for the last line end on a file that can seek gives exactly the lines the
// forward reading of a source that cannot seek gives.
TEST_P(TailTable, FileThatCanSeekGivesTheSameLines) {
  const TailCase& row = GetParam();
  QuillBytes bytes = document("H", "F", row.body);
  if (row.textEndBeyond) bytes.textEnd = bytes.bodyStart() + static_cast<std::uint32_t>(row.body.size()) + *row.textEndBeyond;
  TempDir folder;
  const std::string name = folder.file("x_doc");
  writeFile(name, bytes.build());
  PiecewiseSource stream(bytes.build(), 4096);
  const TQuillDocument expected = ConvertQuillSource(stream, "x");
  const TQuillDocument result = ConvertQuillFile(name);
  EXPECT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.Lines, expected.Lines);
  // Both count what they leave out, and both see a text end beyond the data.
  EXPECT_EQ(expected.LeftOut, row.leftOut);
  EXPECT_EQ(result.LeftOut, row.leftOut);
  EXPECT_EQ(expected.cutShort(), row.textEndBeyond.has_value());
  EXPECT_EQ(result.cutShort(), row.textEndBeyond.has_value());
  EXPECT_EQ(result.DataEnd, expected.DataEnd);
}

const std::size_t kBlock = 32 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Reader, TailTable,
    testing::Values(TailCase{"NoLineEndAtAll", std::string(100000, 't'), {}, 100000},
                    TailCase{"LineEndIsTheLastByte", "a\0b\r"s, {}},
                    TailCase{"LineEndIsTheFirstByte", '\n' + std::string(3 * kBlock, 't'), {}, 3 * kBlock},
                    TailCase{"TailOfExactlyOneBlock", "ab\0"s + std::string(kBlock, 't'), {}, kBlock},
                    TailCase{"LineEndJustBeforeABlockFromTheEnd", "ab" + std::string(kBlock - 1, 'x') + '\0' + std::string(kBlock, 't'), {}, kBlock},
                    TailCase{"TailOfQlCharactersOverSeveralBlocks", "one\0two\0"s + std::string(100000, '\x81'), {}, 100000},
                    TailCase{"TextEndBeyondTheFile", "one\0tail"s, 1000, 4},
                    TailCase{"EmptyBody", "", {}}),
    [](const testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

// A file that shrinks while it is read: its size says the text is there, its reads end early.
class ShrinkingSource : public SeekableSource {
 public:
  ShrinkingSource(const std::string& bytes, std::size_t shrinksTo) : SeekableSource(bytes), shrinksTo_(shrinksTo) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (position_ >= shrinksTo_) return 0;
    const std::ptrdiff_t got = SeekableSource::read(buffer, std::min(size, shrinksTo_ - position_));
    position_ += static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0));
    return got;
  }

 private:
  std::size_t shrinksTo_, position_ = 0;
};

// A document whose data ends before its text end keeps the lines it has and says how far it went.
TEST(Reader, DocumentCutShortKeepsItsLinesAndSaysHowFarItWent) {
  const std::string whole = quillDocument("H", "F", "one\0two\0three\0"s);  // 38 bytes
  const std::string cut = whole.substr(0, 33);                                   // "one\0two\0t"
  PiecewiseSource stream(cut, 5);
  SeekableSource file(cut);
  ShrinkingSource shrinking(whole, 33);
  for (ByteSource* source : std::initializer_list<ByteSource*>{&stream, &file, &shrinking}) {
    const TQuillDocument result = ConvertQuillSource(*source, "cut_doc");
    EXPECT_EQ(result.ErrorMessage, "");
    EXPECT_EQ(result.Lines, (Lines{"one", "two"}));
    EXPECT_TRUE(result.cutShort());
    EXPECT_EQ(result.DataEnd, 33);
    EXPECT_EQ(result.TextEnd, 38);
    EXPECT_EQ(result.LeftOut, 1);
  }
  EXPECT_EQ(cutShortText(3000, 41226), "the document ends before its text does (3,000 of 41,226 bytes)");
  EXPECT_EQ(leftOutText(1), "1 byte after the last line end is not in the text");
  EXPECT_EQ(leftOutText(1234567), "1,234,567 bytes after the last line end are not in the text");
  SeekableSource complete(whole);
  EXPECT_FALSE(ConvertQuillSource(complete, "x").cutShort());
}

// A file too short for the identifier keeps Quill's message; the reason tells an empty file from
// a short one, for the converter to add.
TEST(Reader, FileWithoutAnIdentifierSaysWhetherItIsEmptyOrShort) {
  const struct {
    std::string bytes;
    const char* reason;
  } rows[] = {{"", "the file is empty"}, {"\0\x14vrm1q"s, "the file is too short to be a Quill document"}};
  for (const auto& row : rows) {
    PiecewiseSource source(row.bytes, 64);
    const TQuillDocument result = ConvertQuillSource(source, "short_doc");
    EXPECT_EQ(result.ErrorMessage, "Cannot read header id -  short_doc");
    ASSERT_NE(result.FailureReason, nullptr);
    EXPECT_STREQ(result.FailureReason, row.reason);
  }
}

TEST(Reader, TextAfterTheLastLineEndIsNotReadWhereTheSourceCanSeek) {
  const std::string tail(8 << 20, 't');
  SeekableSource source(quillDocument("H", "F", "first\0last\0"s + tail));
  const TQuillDocument result = ConvertQuillSource(source, "x");
  EXPECT_EQ(result.Lines, (Lines{"first", "last"}));
  EXPECT_LT(source.streamed, std::size_t{1} << 20);
}

TEST(Reader, StreamsTheLinesInOrderAfterThePreamble) {
  PiecewiseSource source(quillDocument("H", "", "one\0two\0three"s), 4096);
  QuillReader reader(source, "x");
  ASSERT_TRUE(reader.preambleRead());
  EXPECT_EQ(reader.document().HeaderCaption, "H");
  EXPECT_EQ(reader.document().FooterCaption, "No footer");
  Lines lines;
  EXPECT_TRUE(reader.readBody([&lines](std::string_view line) { lines.emplace_back(line); }));
  EXPECT_EQ(lines, (Lines{"one", "two"}));
  EXPECT_TRUE(reader.document().Lines.empty());
}

// --- the body scans ---

// The body's text by the rules themselves, one byte at a time: line ends (0, 10, 13) end the
// line, tab stays, every other byte is its QL character or nothing; what follows the last line
// end is dropped.
std::string textByTheRules(std::string_view body, std::string_view lineEnd) {
  std::string text, line;
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte == '\n' || byte == '\r') {
      text += line;
      text += lineEnd;
      line.clear();
    } else if (byte == '\t') {
      line += c;
    } else {
      line += qlCharacterUtf8(byte);
    }
  }
  return text;
}

struct BodyCase {
  std::string name;
  std::string body;
};

// Bodies that reach every path of the vector scan: each byte value before, on and after the
// edges of its groups and words; runs of each kind of byte; special bytes close together and far
// apart; lines over the reader's block ends; random bytes of every density.
std::vector<BodyCase> bodyCases() {
  std::vector<BodyCase> cases;
  for (int byte = 0; byte < 256; ++byte) {
    std::string body;
    for (std::size_t at = 0; at < 140; ++at) {
      std::string piece(at, 'p');
      piece += static_cast<char>(byte);
      body += piece + std::string(140 - at, 'q') + '\0';
    }
    cases.push_back({"byte " + std::to_string(byte) + " at every place", body});
    cases.push_back({"a run of byte " + std::to_string(byte), std::string(300, static_cast<char>(byte)) + "x\0"s});
  }
  cases.push_back({"empty lines only", std::string(100000, '\0')});
  cases.push_back({"control codes only", std::string(100000, '\x0f') + '\0'});
  cases.push_back({"QL characters only", std::string(100000, '\x83') + '\0'});
  cases.push_back({"key codes only", std::string(100000, '\xc5') + '\0'});
  std::string high;
  for (int i = 0; i < 100000; ++i) high += static_cast<char>(0x80 + (i * 37) % 128);
  cases.push_back({"QL characters and key codes mixed", high + '\0'});
  cases.push_back({"no line end", std::string(5000, 'a')});
  for (const std::size_t size : {std::size_t{32 * 1024 - 1}, std::size_t{32 * 1024}, std::size_t{32 * 1024 + 1}}) {
    cases.push_back({"one line of " + std::to_string(size) + " bytes and more", std::string(size, 'w') + '\0' + "next\0"s});
    cases.push_back({"line end at " + std::to_string(size), std::string(size - 1, '\x87') + '\0' + "z\0"s});
  }
  std::mt19937 random(12);
  for (const int density : {1, 3, 10, 40, 100}) {
    std::string body;
    for (int i = 0; i < 400000; ++i) {
      const bool special = static_cast<int>(random() % 100) < density;
      body += special ? static_cast<char>(random() % 256) : static_cast<char>(' ' + random() % 95);
    }
    cases.push_back({"random, " + std::to_string(density) + "% any byte", body});
  }
  return cases;
}

TEST(BodyScan, VectorAndPortableScansGiveTheTextOfTheRules) {
  for (const BodyCase& c : bodyCases()) {
    SCOPED_TRACE(c.name);
    const std::string expected = textByTheRules(c.body, "\r\n");
    ASSERT_EQ(ConvertQuillBodyForTesting(c.body, "\r\n"), expected);
    ASSERT_EQ(ConvertQuillBodyForTesting(c.body, "\r\n", BodyScanPath::Portable), expected);
    ASSERT_EQ(ConvertQuillBodyForTesting(c.body, "\n"), textByTheRules(c.body, "\n"));
  }
}

// Every path of the body scan, forced in turn through the body loop, each a test of its own: the
// processor running the tests decides which path the reader takes, so each is held against the
// rules here, as text and line by line, and against the portable path for a PC document; one
// this processor lacks is skipped by its name, for the log to tell which paths were proven.
class EveryBodyScan : public testing::TestWithParam<BodyScanPath> {
 protected:
  void SetUp() override {
    if (!bodyScanPathRuns(GetParam())) GTEST_SKIP() << "this processor has no " << bodyScanPathName(GetParam());
  }
};

TEST_P(EveryBodyScan, GivesTheTextAndTheLinesOfTheRules) {
  const BodyScanPath scan = GetParam();
  for (const BodyCase& c : bodyCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ConvertQuillBodyForTesting(c.body, "\r\n", scan), textByTheRules(c.body, "\r\n"));
    ASSERT_EQ(ConvertQuillBodyForTesting(c.body, "\n", scan), textByTheRules(c.body, "\n"));
    ASSERT_EQ(ConvertQuillBodyLinesForTesting(c.body, scan), textByTheRules(c.body, "\n"));
    ASSERT_EQ(ConvertQuillBodyForTesting(c.body, "\r\n", scan, QuillMachine::PC),
              ConvertQuillBodyForTesting(c.body, "\r\n", BodyScanPath::Portable, QuillMachine::PC));
  }
}

// Each length in a buffer of exactly its size, which AddressSanitizer guards.
TEST_P(EveryBodyScan, ReadsShortBodiesWithinTheirBytes) {
  for (std::size_t size = 0; size <= 200; ++size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = i % 7 == 3 ? '\0' : static_cast<char>(0x7A + i % 26);
    const std::string_view body(bytes.data(), bytes.size());
    ASSERT_EQ(ConvertQuillBodyForTesting(body, "\r\n", GetParam()), textByTheRules(body, "\r\n")) << size;
    ASSERT_EQ(ConvertQuillBodyLinesForTesting(body, GetParam()), textByTheRules(body, "\n")) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Reader, EveryBodyScan, testing::ValuesIn(kBodyScanPaths), [](const auto& info) {
  std::string name;
  for (const char c : std::string(bodyScanPathName(info.param))) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// The document window's lines come through the fastest scan too: each body's lines, read from a
// document of it line by line, are the lines of the rules.
TEST(BodyScan, LinesOfEveryBodyAreTheLinesOfTheRules) {
  for (const BodyCase& c : bodyCases()) {
    SCOPED_TRACE(c.name);
    PiecewiseSource source(quillDocument("H", "F", c.body), 100000);
    QuillReader reader(source, "x");
    std::string lines;
    ASSERT_TRUE(reader.readBody([&lines](std::string_view line) { (lines += line) += '\n'; }));
    ASSERT_EQ(lines, textByTheRules(c.body, "\n"));
  }
}

// A body shorter than the vector scan's step is read within its bytes: each length in a buffer of
// exactly its size, which AddressSanitizer guards, gives the text of the rules by both scans.
TEST(BodyScan, ShortBodiesAreReadWithinTheirBytes) {
  for (std::size_t size = 0; size <= 200; ++size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = i % 7 == 3 ? '\0' : static_cast<char>('a' + i % 26);
    const std::string_view body(bytes.data(), bytes.size());
    const std::string expected = textByTheRules(std::string(body), "\r\n");
    ASSERT_EQ(ConvertQuillBodyForTesting(body, "\r\n"), expected) << size;
    ASSERT_EQ(ConvertQuillBodyForTesting(body, "\r\n", BodyScanPath::Portable), expected) << size;
  }
}

// A file read as text hands over whole lines, many at a time, the same as its lines joined; the
// same through a source that gives a few bytes at a time.
TEST(BodyScan, TextOfAFileComesInWholeLines) {
  TempDir dir;
  std::string body;
  for (int i = 0; i < 30000; ++i) body += "line " + std::to_string(i) + (i % 5 ? "\t\x0f" : "\x83\x60") + (i % 9 ? '\0' : '\r');
  body += "unended";
  const std::string bytes = quillDocument("H", "F", body);
  writeFile(dir.file("lines_doc"), bytes);
  const std::string expected = textByTheRules(body, "\r\n");
  PiecewiseSource pieces(bytes, 777);
  QuillReader fromFile(dir.file("lines_doc"));
  QuillReader fromPieces(pieces, "x");
  for (QuillReader* reader : {&fromFile, &fromPieces}) {
    std::string text;
    int handOvers = 0;
    ASSERT_TRUE(reader->readBodyText("\r\n", [&](std::string_view lines) {
      EXPECT_TRUE(lines.ends_with("\r\n"));
      text += lines;
      ++handOvers;
    }));
    EXPECT_EQ(text, expected);
    EXPECT_GT(handOvers, 1);
    EXPECT_LT(handOvers, 30000 / 10);
  }
}

// --- a large body on several threads ---

// What readBodyText made of a source: the text, whether each hand-over ended with a line end, and
// the figures of the document.
struct TextRead {
  bool read = false;
  std::string text;
  bool wholeLines = true;
  std::int64_t dataEnd = 0, textEnd = 0, leftOut = 0;
  std::string message, reason;
  std::error_code systemError;
  bool operator==(const TextRead&) const = default;
};

void PrintTo(const TextRead& read, std::ostream* out) {
  *out << "read " << read.read << ", " << read.text.size() << " bytes of text, whole lines " << read.wholeLines
       << ", data end " << read.dataEnd << ", text end " << read.textEnd << ", left out " << read.leftOut << ", '"
       << read.message << "', '" << read.reason << "'";
}

TextRead readText(ByteSource& source, unsigned threads, std::size_t chunk = QuillReader::kBodyChunk) {
  QuillReader reader(source, "x_doc");
  reader.readOnThreads(threads, chunk);
  TextRead result;
  result.read = reader.readBodyText("\r\n", [&](std::string_view lines) {
    result.wholeLines = result.wholeLines && lines.ends_with("\r\n");
    result.text += lines;
  });
  const TQuillDocument& document = reader.document();
  result.dataEnd = document.DataEnd;
  result.textEnd = document.TextEnd;
  result.leftOut = document.LeftOut;
  result.message = document.ErrorMessage;
  result.reason = failureReason(document);
  result.systemError = document.SystemError;
  return result;
}

// A file in memory that can be read at any offset from several threads at once. It notes the
// threads that read it, and it can shrink or fail for the reader's threads alone (the calling
// thread reads the preamble and looks for the last line end first).
class ThreadedSource : public ByteSource {
 public:
  explicit ThreadedSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t shrinksTo = SIZE_MAX;  // where the data ends for the reader's threads
  std::size_t failsFrom = SIZE_MAX;  // the reader's threads' reads that reach beyond this fail

  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    const std::ptrdiff_t got = readAt(static_cast<std::int64_t>(position_), buffer, size);
    position_ += got > 0 ? static_cast<std::size_t>(got) : 0;
    return got;
  }
  std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
    const bool reader = std::this_thread::get_id() != owner_;
    const std::size_t at = static_cast<std::size_t>(offset);
    if (reader && at + size > failsFrom) {
      errno = EIO;
      return -1;
    }
    const std::size_t end = reader ? std::min(bytes_.size(), shrinksTo) : bytes_.size();
    const std::size_t count = at < end ? std::min(size, end - at) : 0;
    std::memcpy(buffer, bytes_.data() + std::min(at, bytes_.size()), count);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      readers_.insert(std::this_thread::get_id());
      if (reader) readByThreads_ += count;
    }
    return static_cast<std::ptrdiff_t>(count);
  }
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  bool readsAtFromThreads() const override { return true; }
  std::size_t readers() const { return readers_.size(); }
  // The bytes the threads but the calling one read.
  std::size_t readByThreads() const { return readByThreads_; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::set<std::thread::id> readers_;
  std::size_t readByThreads_ = 0;
};

// Lines of every kind and length: QL characters, dropped codes, every line end, empty lines, and
// now and then a line longer than several chunks of the smaller sizes below.
std::string mixedBody(int lines) {
  std::mt19937 random(20);
  std::string body;
  for (int i = 0; i < lines; ++i) {
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) body += std::string(random() % 3000, 'w');
    if (kind == 1) body += "\x81\x83\xa9\xe9";
    if (kind > 1) body += "line " + std::to_string(i) + (i % 3 ? "\t\x0f" : "\x60\x7f");
    body += "\0\n\r"[random() % 3];
  }
  return body;
}

struct ThreadCase {
  std::string name;
  std::string bytes;
};

void PrintTo(const ThreadCase& row, std::ostream* out) { *out << row.name; }

class ThreadTable : public testing::TestWithParam<ThreadCase> {};

// Chunks of any size, on any number of threads, give the text one thread gives, in whole lines,
// with the same figures: the line that runs over a chunk's end, the tail left out, a text end
// beyond the data.
TEST_P(ThreadTable, GiveTheTextOfOneThread) {
  const std::string& bytes = GetParam().bytes;
  ThreadedSource alone(bytes);
  const TextRead expected = readText(alone, 1);
  ASSERT_TRUE(expected.read);
  const struct {
    unsigned threads;
    std::size_t chunk;
  } runs[] = {{3, 7}, {2, 64}, {8, 1000}, {3, 4096}};
  for (const auto& run : runs) {
    ThreadedSource source(bytes);
    EXPECT_EQ(readText(source, run.threads, run.chunk), expected) << run.threads << " threads, chunks of " << run.chunk;
  }
}

std::vector<ThreadCase> threadCases() {
  std::vector<ThreadCase> rows = {
      {"MixedLines", quillDocument("H", "F", mixedBody(400))},
      {"EmptyLines", quillDocument("H", "F", std::string(20000, '\0'))},
      {"OneLineEndAtTheEnd", quillDocument("H", "F", std::string(30000, '\x81') + '\0')},
      {"TailAfterTheLastLineEnd", quillDocument("H", "F", mixedBody(200) + std::string(9000, 't'))},
      {"TextEndBeyondTheFile", withTextEnd(document("H", "F", mixedBody(200) + "tail"), 0x7FFFFFF0u)},
  };
  for (const char* name : {"libC68.doc", "amuse.doc", "DEMOS2.DOC", "typefaces.doc"})
    if (const std::optional<std::string> file = corpusFile(name)) {
      rows.push_back({name, readFile(*file)});
      rows.push_back({"PcFormOf" + std::string(name), pc_document::pcFormOf(readFile(*file))});
    }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Reader, ThreadTable, testing::ValuesIn(threadCases()), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

// Every byte of the body up to its last line end is read once, by threads other than the calling
// one, and by no more of them than were asked for, however the system runs them (one of them may
// take every chunk); the calling thread read the preamble and looked for the last line end.
TEST(ReaderOnThreads, ReadsOnThreadsOfItsOwn) {
  const std::string body = mixedBody(400);
  const std::string bytes = quillDocument("H", "F", body);
  const std::size_t upToLastLineEnd = body.find_last_of("\0\n\r"s) + 1;
  for (const unsigned threads : {2u, 4u, 8u}) {
    ThreadedSource source(bytes);
    ASSERT_TRUE(readText(source, threads, 1024).read);
    EXPECT_EQ(source.readByThreads(), upToLastLineEnd) << threads << " threads";
    EXPECT_GE(source.readers(), 2u) << threads << " threads";
    EXPECT_LE(source.readers(), 1u + threads) << threads << " threads";
  }
}

TEST(ReaderOnThreads, BodyShorterThanFourChunksStaysOnTheCallingThread) {
  ThreadedSource source(quillDocument("H", "F", mixedBody(300)));
  ASSERT_TRUE(readText(source, 4).read);
  EXPECT_EQ(source.readers(), 1u);
}

// A file that shrinks while its chunks are read: its lines up to where it ends now, and the
// figures of a document cut short there.
TEST(ReaderOnThreads, FileThatShrinksWhileReadIsCutShort) {
  const std::string bytes = quillDocument("H", "F", mixedBody(400));
  const std::size_t shrinksTo = bytes.size() / 2 + 5;
  ThreadedSource cut(bytes.substr(0, shrinksTo)), shrinking(bytes);
  shrinking.shrinksTo = shrinksTo;
  const TextRead expected = readText(cut, 1);
  EXPECT_TRUE(expected.read);
  EXPECT_EQ(expected.dataEnd, static_cast<std::int64_t>(shrinksTo));
  EXPECT_LT(expected.dataEnd, expected.textEnd);
  EXPECT_EQ(readText(shrinking, 3, 1000), expected);
}

// A document on disk that becomes other bytes the moment the reader has first read at an offset
// (looked for the last line end): a file still being copied in, or cut while it is read.
class ChangingFile : public ByteSource {
 public:
  ChangingFile(std::string name, std::string later) : name_(std::move(name)), later_(std::move(later)) {
    std::error_code error;
    file_ = OpenQuillFile(name_, error);
  }
  bool opened() const { return file_ != nullptr; }
  std::ptrdiff_t read(char* buffer, std::size_t size) override { return file_->read(buffer, size); }
  std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
    const std::ptrdiff_t got = file_->readAt(offset, buffer, size);
    // Rewritten in place, so that the open file sees it.
    if (!changed_.exchange(true)) writeFile(name_, later_);
    return got;
  }
  std::int64_t size() override { return file_->size(); }
  bool readsAtFromThreads() const override { return file_->readsAtFromThreads(); }

 private:
  std::string name_, later_;
  std::unique_ptr<ByteSource> file_;
  std::atomic<bool> changed_{false};
};

// The file's size before and after the change: so many bytes of the document, all of its text, or
// its text and the tables after it.
constexpr std::size_t kText = SIZE_MAX, kWithTables = SIZE_MAX - 1;

struct ChangeCase {
  const char* name;
  std::size_t before, after;
  bool changedText;  // whether the text the file holds changed
};

void PrintTo(const ChangeCase& row, std::ostream* out) { *out << row.name; }

class ChangeTable : public testing::TestWithParam<ChangeCase> {};

// A file whose text grows or shrinks while it is read fails with its reason, on one thread and
// on several: never its text as far as it reached at first passed for the whole. One that
// changes after its text end, or does not change, gives the text and figures it has.
TEST_P(ChangeTable, FileChangedWhileReadFailsWithItsReason) {
  const ChangeCase& row = GetParam();
  QuillBytes document = ::document("H", "F", mixedBody(400));
  const std::size_t textEnd = document.build().size();
  document.afterText = std::string(3000, '\xAA');
  const std::string whole = document.build();
  const auto bytes = [&](std::size_t size) {
    return whole.substr(0, size == kText ? textEnd : std::min(size, whole.size()));
  };
  const std::string before = bytes(row.before), after = bytes(row.after);
  TempDir folder;
  const std::string name = folder.file("x_doc");
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    writeFile(name, before);
    ChangingFile file(name, after);
    ASSERT_TRUE(file.opened());
    const TextRead result = readText(file, threads, 1000);
    if (row.changedText) {
      EXPECT_FALSE(result.read);
      EXPECT_EQ(result.message, "x_doc read error !");
      EXPECT_EQ(result.reason, "the file changed while it was read");
    } else {
      // What the file held all along, read from a file that does not change.
      ThreadedSource unchanged(before.size() < after.size() ? before : after);
      EXPECT_EQ(result, readText(unchanged, 1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ChangeTable,
    testing::Values(ChangeCase{"GrowsWithinItsText", 20000, kWithTables, true},
                    ChangeCase{"GrowsFromItsFirstLineToItsTextEnd", 60, kText, true},
                    ChangeCase{"GrowsWithinItsTextButNotToItsEnd", 20000, 40000, true},
                    ChangeCase{"ShrinksWithinItsText", kWithTables, 20000, true},
                    ChangeCase{"GrowsAfterItsTextEnd", kText, kWithTables, false},
                    ChangeCase{"CutShortAndUnchanged", 20000, 20000, false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(ReaderOnThreads, ReadErrorInAChunkFailsTheBody) {
  const std::string bytes = quillDocument("H", "F", mixedBody(400));
  ThreadedSource source(bytes);
  source.failsFrom = bytes.size() / 3;
  const TextRead result = readText(source, 3, 1000);
  EXPECT_FALSE(result.read);
  EXPECT_EQ(result.message, "x_doc read error !");
  EXPECT_EQ(result.systemError, std::errc::io_error);
}

// A sink that throws (a text file that cannot be written) ends the reading: the exception comes
// out of readBodyText once every thread has stopped.
TEST(ReaderOnThreads, SinkThatThrowsStopsTheThreads) {
  ThreadedSource source(quillDocument("H", "F", mixedBody(400)));
  QuillReader reader(source, "x_doc");
  reader.readOnThreads(4, 512);
  int calls = 0;
  EXPECT_THROW(reader.readBodyText("\r\n",
                                   [&](std::string_view) {
                                     if (++calls == 3) throw std::runtime_error("disk full");
                                   }),
               std::runtime_error);
}

// --- the real documents ---

struct CorpusCase {
  const char* file;
  std::string header, footer;
  std::size_t lineCount;
  std::vector<std::pair<std::size_t, std::string>> someLines;  // line index, text
};

class CorpusTable : public testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTable, ReadsTheRealDocument) {
  const CorpusCase& row = GetParam();
  const std::optional<std::string> file = corpusFile(row.file);
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const TQuillDocument result = ConvertQuillFile(*file);
  EXPECT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.HeaderCaption, row.header);
  EXPECT_EQ(result.FooterCaption, row.footer);
  ASSERT_EQ(result.Lines.size(), row.lineCount);
  for (const auto& [index, text] : row.someLines) EXPECT_EQ(result.Lines[index], text) << "line " << index;
}

// A French review written on a QL: its accented letters are the QL's own codes.
TEST(Reader, AmuseShowsItsAccentedLettersAsTheQlDoes) {
  const std::optional<std::string> file = corpusFile("amuse.doc");
  if (!file) GTEST_SKIP() << "the corpus of real Quill documents is missing: " << PLAINTEX_CORPUS;
  const TQuillDocument result = ConvertQuillFile(*file);
  ASSERT_GT(result.Lines.size(), 7u);
  const std::pair<std::size_t, std::string> beginnings[] = {
      {4, "La notoriété de Gérard LAUZIER n'est plus à établir. Ses \"Tranches de vie\" notamment lui ont "
          "assuré une reconnaissance évidente dans les milieux du huitième art."},
      {7, "Disons d'emblée que personne n'est sorti déçu."},
  };
  for (const auto& [index, text] : beginnings)
    EXPECT_EQ(result.Lines[index].substr(0, text.size()), text) << "line " << index;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, CorpusTable,
    testing::Values(
        CorpusCase{"amuse.doc", "No header", "page nnn", 21,
                   {{0, "\t\t\t\tL'Amuse-Gueule"}, {1, ""}, {2, "\t\t\tExtrait du rapport du jury"},
                    {5, "faisait déjà saliver plus d'un membre du jury.."},
                    {17, "éèçàµ£ù%€"}}},
        // Its body is full of style toggles, which leave no trace.
        CorpusCase{"typefaces.doc", "No header", "page nnn", 4,
                   {{0, "Normal\tHigh normal\tlow normal"}, {1, "Bold \thigh bold\t\tlow bold"},
                    {3, "Bold\t\thigh bold\t\tlow bold"}}},
        CorpusCase{"DEMOS2.DOC", "No header", "page nnn", 147,
                   {{0, "DJTOOLKIT V1.15 DEMOS2"}, {2, "by Dilwyn Jones, June 1994"}}},
        CorpusCase{"libC68.doc", "C68 COMPILATION SYSTEM              C68 specific library routines",
                   "LIBC68_DOC            LAST CHANGED:  16May98            Page: nnn", 736,
                   {{0, "INTRODUCTION"},
                    {735, "16 May 98\t\tAdded descriptions for the _CacheFlush() and _ProcessorType() routines."}}}),
    [](const testing::TestParamInfo<CorpusCase>& info) {
      std::string name;
      for (const char c : std::string(info.param.file)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
