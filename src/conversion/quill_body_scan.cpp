#include "quill_body_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "quill_bytes.h"

// The vector paths are built for x86-64 with GCC or Clang, their functions for their instruction set
// through a target attribute, so that the rest of the program needs no flag that a processor
// without them could not run.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PLAINTEX_SCAN_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kMaxText = 3;

// A byte's text and its length, in one word: the UTF-8 in the low three bytes as they lie in
// memory, the length in the top one, and its top bit for a byte that ends a line.
constexpr unsigned kLengthShift = 24;
constexpr std::uint32_t kEndsLine = 0x80000000u;
constexpr std::uint32_t kLengthMask = 0x7F;

constexpr std::size_t kRows = 16;  // the AVX2 path's rows of 16 byte values

}  // namespace

// What the vector path tells of a byte before it looks up its text, a bit each.
enum : unsigned char { kNotItself = 1, kSecond = 2, kThird = 4, kNotLineEnd = 8 };

struct BodyScanTables {
  std::array<std::uint32_t, 256> words{};
  // The AVX-512 path: the n-th byte of each byte value's text, in three tables of 256 (0 where
  // it has none), and the classes of the bytes (those from 0x80 up in the second half).
  alignas(64) unsigned char slots[kMaxText][256] = {};
  alignas(64) unsigned char classes[256] = {};
  bool lowThird = false;  // whether any byte below 0x80 has a text of three bytes
  // The line end over and over, for a step of line ends only (empty lines).
  alignas(64) unsigned char lineEnds[kMaxText * 64] = {};
  std::size_t lineEndSize = 0;
  unsigned char lineEnd[kMaxText] = {};  // its bytes, 0 past its end
  // The AVX2 path: the n-th byte of the texts of each row's 16 byte values (row r holds 16r to
  // 16r + 15), twice, a lane each; for each low nibble the rows (mod 8) in which it is a byte
  // that is its own text, of the rows below 8 and of those from 8; and the rows to look up:
  // those holding a byte whose text is not itself, nothing or the line end, which the masks
  // give. The rows are looked up by quarters of the byte values (the byte's top two bits).
  alignas(32) unsigned char rowTexts[kRows][kMaxText][32] = {};
  alignas(32) unsigned char itselfRowsLow[32] = {}, itselfRowsHigh[32] = {};
  alignas(32) unsigned char lookedUpRow[32] = {};  // 0xFF for a row looked up, by row, twice
  bool quarterLookedUp[4] = {};  // whether a quarter has a row looked up
  bool highRowsLookedUp = false;  // whether every row from 8 is
  bool quarterThird[4] = {};  // whether a quarter has a text of three bytes
};

BodyScan::BodyScan(const std::array<std::string_view, 256>& text, std::string_view lineEnd)
    : tables_(std::make_unique<BodyScanTables>()), path_(chosenBodyScanPath()) {
  BodyScanTables& t = *tables_;
  bool lookedUp[kRows] = {};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const bool endsLine = isLineEndByte(static_cast<unsigned char>(byte));
    const std::string_view utf8 = endsLine ? lineEnd : text[byte];
    if (utf8.size() > kMaxText || utf8.find('\0') != std::string_view::npos)
      throw std::invalid_argument("a byte's text is at most three bytes, none of them zero");
    const bool itself = utf8.size() == 1 && static_cast<unsigned char>(utf8[0]) == byte;
    std::uint32_t word = static_cast<std::uint32_t>(utf8.size()) << kLengthShift;
    const unsigned row = byte / 16, low = byte % 16;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      word |= std::uint32_t{static_cast<unsigned char>(utf8[i])} << (8 * i);
      t.slots[i][byte] = static_cast<unsigned char>(utf8[i]);
      t.rowTexts[row][i][low] = t.rowTexts[row][i][low + 16] = static_cast<unsigned char>(utf8[i]);
    }
    t.words[byte] = word | (endsLine ? kEndsLine : 0);
    t.classes[byte] = static_cast<unsigned char>((itself ? 0 : kNotItself) | (utf8.size() >= 2 ? kSecond : 0) |
                                                 (utf8.size() == 3 ? kThird : 0) | (endsLine ? 0 : kNotLineEnd));
    if (byte < 128 && utf8.size() == 3) t.lowThird = true;
    if (itself) {
      unsigned char* rows = row < 8 ? t.itselfRowsLow : t.itselfRowsHigh;
      rows[low] = rows[low + 16] = static_cast<unsigned char>(rows[low] | 1u << (row % 8));
    }
    if (!itself && !endsLine && !utf8.empty()) lookedUp[row] = true;
    if (utf8.size() == 3) t.quarterThird[row / 4] = true;
  }
  t.highRowsLookedUp = std::all_of(lookedUp + 8, lookedUp + kRows, [](bool row) { return row; });
  for (unsigned row = 0; row < kRows; ++row) {
    if (!lookedUp[row]) continue;
    t.lookedUpRow[row] = t.lookedUpRow[row + 16] = 0xFF;
    t.quarterLookedUp[row / 4] = true;
  }
  t.lineEndSize = lineEnd.size();
  for (std::size_t i = 0; i < lineEnd.size() && i < kMaxText; ++i) t.lineEnd[i] = static_cast<unsigned char>(lineEnd[i]);
  for (std::size_t i = 0; i < 64 * lineEnd.size(); ++i) t.lineEnds[i] = static_cast<unsigned char>(lineEnd[i % lineEnd.size()]);
}

BodyScan::~BodyScan() = default;

