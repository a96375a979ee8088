#include "quill_body_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

// The vector path is built for x86-64 with GCC or Clang, its functions for their instruction set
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

bool isLineEnd(unsigned byte) { return byte == 0 || byte == '\n' || byte == '\r'; }

}  // namespace

// What the vector path tells of a byte before it looks up its text, a bit each.
enum : unsigned char { kNotItself = 1, kSecond = 2, kThird = 4, kNotLineEnd = 8 };

struct BodyScanTables {
  std::array<std::uint32_t, 256> words{};
  // The vector path: the n-th byte of each byte value's text, in three tables of 256 (0 where
  // it has none), and the classes of the bytes (those from 0x80 up in the second half).
  alignas(64) unsigned char slots[kMaxText][256] = {};
  alignas(64) unsigned char classes[256] = {};
  bool lowThird = false;  // whether any byte below 0x80 has a text of three bytes
  // The line end over and over, for a step of line ends only (empty lines).
  alignas(64) unsigned char lineEnds[kMaxText * 64] = {};
  std::size_t lineEndSize = 0;
};

BodyScan::BodyScan(const std::array<std::string_view, 256>& text, std::string_view lineEnd)
    : tables_(std::make_unique<BodyScanTables>()), path_(fastestBodyScanPath()) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::string_view utf8 = isLineEnd(byte) ? lineEnd : text[byte];
    if (utf8.size() > kMaxText || utf8.find('\0') != std::string_view::npos)
      throw std::invalid_argument("a byte's text is at most three bytes, none of them zero");
    std::uint32_t word = static_cast<std::uint32_t>(utf8.size()) << kLengthShift;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      word |= std::uint32_t{static_cast<unsigned char>(utf8[i])} << (8 * i);
      tables_->slots[i][byte] = static_cast<unsigned char>(utf8[i]);
    }
    tables_->words[byte] = word | (isLineEnd(byte) ? kEndsLine : 0);
    tables_->classes[byte] = static_cast<unsigned char>(
        (utf8.size() == 1 && static_cast<unsigned char>(utf8[0]) == byte ? 0 : kNotItself) |
        (utf8.size() >= 2 ? kSecond : 0) | (utf8.size() == 3 ? kThird : 0) | (isLineEnd(byte) ? 0 : kNotLineEnd));
    if (byte < 128 && utf8.size() == 3) tables_->lowThird = true;
  }
  tables_->lineEndSize = lineEnd.size();
  for (std::size_t i = 0; i < 64 * lineEnd.size(); ++i)
    tables_->lineEnds[i] = static_cast<unsigned char>(lineEnd[i % lineEnd.size()]);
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
  return _mm512_cmpeq_epi8_mask(bytes, _mm512_setzero_si512()) | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n')) |
         _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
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

#endif

}  // namespace

BodyScan::Line BodyScan::decodeLine(const char* in, std::size_t size, char* out, BodyScanPath path) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  // An empty line, which some documents are full of, at the cost of a byte's look-up.
  if (size > 0 && tables_->words[bytes[0]] & kEndsLine) return {0, out};
#ifdef PLAINTEX_SCAN_X86
  if (path == BodyScanPath::Avx512Vbmi2) return lineByAvx512(*tables_, bytes, size, out);
#else
  (void)path;
#endif
  return lineByWords(tables_->words.data(), bytes, size, out);
}

BodyScan::Text BodyScan::decodeText(const char* in, std::size_t size, char* out, BodyScanPath path) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
#ifdef PLAINTEX_SCAN_X86
  if (path == BodyScanPath::Avx512Vbmi2) return textByAvx512(*tables_, bytes, size, out);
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
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
      supported.push_back(BodyScanPath::Avx512Vbmi2);
#endif
    return supported;
  }();
  return paths;
}

BodyScanPath fastestBodyScanPath() { return supportedBodyScanPaths().back(); }

const char* bodyScanPathName(BodyScanPath path) {
  switch (path) {
    case BodyScanPath::Portable: return "portable";
    case BodyScanPath::Avx512Vbmi2: return "AVX-512 VBMI2";
  }
  return "";
}
