// The body loop's kernel on every path this processor runs: each gives the text the byte rules
// give (a byte's text, up to the first line end, or every line end as the line end asked for)
// and the same as the others, for bodies that
// trip vector code: every byte value, lengths around each vector's width, bodies shorter than
// one vector, line ends at the edges of a step, steps of each kind the vector path tells apart
// next to steps of every other kind. The bodies lie against a page that may not be
// read, and the text against one that may not be written, so that a read past the bytes given
// or a store past the room asked for stops the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ql_charset.h"
#include "quill_body_scan.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Memory of `size` usable bytes whose end touches a page that may be neither read nor written.
class FencedBuffer {
 public:
  explicit FencedBuffer(std::size_t size) {
    page_ = pageSize();
    const std::size_t pages = (size + page_ - 1) / page_ + 1;
    length_ = pages * page_;
#ifdef _WIN32
    base_ = static_cast<char*>(VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base_ + length_ - page_, page_, PAGE_NOACCESS, &old);
#else
    base_ = static_cast<char*>(mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + length_ - page_, page_, PROT_NONE);
#endif
    data_ = base_ + length_ - page_ - size;
  }
  ~FencedBuffer() {
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, length_);
#endif
  }
  FencedBuffer(const FencedBuffer&) = delete;
  FencedBuffer& operator=(const FencedBuffer&) = delete;
  char* data() { return data_; }

 private:
  static std::size_t pageSize() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
  }
  std::size_t page_ = 0, length_ = 0;
  char* base_ = nullptr;
  char* data_ = nullptr;
};

bool endsLine(unsigned char byte) { return byte == 0 || byte == '\n' || byte == '\r'; }

struct Charset {
  const char* name;
  std::array<std::string, 256> texts;
  std::array<std::string_view, 256> views() const {
    std::array<std::string_view, 256> result;
    for (std::size_t i = 0; i < 256; ++i) result[i] = texts[i];
    return result;
  }
};

// The QL's characters as the plain text shows them: tab and ASCII as they are, the control codes
// dropped, the rest decoded.
Charset qlCharset() {
  Charset charset{"QL", {}};
  for (unsigned byte = 0; byte < 256; ++byte)
    charset.texts[byte] = byte == '\t' ? "\t" : std::string(qlCharacterUtf8(static_cast<unsigned char>(byte)));
  return charset;
}

// Every byte three bytes long, each text of its own, for the longest text a step can make.
Charset threeByteCharset() {
  Charset charset{"three bytes", {}};
  for (unsigned byte = 0; byte < 256; ++byte)
    charset.texts[byte] = {'\xE2', static_cast<char>(0x80 + byte / 64), static_cast<char>(0x80 + byte % 64)};
  return charset;
}

// Lengths of 0 to 3 in turn, with bytes that are dropped between.
Charset mixedCharset() {
  Charset charset{"mixed", {}};
  for (unsigned byte = 0; byte < 256; ++byte) {
    switch (byte % 4) {
      case 0: break;
      case 1: charset.texts[byte] = std::string(1, static_cast<char>(byte | 1)); break;
      case 2: charset.texts[byte] = {'\xC3', static_cast<char>(0x80 + byte % 64)}; break;
      default: charset.texts[byte] = {'\xE2', '\x86', static_cast<char>(0x80 + byte % 64)}; break;
    }
  }
  return charset;
}

// What the byte rules give: each byte's text, up to the first line end.
std::pair<std::size_t, std::string> byTheRules(const Charset& charset, std::string_view body) {
  std::string text;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (endsLine(byte)) return {i, text};
    text += charset.texts[byte];
  }
  return {body.size(), text};
}