namespace {

// One byte at a time: its word stored whole, and kept for as many bytes as its text has.
BodyScan::Line lineByWords(const std::uint32_t* words, const unsigned char* in, std::size_t size, char* out) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t word = words[in[i]];
    if (word & kEndsLine) return {i, out};
    std::memcpy(out, &word, sizeof word);
    out += word >> kLengthShift;
  }
  return {size, out};
}

BodyScan::Text textByWords(const std::uint32_t* words, const unsigned char* in, std::size_t size, char* out) {
  char* afterLineEnd = nullptr;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t word = words[in[i]];
    std::memcpy(out, &word, sizeof word);
    out += word >> kLengthShift & kLengthMask;
    if (word & kEndsLine) afterLineEnd = out;
  }
  return {out, afterLineEnd};
}

#ifdef PLAINTEX_SCAN_X86

#define PLAINTEX_AVX512 "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"
#define PLAINTEX_AVX512_INLINE __attribute__((target(PLAINTEX_AVX512), always_inline)) inline

// Where each of the 192 bytes of a step's texts, three a byte, comes from: byte g / 3 of the
// step's first (g % 3 = 0) or second texts (as one look-up in both, the second from 64 on), or
// of its third, in three registers of 64.
struct TripleIndex {
  std::array<unsigned char, 192> firstTwo, third;
  std::array<std::uint64_t, 3> isThird;
};
constexpr TripleIndex makeTripleIndex() {
  TripleIndex index{};
  for (unsigned g = 0; g < 192; ++g) {
    const unsigned byte = g / 3, n = g % 3;
    index.firstTwo[g] = static_cast<unsigned char>(n < 2 ? byte + 64 * n : 0);
    index.third[g] = static_cast<unsigned char>(byte);
    if (n == 2) index.isThird[g / 64] |= std::uint64_t{1} << (g % 64);
  }
  return index;
}
alignas(64) constexpr TripleIndex kTripleIndex = makeTripleIndex();

// The order in which a step's 64 bytes are looked up when their texts are at most two bytes,
// so that the interleaving below, which works within each 16-byte lane, leaves every byte's text
// in the order of the bytes: position 16k + 8h + r looks up byte 32h + 8k + r.
constexpr std::array<unsigned char, 64> makePairOrder() {
  std::array<unsigned char, 64> order{};
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned h = 0; h < 2; ++h)
      for (unsigned r = 0; r < 8; ++r) order[16 * k + 8 * h + r] = static_cast<unsigned char>(32 * h + 8 * k + r);
  return order;
}
alignas(64) constexpr std::array<unsigned char, 64> kPairOrder = makePairOrder();
// Where each of the 128 bytes of a step's texts, two a byte, comes from: byte g / 2 of the
// step's first (g even) or second texts, as one look-up in both.
constexpr std::array<unsigned char, 128> makeInterleave() {
  std::array<unsigned char, 128> order{};
  for (unsigned g = 0; g < 128; ++g) order[g] = static_cast<unsigned char>(g / 2 + (g % 2) * 64);
  return order;
}
alignas(64) constexpr std::array<unsigned char, 128> kInterleave = makeInterleave();

// The tables as the steps read them, straight from memory: a call that decodes a short line
// loads only what its steps use.
struct Avx512TablesInMemory {
  const BodyScanTables& tables;
  PLAINTEX_AVX512_INLINE static __m512i table(const unsigned char* at) { return _mm512_load_si512(at); }
  PLAINTEX_AVX512_INLINE __m512i low(std::size_t n, std::size_t half) const {
    return table(tables.slots[n] + 64 * half);
  }
  PLAINTEX_AVX512_INLINE __m512i high(std::size_t n, std::size_t half) const {
    return table(tables.slots[n] + 128 + 64 * half);
  }
  PLAINTEX_AVX512_INLINE __m512i lowClasses(std::size_t half) const { return table(tables.classes + 64 * half); }
  PLAINTEX_AVX512_INLINE __m512i highClasses(std::size_t half) const { return table(tables.classes + 128 + 64 * half); }
  bool lowThird() const { return tables.lowThird; }
  PLAINTEX_AVX512_INLINE __m512i pairOrder() const { return table(kPairOrder.data()); }
  PLAINTEX_AVX512_INLINE __m512i interleave(std::size_t r) const { return table(kInterleave.data() + 64 * r); }
  PLAINTEX_AVX512_INLINE __m512i firstTwo(std::size_t r) const { return table(kTripleIndex.firstTwo.data() + 64 * r); }
  PLAINTEX_AVX512_INLINE __m512i third(std::size_t r) const { return table(kTripleIndex.third.data() + 64 * r); }
  PLAINTEX_AVX512_INLINE __m512i lineEnds(std::size_t r) const { return table(tables.lineEnds + 64 * r); }
  std::size_t lineEndSize() const { return tables.lineEndSize; }
};

