#pragma once
// The body loop's inner kernel: a stretch of body bytes decoded into UTF-8 by a character table.
// Bodies dense with characters beyond ASCII (the QL's accented letters, a PC document's code
// page) spend their time here: a table look-up a byte, each store waiting for the length of the
// one before. The vector paths look up many bytes at once and pack their texts by leaving out
// the zero bytes: where the processor has AVX-512 with VBMI2, 64 bytes a step, each table a
// whole register's look-up; where it has AVX2, 32 bytes a step, the table in rows of 16 (one
// in-lane shuffle each, only the rows whose bytes are not their own text, nothing or a line end,
// which masks give), the texts packed 8 bytes at a time by a shuffle of a table of their masks;
// every other processor runs the portable loop. The path is chosen once, by what the processor
// running the program offers (or by PLAINTEX_BODY_SCAN, for benchmarks), so that one program
// runs everywhere; every path writes the same bytes. (An AVX2 path by gathers, or by a shuffle
// for each eight bytes, was slower than the portable loop: the rows, and packing by tables of
// the texts' masks and lengths, are what make it pay.) Which bytes end a line is Quill's rule
// (quill_bytes.h); the texts of the other bytes are the caller's.
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// The paths, slowest first.
enum class BodyScanPath { Portable, Avx2, Avx512Vbmi2 };

// Every path there is, whether this processor runs it or not (the tests name the ones it lacks).
inline constexpr BodyScanPath kBodyScanPaths[] = {BodyScanPath::Portable, BodyScanPath::Avx2,
                                                  BodyScanPath::Avx512Vbmi2};

// The paths this processor runs, the portable one first, and the best of them.
const std::vector<BodyScanPath>& supportedBodyScanPaths();
bool bodyScanPathRuns(BodyScanPath path);
BodyScanPath fastestBodyScanPath();
// The path every scan takes unless told another: the fastest, or the one the environment's
// PLAINTEX_BODY_SCAN names ("portable", "avx2", "avx512"), so that a benchmark can time the
// whole program on each; where this processor lacks that one, the best it has below it.
BodyScanPath chosenBodyScanPath();
const char* bodyScanPathName(BodyScanPath path);

struct BodyScanTables;  // what each path looks a byte up in

class BodyScan {
 public:
  // `text` is what each byte value becomes: at most three bytes of UTF-8 and no zero byte (an
  // empty one drops the byte). Quill's line ends (the zero byte, LF and CR) become `lineEnd`,
  // at most three bytes, in a document of any character set. Throws std::invalid_argument for a
  // longer text or one holding a zero byte.
  explicit BodyScan(const std::array<std::string_view, 256>& text, std::string_view lineEnd = {});
  ~BodyScan();
  BodyScan(const BodyScan&) = delete;
  BodyScan& operator=(const BodyScan&) = delete;

  // Room a decode of `size` bytes needs at `out`: the text and what the vector stores write
  // past it.
  static constexpr std::size_t room(std::size_t size) { return 3 * size + 64; }

  // Decodes `size` bytes from `in` into `out` up to the first line end, which it does not
  // decode: the lines one by one. By the chosen path or the one given, which this processor
  // must run. Reads no byte past
  // `in + size`; writes within room(size).
  struct Line {
    std::size_t read;  // bytes decoded; the byte there, when read < size, ends a line
    char* end;         // the end of the text written
  };
  Line decodeLine(const char* in, std::size_t size, char* out) const { return decodeLine(in, size, out, path_); }
  Line decodeLine(const char* in, std::size_t size, char* out, BodyScanPath path) const;

  // Decodes all `size` bytes, each line end as `lineEnd`: the text of many lines at once.
  struct Text {
    char* end;          // the end of the text written
    char* afterLineEnd;  // just after the last line end written; nullptr when there was none
  };
  Text decodeText(const char* in, std::size_t size, char* out) const { return decodeText(in, size, out, path_); }
  Text decodeText(const char* in, std::size_t size, char* out, BodyScanPath path) const;

 private:
  std::unique_ptr<BodyScanTables> tables_;
  BodyScanPath path_;
};
