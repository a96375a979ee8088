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

struct BodyScanTables {
  std::array<std::uint32_t, 256> words{};
  // The vector path: the n-th byte of each byte value's text, in three tables of 256 (0 where
  // it has none).
  alignas(64) unsigned char slots[kMaxText][256] = {};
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
  }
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

// The three text tables in registers, two 128-byte halves of each for the bytes below 0x80 and
// two for those above.
struct Avx512Tables {
  __m512i low[kMaxText][2], high[kMaxText][2];
  __m512i pairOrder;
  __m512i firstTwo[3], third[3];
};

__attribute__((target(PLAINTEX_AVX512))) Avx512Tables loadTables(const BodyScanTables& tables) {
  Avx512Tables loaded;
  for (std::size_t s = 0; s < kMaxText; ++s)
    for (std::size_t half = 0; half < 2; ++half) {
      loaded.low[s][half] = _mm512_load_si512(tables.slots[s] + 64 * half);
      loaded.high[s][half] = _mm512_load_si512(tables.slots[s] + 128 + 64 * half);
    }
  loaded.pairOrder = _mm512_load_si512(kPairOrder.data());
  for (std::size_t r = 0; r < 3; ++r) {
    loaded.firstTwo[r] = _mm512_load_si512(kTripleIndex.firstTwo.data() + 64 * r);
    loaded.third[r] = _mm512_load_si512(kTripleIndex.third.data() + 64 * r);
  }
  return loaded;
}

// The n-th bytes of the texts of the bytes of `wanted` (a mask over `bytes`), 0 for the others.
__attribute__((target(PLAINTEX_AVX512), always_inline)) inline __m512i slot(const Avx512Tables& t, std::size_t n,
                                                                             __m512i bytes, __mmask64 wanted) {
  const __mmask64 top = _mm512_movepi8_mask(bytes);
  return _mm512_or_si512(_mm512_maskz_permutex2var_epi8(wanted & ~top, t.low[n][0], bytes, t.low[n][1]),
                         _mm512_maskz_permutex2var_epi8(wanted & top, t.high[n][0], bytes, t.high[n][1]));
}

// `bytes` in the order `order`, and the mask `present` in the same order.
__attribute__((target(PLAINTEX_AVX512), always_inline)) inline __m512i reorder(__m512i order, __m512i bytes) {
  // (The masked form, whose plain one GCC 12 takes for a read of an unset value.)
  return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, order, bytes);
}
__attribute__((target(PLAINTEX_AVX512), always_inline)) inline __mmask64 reorder(__m512i order, __mmask64 present) {
  if (present == ~std::uint64_t{0}) return present;
  return _mm512_movepi8_mask(reorder(order, _mm512_movm_epi8(present)));
}

// Packs a register of texts by leaving out the zero bytes; sets `*ends` to the end of the text
// of its first `endLane` + 1 bytes when `endLane` is one of its 64.
__attribute__((target(PLAINTEX_AVX512), always_inline)) inline char* pack(__m512i texts, unsigned endLane, char* out,
                                                                           char** ends) {
  const __mmask64 kept = _mm512_test_epi8_mask(texts, texts);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, texts));
  if (endLane < 64) *ends = out + _mm_popcnt_u64(_bzhi_u64(kept, endLane + 1));
  return out + _mm_popcnt_u64(kept);
}

// One step: the texts of the bytes of `present` (a mask over the 64 of `bytes`) looked up,
// interleaved into two bytes a byte where none has a third, else three, and packed by leaving
// out the zero bytes. Writes up to 64 bytes past its text; returns the end of the text, and in
// `ends` (when given) the end of the text of the last byte of `lineEnds`.
__attribute__((target(PLAINTEX_AVX512), always_inline)) inline char* decodeStep(
    const Avx512Tables& t, __m512i bytes, __mmask64 present, char* out, __mmask64 lineEnds, char** ends) {
  constexpr unsigned kNone = 64;
  const unsigned last = lineEnds ? 63 - static_cast<unsigned>(__builtin_clzll(lineEnds)) : 0;
  const __m512i third = slot(t, 2, bytes, present);
  if (_mm512_test_epi8_mask(third, third) == 0) {
    const __m512i ordered = reorder(t.pairOrder, bytes);
    const __mmask64 wanted = reorder(t.pairOrder, present);
    const __m512i first = slot(t, 0, ordered, wanted), second = slot(t, 1, ordered, wanted);
    // Half h: the two bytes of each of the step's bytes 32h to 32h + 31, in order.
    const unsigned lane = 2 * (last % 32) + 1;
    out = pack(_mm512_unpacklo_epi8(first, second), lineEnds && last < 32 ? lane : kNone, out, ends);
    return pack(_mm512_unpackhi_epi8(first, second), lineEnds && last >= 32 ? lane : kNone, out, ends);
  }
  const __m512i first = slot(t, 0, bytes, present), second = slot(t, 1, bytes, present);
  const unsigned endSlot = 3 * last + 2;
  for (unsigned r = 0; r < 3; ++r) {
    const __m512i texts = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(first, t.firstTwo[r], second),
                                                       kTripleIndex.isThird[r], t.third[r], third);
    out = pack(texts, lineEnds && endSlot / 64 == r ? endSlot % 64 : kNone, out, ends);
  }
  return out;
}

__attribute__((target(PLAINTEX_AVX512))) __mmask64 lineEndsOf(__m512i bytes, __mmask64 present) {
  return present & (_mm512_cmpeq_epi8_mask(bytes, _mm512_setzero_si512()) |
                    _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n')) |
                    _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r')));
}

// 64 bytes a step, up to the first line end; the last step loads and looks up only the bytes
// that are there.
__attribute__((target(PLAINTEX_AVX512))) BodyScan::Line lineByAvx512(const BodyScanTables& tables,
                                                                     const unsigned char* in, std::size_t size,
                                                                     char* out) {
  const Avx512Tables t = loadTables(tables);
  for (std::size_t i = 0; i < size;) {
    const std::size_t count = std::min<std::size_t>(64, size - i);
    const __mmask64 present = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count));
    const __m512i bytes = _mm512_maskz_loadu_epi8(present, in + i);
    const __mmask64 ends = lineEndsOf(bytes, present);
    if (ends == 0) {
      out = decodeStep(t, bytes, present, out, 0, nullptr);
      i += count;
      continue;
    }
    const unsigned taken = static_cast<unsigned>(__builtin_ctzll(ends));
    out = decodeStep(t, bytes, _bzhi_u64(~std::uint64_t{0}, taken), out, 0, nullptr);
    return {i + taken, out};
  }
  return {size, out};
}

__attribute__((target(PLAINTEX_AVX512))) BodyScan::Text textByAvx512(const BodyScanTables& tables,
                                                                     const unsigned char* in, std::size_t size,
                                                                     char* out) {
  const Avx512Tables t = loadTables(tables);
  char* afterLineEnd = nullptr;
  for (std::size_t i = 0; i < size; i += 64) {
    const std::size_t count = std::min<std::size_t>(64, size - i);
    const __mmask64 present = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count));
    const __m512i bytes = _mm512_maskz_loadu_epi8(present, in + i);
    out = decodeStep(t, bytes, present, out, lineEndsOf(bytes, present), &afterLineEnd);
  }
  return {out, afterLineEnd};
}

#endif

}  // namespace

BodyScan::Line BodyScan::decodeLine(const char* in, std::size_t size, char* out, BodyScanPath path) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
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