// The same loaded once into registers, for a loop over many steps (where the compiler would
// otherwise load them again at each step).
struct Avx512Tables {
  __m512i lows[kMaxText][2], highs[kMaxText][2], classes[2], highClass[2];
  __m512i order, interleaves[2], firstTwos[3], thirds[3], ends[kMaxText];
  std::size_t endSize;
  bool anyLowThird;
  PLAINTEX_AVX512_INLINE explicit Avx512Tables(const BodyScanTables& tables) {
    const Avx512TablesInMemory memory{tables};
    for (std::size_t n = 0; n < kMaxText; ++n)
      for (std::size_t half = 0; half < 2; ++half) {
        lows[n][half] = memory.low(n, half);
        highs[n][half] = memory.high(n, half);
      }
    for (std::size_t half = 0; half < 2; ++half) {
      classes[half] = memory.lowClasses(half);
      highClass[half] = memory.highClasses(half);
    }
    anyLowThird = memory.lowThird();
    order = memory.pairOrder();
    for (std::size_t r = 0; r < 2; ++r) interleaves[r] = memory.interleave(r);
    for (std::size_t r = 0; r < 3; ++r) {
      firstTwos[r] = memory.firstTwo(r);
      thirds[r] = memory.third(r);
      ends[r] = memory.lineEnds(r);
    }
    endSize = memory.lineEndSize();
  }
  PLAINTEX_AVX512_INLINE __m512i low(std::size_t n, std::size_t half) const { return lows[n][half]; }
  PLAINTEX_AVX512_INLINE __m512i high(std::size_t n, std::size_t half) const { return highs[n][half]; }
  PLAINTEX_AVX512_INLINE __m512i lowClasses(std::size_t half) const { return classes[half]; }
  PLAINTEX_AVX512_INLINE __m512i highClasses(std::size_t half) const { return highClass[half]; }
  bool lowThird() const { return anyLowThird; }
  PLAINTEX_AVX512_INLINE __m512i pairOrder() const { return order; }
  PLAINTEX_AVX512_INLINE __m512i interleave(std::size_t r) const { return interleaves[r]; }
  PLAINTEX_AVX512_INLINE __m512i firstTwo(std::size_t r) const { return firstTwos[r]; }
  PLAINTEX_AVX512_INLINE __m512i third(std::size_t r) const { return thirds[r]; }
  PLAINTEX_AVX512_INLINE __m512i lineEnds(std::size_t r) const { return ends[r]; }
  std::size_t lineEndSize() const { return endSize; }
};

// The n-th bytes of the texts of `bytes`.
template <class Tables>
PLAINTEX_AVX512_INLINE __m512i slot(const Tables& t, std::size_t n, __m512i bytes) {
  // Both halves looked up for every byte (the index's top bit left out) and blended, which
  // needs fewer mask operations than two masked look-ups.
  const __m512i low = _mm512_permutex2var_epi8(t.low(n, 0), bytes, t.low(n, 1));
  const __m512i high = _mm512_permutex2var_epi8(t.high(n, 0), bytes, t.high(n, 1));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high);
}
// The same for bytes all below 0x80.
template <class Tables>
PLAINTEX_AVX512_INLINE __m512i lowSlot(const Tables& t, std::size_t n, __m512i bytes) {
  return _mm512_permutex2var_epi8(t.low(n, 0), bytes, t.low(n, 1));
}

PLAINTEX_AVX512_INLINE __m512i reorder(__m512i order, __m512i bytes) {
  // (The masked form, whose plain one GCC 12 takes for a read of an unset value.)
  return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, order, bytes);
}

// Packs the bytes of `within` in a register of texts by leaving out the zero bytes; writes 64
// bytes at `out` and returns the end of the text.
PLAINTEX_AVX512_INLINE char* pack(__m512i texts, __mmask64 within, char* out) {
  const __mmask64 kept = _mm512_mask_test_epi8_mask(within, texts, texts);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, texts));
  return out + _mm_popcnt_u64(kept);
}

// Of a register of texts `width` bytes a byte, the r-th of a step, the bytes that belong to the
// step's first `limit` bytes.
PLAINTEX_AVX512_INLINE __mmask64 within(unsigned width, unsigned r, unsigned limit) {
  const unsigned bytes = width * limit;
  return bytes <= 64 * r ? 0 : _bzhi_u64(~std::uint64_t{0}, bytes - 64 * r);
}

// Each byte's first and second texts, interleaved into two bytes a byte (the step's first 32
// bytes in the first register) and packed.
template <bool kFull>
PLAINTEX_AVX512_INLINE char* packPairs(__m512i first, __m512i second, unsigned limit, char* out) {
  out = pack(_mm512_unpacklo_epi8(first, second), kFull ? ~std::uint64_t{0} : within(2, 0, limit), out);
  return pack(_mm512_unpackhi_epi8(first, second), kFull ? ~std::uint64_t{0} : within(2, 1, limit), out);
}

// Whether no byte of `taken` has the class `byteClass`.
PLAINTEX_AVX512_INLINE bool noneOf(unsigned char byteClass, __m512i classes, __mmask64 taken) {
  return _mm512_mask_test_epi8_mask(taken, classes, _mm512_set1_epi8(static_cast<char>(byteClass))) == 0;
}