// The bodies, each made from a seed of bytes.
std::vector<std::pair<std::string, std::string>> trickyBodies() {
  std::vector<std::pair<std::string, std::string>> bodies;
  std::string everyByte;
  for (unsigned byte = 1; byte < 256; ++byte)
    if (!endsLine(static_cast<unsigned char>(byte))) everyByte += static_cast<char>(byte);
  bodies.emplace_back("every byte but the line ends", everyByte);
  bodies.emplace_back("every byte backwards", std::string(everyByte.rbegin(), everyByte.rend()));
  std::string all;
  for (unsigned byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  bodies.emplace_back("every byte, a line end first", all);
  for (unsigned byte = 0; byte < 256; ++byte) bodies.emplace_back("byte " + std::to_string(byte), std::string(1, static_cast<char>(byte)));
  // Lengths around each width, of characters beyond ASCII (the dense case) and of ASCII.
  std::uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1103515245u + 12345u, static_cast<unsigned char>(state >> 16); };
  for (std::size_t length = 0; length <= 200; ++length) {
    std::string high, any, ascii;
    for (std::size_t i = 0; i < length; ++i) {
      high += static_cast<char>(0x80 | next());
      unsigned char byte = next();
      any += static_cast<char>(endsLine(byte) ? 'x' : byte);
      ascii += static_cast<char>('a' + i % 26);
    }
    bodies.emplace_back("high bytes of length " + std::to_string(length), high);
    bodies.emplace_back("any bytes of length " + std::to_string(length), any);
    bodies.emplace_back("ASCII of length " + std::to_string(length), ascii);
  }
  // A line end at each place in and around a step of 64, and of 8.
  for (std::size_t at : {0, 1, 7, 8, 9, 15, 16, 31, 32, 62, 63, 64, 65, 127, 128, 190})
    for (const char end : {'\0', '\n', '\r'})
      for (const char around : {'\xA7', 'q'}) {
        std::string body(200, around);
        body[at] = end;
        bodies.emplace_back("line end " + std::to_string(int{end}) + " at " + std::to_string(at) + " in " + around, body);
      }
  // Steps of one kind after steps of another, from every kind of step to every other, each
  // after a few bytes that move the steps' edges: the vector path takes each kind its own way.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"ASCII", "The quick brown fox jumps over the lazy dog. "},
      {"ASCII and dropped codes", "bold\x0F face\x10 and\x1E more "},
      {"ASCII and line ends", "a line\r\nanother\0"},
      {"line ends", std::string("\0\r\n", 3)},
      {"characters beyond ASCII", "\x80\x83\x87\x8D\x9C\xA0\xC5"},
      {"characters of three bytes", "\xB5\xBC\xBD\xBE\xBF"},
  };
  const auto run = [](const std::string& unit, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += unit;
    return bytes.substr(0, size);
  };
  for (const auto& [first, firstUnit] : kinds)
    for (const auto& [second, secondUnit] : kinds)
      for (const std::size_t shift : {0, 1, 37})
        bodies.emplace_back(std::to_string(shift) + " bytes, then 64 of " + first + ", 64 of " + second + ", 30 of " +
                                first,
                            std::string(shift, 'x') + run(firstUnit, 64) + run(secondUnit, 64) + run(firstUnit, 30));
  bodies.emplace_back("dropped codes only", std::string(150, '\x1B'));
  bodies.emplace_back("ASCII", std::string(150, 'q'));
  return bodies;
}

TEST(BodyScan, ThePortablePathIsAlwaysThereAndTheFastestIsChosen) {
  const std::vector<BodyScanPath>& paths = supportedBodyScanPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), BodyScanPath::Portable);
  EXPECT_EQ(fastestBodyScanPath(), paths.back());
  EXPECT_TRUE(bodyScanPathRuns(chosenBodyScanPath()));
  for (const BodyScanPath path : paths) std::printf("body scan path: %s\n", bodyScanPathName(path));
}

// Every path there is, each a test of its own: the processor running the tests decides which
// path the program takes, so each is held against the byte rules here, and one this processor
// lacks is skipped by its name, for the log to tell which paths were proven.
class EveryPath : public testing::TestWithParam<BodyScanPath> {
 protected:
  void SetUp() override {
    const std::vector<BodyScanPath>& paths = supportedBodyScanPaths();
    if (std::find(paths.begin(), paths.end(), GetParam()) == paths.end())
      GTEST_SKIP() << "this processor has no " << bodyScanPathName(GetParam());
  }
};

TEST_P(EveryPath, GivesTheTextOfTheByteRules) {
  const BodyScanPath path = GetParam();
  const std::vector<std::pair<std::string, std::string>> bodies = trickyBodies();
  for (const Charset& charset : {qlCharset(), threeByteCharset(), mixedCharset()}) {
    const BodyScan scan(charset.views());
    for (const auto& [caption, body] : bodies) {
      SCOPED_TRACE(std::string(charset.name) + ", " + caption);
      const auto [read, text] = byTheRules(charset, body);
      FencedBuffer input(body.size());
      if (!body.empty()) std::memcpy(input.data(), body.data(), body.size());
      FencedBuffer output(BodyScan::room(body.size()));
      const BodyScan::Line decoded = scan.decodeLine(input.data(), body.size(), output.data(), path);
      EXPECT_EQ(decoded.read, read);
      EXPECT_EQ(std::string(output.data(), decoded.end), text);
    }
  }
}