// One step: the texts of the first `limit` of the 64 `bytes` (all of them when kFull), looked up
// and packed by leaving out the zero bytes, by the cheapest way the step's bytes allow: bytes
// below 0x80 that are all their own text are stored as they are, 64 line ends as the line end
// over and over; texts of at most one byte are looked up in one table; of at most two, in two
// tables whose bytes are interleaved; else three. (The bytes below 0x80 take one look-up a table,
// the others two.) Writes up to 64 bytes past its text; returns the end of the text.
template <bool kFull, class Tables>
PLAINTEX_AVX512_INLINE char* decodeStep(const Tables& t, __m512i bytes, unsigned limit, char* out) {
  const __mmask64 taken = kFull ? ~std::uint64_t{0} : _bzhi_u64(~std::uint64_t{0}, limit);
  if (_mm512_movepi8_mask(bytes) == 0) {
    const __m512i classes = _mm512_permutex2var_epi8(t.lowClasses(0), bytes, t.lowClasses(1));
    if (noneOf(kNotItself, classes, taken)) {
      _mm512_storeu_si512(out, bytes);
      return out + limit;
    }
    if (kFull && noneOf(kNotLineEnd, classes, taken)) {
      // (Each store apart: as a loop, GCC 12 makes it a call of memcpy.)
      const std::size_t size = t.lineEndSize();
      if (size > 0) _mm512_storeu_si512(out, t.lineEnds(0));
      if (size > 1) _mm512_storeu_si512(out + 64, t.lineEnds(1));
      if (size > 2) _mm512_storeu_si512(out + 128, t.lineEnds(2));
      return out + 64 * size;
    }
    if (noneOf(kSecond, classes, taken)) return pack(lowSlot(t, 0, bytes), taken, out);
    if (noneOf(kThird, classes, taken)) {
      const __m512i ordered = reorder(t.pairOrder(), bytes);
      return packPairs<kFull>(lowSlot(t, 0, ordered), lowSlot(t, 1, ordered), limit, out);
    }
  }
  // Whether any text has a third byte: where none of the bytes below 0x80 has one, by one look-up
  // of the classes of those above (the index's top bit left out) instead of two of the third bytes.
  bool pairs;
  if (t.lowThird()) {
    const __m512i third = slot(t, 2, bytes);
    pairs = _mm512_mask_test_epi8_mask(taken, third, third) == 0;
  } else {
    const __m512i highClasses = _mm512_permutex2var_epi8(t.highClasses(0), bytes, t.highClasses(1));
    pairs = noneOf(kThird, highClasses, taken & _mm512_movepi8_mask(bytes));
  }
  if (pairs) {
    // Looked up in the order of the bytes and interleaved across the lanes, which is shorter
    // than the low bytes' way here, where each look-up is two.
    const __m512i first = slot(t, 0, bytes), second = slot(t, 1, bytes);
    for (unsigned r = 0; r < 2; ++r) {
      const __m512i texts = _mm512_permutex2var_epi8(first, t.interleave(r), second);
      out = pack(texts, kFull ? ~std::uint64_t{0} : within(2, r, limit), out);
    }
    return out;
  }
  const __m512i first = slot(t, 0, bytes), second = slot(t, 1, bytes), third = slot(t, 2, bytes);
  for (unsigned r = 0; r < 3; ++r) {
    const __m512i texts = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(first, t.firstTwo(r), second),
                                                       kTripleIndex.isThird[r], t.third(r), third);
    out = pack(texts, kFull ? ~std::uint64_t{0} : within(3, r, limit), out);
  }
  return out;
}

PLAINTEX_AVX512_INLINE __mmask64 lineEndsOf(__m512i bytes) {
  __mmask64 ends = 0;
  for (const unsigned char end : kLineEndBytes) ends |= _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(end)));
  return ends;
}

// The `count` bytes from `in`, fewer than 64, and nothing past them.
PLAINTEX_AVX512_INLINE __m512i loadPart(const unsigned char* in, std::size_t count) {
  return _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count)), in);
}

// 64 bytes a step, up to the first line end. Full steps load without a mask (a masked load is
// several times slower); the last, shorter one loads only the bytes that are there.
__attribute__((target(PLAINTEX_AVX512))) BodyScan::Line lineByAvx512(const BodyScanTables& tables,
                                                                     const unsigned char* in, std::size_t size,
                                                                     char* out) {
  const Avx512TablesInMemory t{tables};
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(in + i);
    const __mmask64 ends = lineEndsOf(bytes);
    if (ends != 0) {
      const unsigned taken = static_cast<unsigned>(__builtin_ctzll(ends));
      return {i + taken, decodeStep<false>(t, bytes, taken, out)};
    }
    out = decodeStep<true>(t, bytes, 64, out);
  }
  if (i == size) return {size, out};
  const __m512i bytes = loadPart(in + i, size - i);
  const __mmask64 ends = lineEndsOf(bytes) & _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size - i));
  const unsigned taken = ends != 0 ? static_cast<unsigned>(__builtin_ctzll(ends)) : static_cast<unsigned>(size - i);
  return {i + taken, decodeStep<false>(t, bytes, taken, out)};
}

// All `size` bytes, 64 a step.
PLAINTEX_AVX512_INLINE char* allByAvx512(const Avx512Tables& t, const unsigned char* in, std::size_t size, char* out) {
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) out = decodeStep<true>(t, _mm512_loadu_si512(in + i), 64, out);
  if (i < size) out = decodeStep<false>(t, loadPart(in + i, size - i), static_cast<unsigned>(size - i), out);
  return out;
}

// Where the last line end of the `size` bytes at `in` lies, backwards 64 bytes at a time;
// `size` when there is none.
__attribute__((target(PLAINTEX_AVX512))) std::size_t lastLineEnd(const unsigned char* in, std::size_t size) {
  std::size_t end = size;
  for (; end >= 64; end -= 64) {
    const __mmask64 ends = lineEndsOf(_mm512_loadu_si512(in + end - 64));
    if (ends != 0) return end - 1 - static_cast<std::size_t>(__builtin_clzll(ends));
  }
  const __mmask64 ends = lineEndsOf(loadPart(in, end)) & _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(end));
  return ends != 0 ? 63 - static_cast<std::size_t>(__builtin_clzll(ends)) : size;
}

// The text of many lines: the bytes up to the last line end and those after it apart, so that
// the steps need not follow the line ends to tell where the last one's text ends.
__attribute__((target(PLAINTEX_AVX512))) BodyScan::Text textByAvx512(const BodyScanTables& tables,
                                                                     const unsigned char* in, std::size_t size,
                                                                     char* out) {
  const Avx512Tables t(tables);
  const std::size_t last = lastLineEnd(in, size);
  if (last == size) return {allByAvx512(t, in, size, out), nullptr};
  char* const afterLineEnd = allByAvx512(t, in, last + 1, out);
  return {allByAvx512(t, in + last + 1, size - last - 1, afterLineEnd), afterLineEnd};
}

// --- AVX2 ---

#define PLAINTEX_AVX2 "avx2,bmi,bmi2,popcnt"
#define PLAINTEX_AVX2_INLINE __attribute__((target(PLAINTEX_AVX2), always_inline)) inline

// How the texts of a step are packed, by the lengths of the bytes' texts: where every text is
// one or two bytes, eight bytes at a time from their first and second texts interleaved, by the
// mask of those of two; else four bytes at a time from their three texts side by side (the
// first texts of the four, then the second, then the third), by their lengths, two bits each.
struct PackIndex {
  std::array<std::array<unsigned char, 16>, 256> pairs;
  std::array<std::array<unsigned char, 16>, 256> fours;
  std::array<unsigned char, 256> pairsSize, foursSize;
};
constexpr PackIndex makePackIndex() {
  PackIndex index{};
  for (unsigned code = 0; code < 256; ++code) {
    unsigned size = 0;
    for (unsigned j = 0; j < 8; ++j) {
      index.pairs[code][size++] = static_cast<unsigned char>(2 * j);
      if (code & 1u << j) index.pairs[code][size++] = static_cast<unsigned char>(2 * j + 1);
    }
    index.pairsSize[code] = static_cast<unsigned char>(size);
    size = 0;
    for (unsigned j = 0; j < 4; ++j)
      for (unsigned n = 0; n < (code >> 2 * j & 3); ++n) index.fours[code][size++] = static_cast<unsigned char>(4 * n + j);
    for (unsigned k = size; k < 16; ++k) index.fours[code][k] = 0x80;
    index.foursSize[code] = static_cast<unsigned char>(size);
  }
  return index;
}
alignas(64) constexpr PackIndex kPackIndex = makePackIndex();

// Bit r % 8 of row r, for the look-up of the rows in which a byte is its own text.
alignas(32) constexpr unsigned char kRowBits[32] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
                                                    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
alignas(32) constexpr unsigned char kPlaces[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

PLAINTEX_AVX2_INLINE __m256i load32(const unsigned char* at) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(at)); }
PLAINTEX_AVX2_INLINE bool isZero(__m256i v) { return _mm256_testz_si256(v, v) != 0; }

PLAINTEX_AVX2_INLINE __m128i load16(const unsigned char* at) { return _mm_load_si128(reinterpret_cast<const __m128i*>(at)); }

PLAINTEX_AVX2_INLINE __m128i lane(__m256i v, int which) {
  return which == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
}

// Eight bytes' texts of one or two bytes, interleaved in `pairs`, `twos` the mask of those of two.
PLAINTEX_AVX2_INLINE char* packPairs(__m128i pairs, unsigned twos, char* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pairs, load16(kPackIndex.pairs[twos].data())));
  return out + kPackIndex.pairsSize[twos];
}

PLAINTEX_AVX2_INLINE __m256i lineEndMask(__m256i bytes) {
  __m256i ends = _mm256_setzero_si256();
  for (const unsigned char end : kLineEndBytes)
    ends = _mm256_or_si256(ends, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(end))));
  return ends;
}
PLAINTEX_AVX2_INLINE unsigned lineEndsOf(__m256i bytes) {
  return static_cast<unsigned>(_mm256_movemask_epi8(lineEndMask(bytes)));
}

// The texts of a step's bytes that are few among bytes that are their own text, where 32 bytes
// more may be read after the step at `from`: the runs between them copied from the input, each
// of those bytes's text stored from its word, four at most, in a fixed number of turns that
// take no branch. Writes up to 32 bytes past its text; returns the end of the text.
PLAINTEX_AVX2_INLINE char* decodeFew(const BodyScanTables& t, const unsigned char* from, unsigned others, char* out) {
  // Past those bytes every turn finds the byte at 32, which adds nothing: by arithmetic, not by
  // a branch, which would go either way at random with their number.
  std::uint64_t left = others;
  unsigned start = 0;
#pragma GCC unroll 4
  for (int turn = 0; turn < 4; ++turn) {
    const auto at = static_cast<unsigned>(_tzcnt_u64(left | std::uint64_t{1} << 32));
    const unsigned past = at >> 5;  // 1 for the byte at 32
    left = _blsr_u64(left);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + start)));
    out += at - start;
    const std::uint32_t word = t.words[from[at]];
    std::memcpy(out, &word, sizeof word);
    out += (word >> kLengthShift & kLengthMask) & (past - 1);
    start = at + 1 - past;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + start)));
  return out + (32 - start);
}