// The text of the byte rules with every line end as `lineEnd`, and how much of it reaches to
// the end of the last line end (-1 for none).
std::pair<std::string, std::ptrdiff_t> textByTheRules(const Charset& charset, std::string_view body,
                                                      std::string_view lineEnd) {
  std::string text;
  std::ptrdiff_t afterLineEnd = -1;
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    text += endsLine(byte) ? std::string(lineEnd) : charset.texts[byte];
    if (endsLine(byte)) afterLineEnd = static_cast<std::ptrdiff_t>(text.size());
  }
  return {text, afterLineEnd};
}

TEST_P(EveryPath, GivesTheTextOfManyLinesByTheByteRules) {
  const BodyScanPath path = GetParam();
  const std::vector<std::pair<std::string, std::string>> bodies = trickyBodies();
  std::string emptyLines(300, '\0');
  for (std::size_t i = 0; i < emptyLines.size(); i += 7) emptyLines[i] = '\r';
  for (const std::string_view lineEnd : {"\r\n", "\n", "", "\xE2\x80\xA8"}) {
    for (const Charset& charset : {qlCharset(), threeByteCharset(), mixedCharset()}) {
      const BodyScan scan(charset.views(), lineEnd);
      std::vector<std::pair<std::string, std::string>> all = bodies;
      all.emplace_back("empty lines", emptyLines);
      for (const auto& [caption, body] : all) {
        const auto [text, afterLineEnd] = textByTheRules(charset, body, lineEnd);
        FencedBuffer input(body.size());
        if (!body.empty()) std::memcpy(input.data(), body.data(), body.size());
        SCOPED_TRACE(std::string(charset.name) + ", " + caption + ", line end of " + std::to_string(lineEnd.size()));
        FencedBuffer output(BodyScan::room(body.size()));
        const BodyScan::Text decoded = scan.decodeText(input.data(), body.size(), output.data(), path);
        EXPECT_EQ(std::string(output.data(), decoded.end), text);
        EXPECT_EQ(decoded.afterLineEnd ? decoded.afterLineEnd - output.data() : -1, afterLineEnd);
      }
    }
  }
}

// The body loop hands the scan the rest of a block after each line end: the scan goes on from
// any byte, and the pieces make the text of the whole.
TEST_P(EveryPath, ScansFromLineEndToLineEnd) {
  const BodyScanPath path = GetParam();
  const Charset charset = qlCharset();
  const BodyScan scan(charset.views());
  std::string body;
  for (int line = 0; line < 40; ++line) {
    body.append(static_cast<std::size_t>(line * 7 % 90), static_cast<char>(0x80 + line));
    body += "ab\x0F";
    body += line % 3 == 0 ? '\r' : '\0';
  }
  std::string lines, expected;
  std::vector<char> out(BodyScan::room(body.size()));
  for (std::size_t start = 0; start < body.size();) {
    const BodyScan::Line decoded = scan.decodeLine(body.data() + start, body.size() - start, out.data(), path);
    lines.append(out.data(), decoded.end);
    lines += '|';
    start += decoded.read + 1;
  }
  for (std::size_t start = 0; start < body.size();) {
    const auto [read, text] = byTheRules(charset, std::string_view(body).substr(start));
    expected += text + '|';
    start += read + 1;
  }
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(BodyScan, EveryPath, testing::ValuesIn(kBodyScanPaths), [](const auto& info) {
  std::string name;
  for (const char c : std::string(bodyScanPathName(info.param))) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(BodyScan, RefusesTextsItCannotWrite) {
  std::array<std::string_view, 256> texts{};
  texts['a'] = "\xF0\x9F\x98\x80";  // four bytes
  EXPECT_THROW(BodyScan scan(texts), std::invalid_argument);
  texts['a'] = std::string_view("a\0", 2);
  EXPECT_THROW(BodyScan scan(texts), std::invalid_argument);
  // A line end's text is the line end asked for, which is held to the same rule.
  texts['a'] = "a";
  texts[0] = "\xF0\x9F\x98\x80";
  EXPECT_NO_THROW(BodyScan scan(texts));
  EXPECT_THROW(BodyScan scan(texts, "\r\n\r\n"), std::invalid_argument);
}

}  // namespace