// Packs the texts of a step's first `limit` bytes (all 32 when kFull), their first, second and
// third bytes in `first`, `second`, `third` (zero where there is none). Where every text is one
// or two bytes, eight bytes at a time, their pairs in order within each lane; else four at a
// time by their lengths, each four's texts put side by side.
template <bool kFull>
PLAINTEX_AVX2_INLINE char* packStep(__m256i first, __m256i second, __m256i third, unsigned limit, char* out) {
  if (!kFull) {
    const __m256i within = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(limit)), load32(kPlaces));
    first = _mm256_and_si256(first, within);
    second = _mm256_and_si256(second, within);
    third = _mm256_and_si256(third, within);
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i none = _mm256_cmpeq_epi8(first, zero);
  if (kFull && isZero(third) && isZero(none)) {
    const unsigned twos = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, zero)));
    const __m256i low = _mm256_unpacklo_epi8(first, second), high = _mm256_unpackhi_epi8(first, second);
    out = packPairs(lane(low, 0), twos & 0xFF, out);
    out = packPairs(lane(high, 0), twos >> 8 & 0xFF, out);
    out = packPairs(lane(low, 1), twos >> 16 & 0xFF, out);
    return packPairs(lane(high, 1), twos >> 24, out);
  }
  if (isZero(_mm256_or_si256(first, _mm256_or_si256(second, third)))) return out;
  // Each text's length, 3 less one for each of its bytes that is none; for each four bytes, as
  // a 32-bit number, the place of their shuffle in the table (16 times their lengths, two bits
  // each) plus the size of their texts (at most 12, within the place's low four bits, zero).
  const __m256i lengths = _mm256_add_epi8(_mm256_add_epi8(none, _mm256_cmpeq_epi8(second, zero)),
                                          _mm256_add_epi8(_mm256_cmpeq_epi8(third, zero), _mm256_set1_epi8(3)));
  std::uint32_t packs[8];
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(packs),
      _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_maddubs_epi16(lengths, _mm256_set1_epi16(0x4010)), _mm256_set1_epi32(0x00100001)),
          _mm256_madd_epi16(_mm256_maddubs_epi16(lengths, _mm256_set1_epi16(0x0101)), _mm256_set1_epi32(0x00010001))));
  // The texts of each four bytes side by side: the k-th four of each lane in foursk.
  const __m256i firstSecondLow = _mm256_unpacklo_epi32(first, second), firstSecondHigh = _mm256_unpackhi_epi32(first, second);
  const __m256i thirdLow = _mm256_unpacklo_epi32(third, zero), thirdHigh = _mm256_unpackhi_epi32(third, zero);
  const __m256i fours0 = _mm256_unpacklo_epi64(firstSecondLow, thirdLow);
  const __m256i fours1 = _mm256_unpackhi_epi64(firstSecondLow, thirdLow);
  const __m256i fours2 = _mm256_unpacklo_epi64(firstSecondHigh, thirdHigh);
  const __m256i fours3 = _mm256_unpackhi_epi64(firstSecondHigh, thirdHigh);
  const unsigned char* const shuffles = kPackIndex.fours[0].data();
  // (Written out: as loops or lambdas, GCC 12 keeps the registers in memory.)
#define PLAINTEX_PACK_FOUR(texts, k)                                                                              \
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(texts, load16(shuffles + (packs[k] & ~15u)))); \
  out += packs[k] & 15
  PLAINTEX_PACK_FOUR(lane(fours0, 0), 0);
  PLAINTEX_PACK_FOUR(lane(fours1, 0), 1);
  PLAINTEX_PACK_FOUR(lane(fours2, 0), 2);
  PLAINTEX_PACK_FOUR(lane(fours3, 0), 3);
  PLAINTEX_PACK_FOUR(lane(fours0, 1), 4);
  PLAINTEX_PACK_FOUR(lane(fours1, 1), 5);
  PLAINTEX_PACK_FOUR(lane(fours2, 1), 6);
  PLAINTEX_PACK_FOUR(lane(fours3, 1), 7);
#undef PLAINTEX_PACK_FOUR
  return out;
}

// The n-th bytes of the texts of the bytes of quarter q (the byte values whose top two bits are
// q), `low` their low nibbles: its four rows looked up and blended by the bytes' bits 4 and 5
// (`bit4` and `bit5` hold them as their top bits). Bytes of other quarters get any value.
PLAINTEX_AVX2_INLINE __m256i quarterSlot(const BodyScanTables& t, unsigned q, std::size_t n, __m256i low, __m256i bit4,
                                         __m256i bit5) {
  const unsigned r = 4 * q;
  const __m256i lower = _mm256_blendv_epi8(_mm256_shuffle_epi8(load32(t.rowTexts[r][n]), low),
                                           _mm256_shuffle_epi8(load32(t.rowTexts[r + 1][n]), low), bit4);
  const __m256i upper = _mm256_blendv_epi8(_mm256_shuffle_epi8(load32(t.rowTexts[r + 2][n]), low),
                                           _mm256_shuffle_epi8(load32(t.rowTexts[r + 3][n]), low), bit4);
  return _mm256_blendv_epi8(lower, upper, bit5);
}

// One step: the texts of the first `limit` of the 32 `bytes` (all of them when kFull; `from`,
// where not null, is where they lie, with 32 bytes more after them). A step of bytes that are
// all their own text is stored as it is, 32 line ends as the line end over and over, a few
// other bytes among bytes that are their own text by decodeFew; else each byte's three texts
// are put together from masks (its own byte, the line end's) and from the look-ups of the
// quarters of the byte values that hold rows to look up, where the step has a byte of them to
// look up (in a step of line ends and bytes from 0x80 up, where all those rows are looked up,
// the line ends' mask and the look-ups alone), and packed. Writes up to 32 bytes past its text;
// returns the end of the text.
template <bool kFull>
PLAINTEX_AVX2_INLINE char* decodeStep32(const BodyScanTables& t, __m256i bytes, unsigned limit, char* out,
                                        const unsigned char* from = nullptr) {
  const unsigned taken = kFull ? ~0u : _bzhi_u32(~0u, limit);
  const unsigned top = static_cast<unsigned>(_mm256_movemask_epi8(bytes));
  const __m256i ends = lineEndMask(bytes);
  const unsigned endBits = static_cast<unsigned>(_mm256_movemask_epi8(ends));
  if (kFull && endBits == ~0u) {
    // (Each store apart: as a loop, GCC 12 makes it a call of memcpy.)
    const std::size_t size = t.lineEndSize;
    if (size > 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), load32(t.lineEnds));
    if (size > 1) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), load32(t.lineEnds + 32));
    if (size > 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), load32(t.lineEnds + 64));
    return out + 32 * size;
  }
  __m256i first = _mm256_and_si256(ends, _mm256_set1_epi8(static_cast<char>(t.lineEnd[0])));
  __m256i second = _mm256_and_si256(ends, _mm256_set1_epi8(static_cast<char>(t.lineEnd[1])));
  __m256i third = _mm256_and_si256(ends, _mm256_set1_epi8(static_cast<char>(t.lineEnd[2])));
  if (t.highRowsLookedUp && ((top | endBits) & taken) == taken && top != 0) {
    // Line ends and bytes from 0x80 up, each of the latter by the look-up of its quarter (of
    // the two, blended by bit 6, where the step has bytes of both), the line ends by the masks.
    const __m256i low = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
    const __m256i bit6 = _mm256_add_epi8(bytes, bytes), bit5 = _mm256_slli_epi16(bytes, 2),
                  bit4 = _mm256_slli_epi16(bytes, 3);
    const unsigned next = static_cast<unsigned>(_mm256_movemask_epi8(bit6));
    if ((top & next & taken) == 0) {
      first = _mm256_blendv_epi8(first, quarterSlot(t, 2, 0, low, bit4, bit5), bytes);
      second = _mm256_blendv_epi8(second, quarterSlot(t, 2, 1, low, bit4, bit5), bytes);
      if (t.quarterThird[2]) third = _mm256_blendv_epi8(third, quarterSlot(t, 2, 2, low, bit4, bit5), bytes);
    } else if ((top & ~next & taken) == 0) {
      first = _mm256_blendv_epi8(first, quarterSlot(t, 3, 0, low, bit4, bit5), bytes);
      second = _mm256_blendv_epi8(second, quarterSlot(t, 3, 1, low, bit4, bit5), bytes);
      if (t.quarterThird[3]) third = _mm256_blendv_epi8(third, quarterSlot(t, 3, 2, low, bit4, bit5), bytes);
    } else {
      const auto both = [&](std::size_t n) __attribute__((always_inline, target(PLAINTEX_AVX2))) {
        return _mm256_blendv_epi8(quarterSlot(t, 2, n, low, bit4, bit5), quarterSlot(t, 3, n, low, bit4, bit5), bit6);
      };
      first = _mm256_blendv_epi8(first, both(0), bytes);
      second = _mm256_blendv_epi8(second, both(1), bytes);
      if (t.quarterThird[2] || t.quarterThird[3]) third = _mm256_blendv_epi8(third, both(2), bytes);
    }
    return packStep<kFull>(first, second, third, limit, out);
  }
  unsigned lookedUp = 0;
  {
    const __m256i row = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
    const __m256i lowNibble = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
    const __m256i rowBit = _mm256_shuffle_epi8(load32(kRowBits), row);
    const __m256i itselfRows = _mm256_blendv_epi8(_mm256_shuffle_epi8(load32(t.itselfRowsLow), lowNibble),
                                                  _mm256_shuffle_epi8(load32(t.itselfRowsHigh), lowNibble), bytes);
    const __m256i itself = _mm256_cmpeq_epi8(_mm256_and_si256(itselfRows, rowBit), rowBit);
    const unsigned others = ~static_cast<unsigned>(_mm256_movemask_epi8(itself)) & taken;
    // (A step of plain text alone goes the way of a few other bytes too where it can: in text
    // the two come in no order a branch could learn.)
    if (kFull && from != nullptr && _mm_popcnt_u32(others) <= 4) return decodeFew(t, from, others, out);
    if (others == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
      return out + limit;
    }
    first = _mm256_or_si256(first, _mm256_and_si256(bytes, itself));
    lookedUp = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_shuffle_epi8(load32(t.lookedUpRow), row))) & taken;
  }
  if (lookedUp != 0) {
    const __m256i low = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
    const __m256i bit5 = _mm256_slli_epi16(bytes, 2), bit4 = _mm256_slli_epi16(bytes, 3);
    const unsigned next = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_add_epi8(bytes, bytes)));
    const __m256i quarterBits = _mm256_and_si256(bytes, _mm256_set1_epi8(static_cast<char>(0xC0)));
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned inQuarter = lookedUp & (q & 2 ? top : ~top) & (q & 1 ? next : ~next);
      if (!t.quarterLookedUp[q] || inQuarter == 0) continue;
      // Only the quarter's bytes take its texts; a quarter's rows that are not looked up give
      // their bytes the texts the masks give them.
      const __m256i mine = _mm256_cmpeq_epi8(quarterBits, _mm256_set1_epi8(static_cast<char>(q << 6)));
      first = _mm256_or_si256(first, _mm256_and_si256(mine, quarterSlot(t, q, 0, low, bit4, bit5)));
      second = _mm256_or_si256(second, _mm256_and_si256(mine, quarterSlot(t, q, 1, low, bit4, bit5)));
      if (t.quarterThird[q]) third = _mm256_or_si256(third, _mm256_and_si256(mine, quarterSlot(t, q, 2, low, bit4, bit5)));
    }
  }
  return packStep<kFull>(first, second, third, limit, out);
}

// The `count` bytes from `in`, fewer than 32, and zeros after them, without a read past them.
PLAINTEX_AVX2_INLINE __m256i loadPart32(const unsigned char* in, std::size_t count) {
  unsigned char part[32] = {};
  std::memcpy(part, in, count);
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(part));
}

__attribute__((target(PLAINTEX_AVX2))) BodyScan::Line lineByAvx2(const BodyScanTables& t, const unsigned char* in,
                                                                 std::size_t size, char* out) {
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const unsigned ends = lineEndsOf(bytes);
    if (ends != 0) {
      const unsigned taken = static_cast<unsigned>(__builtin_ctz(ends));
      return {i + taken, decodeStep32<false>(t, bytes, taken, out)};
    }
    out = decodeStep32<true>(t, bytes, 32, out, i + 64 <= size ? in + i : nullptr);
  }
  if (i == size) return {size, out};
  const __m256i bytes = loadPart32(in + i, size - i);
  const unsigned ends = lineEndsOf(bytes) & _bzhi_u32(~0u, static_cast<unsigned>(size - i));
  const unsigned taken = ends != 0 ? static_cast<unsigned>(__builtin_ctz(ends)) : static_cast<unsigned>(size - i);
  return {i + taken, decodeStep32<false>(t, bytes, taken, out)};
}

PLAINTEX_AVX2_INLINE char* allByAvx2(const BodyScanTables& t, const unsigned char* in, std::size_t size, char* out) {
  std::size_t i = 0;
  for (; i + 64 <= size; i += 32)
    out = decodeStep32<true>(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), 32, out, in + i);
  for (; i + 32 <= size; i += 32)
    out = decodeStep32<true>(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), 32, out);
  if (i < size) out = decodeStep32<false>(t, loadPart32(in + i, size - i), static_cast<unsigned>(size - i), out);
  return out;
}

// Where the last line end of the `size` bytes at `in` lies, backwards 32 bytes at a time;
// `size` when there is none.
__attribute__((target(PLAINTEX_AVX2))) std::size_t lastLineEndByAvx2(const unsigned char* in, std::size_t size) {
  std::size_t end = size;
  for (; end >= 32; end -= 32) {
    const unsigned ends = lineEndsOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + end - 32)));
    if (ends != 0) return end - 1 - static_cast<std::size_t>(__builtin_clz(ends));
  }
  while (end > 0 && !isLineEndByte(in[end - 1])) --end;
  return end > 0 ? end - 1 : size;
}

__attribute__((target(PLAINTEX_AVX2))) BodyScan::Text textByAvx2(const BodyScanTables& t, const unsigned char* in,
                                                                 std::size_t size, char* out) {
  const std::size_t last = lastLineEndByAvx2(in, size);
  if (last == size) return {allByAvx2(t, in, size, out), nullptr};
  char* const afterLineEnd = allByAvx2(t, in, last + 1, out);
  return {allByAvx2(t, in + last + 1, size - last - 1, afterLineEnd), afterLineEnd};
}

#endif

}  // namespace

BodyScan::Line BodyScan::decodeLine(const char* in, std::size_t size, char* out, BodyScanPath path) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  // An empty line, which some documents are full of, at the cost of a byte's look-up.
  if (size > 0 && tables_->words[bytes[0]] & kEndsLine) return {0, out};
#ifdef PLAINTEX_SCAN_X86
  if (path == BodyScanPath::Avx512Vbmi2) return lineByAvx512(*tables_, bytes, size, out);
  if (path == BodyScanPath::Avx2) return lineByAvx2(*tables_, bytes, size, out);
#else
  (void)path;
#endif
  return lineByWords(tables_->words.data(), bytes, size, out);
}

BodyScan::Text BodyScan::decodeText(const char* in, std::size_t size, char* out, BodyScanPath path) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
#ifdef PLAINTEX_SCAN_X86
  if (path == BodyScanPath::Avx512Vbmi2) return textByAvx512(*tables_, bytes, size, out);
  if (path == BodyScanPath::Avx2) return textByAvx2(*tables_, bytes, size, out);
#else
  (void)path;
#endif
  return textByWords(tables_->words.data(), bytes, size, out);
}

const std::vector<BodyScanPath>& supportedBodyScanPaths() {
  static const std::vector<BodyScanPath> paths = [] {
    std::vector<BodyScanPath> supported = {BodyScanPath::Portable};
#ifdef PLAINTEX_SCAN_X86
    __builtin_cpu_init();
    const bool bits = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    if (bits && __builtin_cpu_supports("avx2")) supported.push_back(BodyScanPath::Avx2);
    if (bits && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"))
      supported.push_back(BodyScanPath::Avx512Vbmi2);
#endif
    return supported;
  }();
  return paths;
}

bool bodyScanPathRuns(BodyScanPath path) {
  const std::vector<BodyScanPath>& paths = supportedBodyScanPaths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

BodyScanPath fastestBodyScanPath() { return supportedBodyScanPaths().back(); }

BodyScanPath chosenBodyScanPath() {
  static const BodyScanPath chosen = [] {
    const char* asked = std::getenv("PLAINTEX_BODY_SCAN");
    if (asked == nullptr) return fastestBodyScanPath();
    const std::string_view name(asked);
    const BodyScanPath wanted = name == "portable" ? BodyScanPath::Portable
                                : name == "avx2"   ? BodyScanPath::Avx2
                                                   : BodyScanPath::Avx512Vbmi2;
    BodyScanPath best = BodyScanPath::Portable;
    for (const BodyScanPath path : supportedBodyScanPaths())
      if (path <= wanted) best = path;
    return best;
  }();
  return chosen;
}

const char* bodyScanPathName(BodyScanPath path) {
  switch (path) {
    case BodyScanPath::Portable: return "portable";
    case BodyScanPath::Avx2: return "AVX2";
    case BodyScanPath::Avx512Vbmi2: return "AVX-512 VBMI2";
  }
  return "";
}
