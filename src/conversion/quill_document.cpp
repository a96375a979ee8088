#include "quill_document.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ql_charset.h"
#include "quill_body_scan.h"
#include "quill_bytes.h"

// The scans for a paragraph's style bytes and for the body's line ends take 16 bytes a step
// where the processor has SSE2 (every x86-64 one), a byte a step elsewhere.
#if defined(__SSE2__)
#define PLAINTEX_SCAN_SSE2 1
#include <emmintrin.h>
#endif

// A paragraph's bytes from its offset to `end`, and where the next one starts: after the zero
// byte that ends it, or right at `end` where the paragraph is a piece of a longer one.
struct ParagraphList::Span {
  std::size_t end, next;
  bool piece = false;
};

namespace {

constexpr std::string_view kSoftHyphenUtf8 = "\xC2\xAD";

// A paragraph's place is remembered every so many paragraphs, so that one far into the text is
// found without a search from its start: 4 bytes for every 512 paragraphs.
constexpr std::size_t kPlaceEvery = 512;
// The top bit of a remembered place: the paragraph starts a page.
constexpr std::uint32_t kBreakBefore = std::uint32_t{1} << 31;

// Whether the byte toggles a style: the toggles are the five bytes from kBoldToggle on.
constexpr bool isStyleToggle(unsigned char byte) { return static_cast<unsigned char>(byte - kBoldToggle) < 5; }

// Where the first style toggle of `bytes` lies; their size when none does.
std::size_t firstStyleToggle(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
#ifdef PLAINTEX_SCAN_SSE2
  const __m128i first = _mm_set1_epi8(static_cast<char>(kBoldToggle)), last = _mm_set1_epi8(4);
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i offsets = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), first);
    const int toggles = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offsets, last), offsets));
    if (toggles != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(toggles)));
  }
#endif
  for (; i < bytes.size(); ++i)
    if (isStyleToggle(data[i])) return i;
  return bytes.size();
}

// The line ends of a stretch of the body: its zero bytes, its line breaks (LF and CR) and where
// the last line end of either kind lies (npos for none), found in one pass.
struct LineEnds {
  std::int64_t zeros = 0, breaks = 0;
  std::size_t last = std::string_view::npos;
};

LineEnds findLineEnds(std::string_view bytes) {
  LineEnds found;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
#ifdef PLAINTEX_SCAN_SSE2
  const __m128i zero = _mm_setzero_si128(), lineFeed = _mm_set1_epi8('\n'), carriageReturn = _mm_set1_epi8('\r');
  const auto sum = [&zero](__m128i counts) {
    const __m128i halves = _mm_sad_epu8(counts, zero);
    return _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
  };
  while (i + 16 <= bytes.size()) {
    // Each byte's counts in a byte of their own, added up before they can overflow.
    __m128i zeros = zero, breaks = zero;
    const std::size_t steps = std::min<std::size_t>((bytes.size() - i) / 16, 255);
    for (std::size_t step = 0; step < steps; ++step, i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i isZero = _mm_cmpeq_epi8(block, zero);
      const __m128i isBreak = _mm_or_si128(_mm_cmpeq_epi8(block, lineFeed), _mm_cmpeq_epi8(block, carriageReturn));
      zeros = _mm_sub_epi8(zeros, isZero);
      breaks = _mm_sub_epi8(breaks, isBreak);
      const int ends = _mm_movemask_epi8(_mm_or_si128(isZero, isBreak));
      if (ends != 0) found.last = i + 31 - static_cast<std::size_t>(std::countl_zero(static_cast<unsigned>(ends)));
    }
    found.zeros += sum(zeros);
    found.breaks += sum(breaks);
  }
#endif
  for (; i < bytes.size(); ++i) {
    found.zeros += data[i] == 0;
    found.breaks += data[i] == '\n' || data[i] == '\r';
    if (isLineEndByte(data[i])) found.last = i;
  }
  return found;
}

// What each byte becomes in a run's text: its plain text, but for the soft hyphen, which a run
// keeps (U+00AD), and a line break, '\n' (the style toggles never reach it, a page break is
// dropped); decoded by the body scan, a stretch between toggles at a time.
const BodyScan& runScan(QuillMachine machine) {
  const auto texts = [](QuillMachine of) {
    std::array<std::string_view, 256> texts = plainTexts(of);
    texts[kSoftHyphen] = kSoftHyphenUtf8;
    return texts;
  };
  static const BodyScan ql(texts(QuillMachine::QL), "\n");
  static const BodyScan pc(texts(QuillMachine::PC), "\n");
  return machine == QuillMachine::PC ? pc : ql;
}

bool holdsPageBreak(std::string_view paragraph) {
  return std::memchr(paragraph.data(), kPageBreak, paragraph.size()) != nullptr;
}

// Turns text bytes into runs of styled text by the shared byte rules, one paragraph at a time.
class RunBuilder {
 public:
  explicit RunBuilder(QuillMachine machine)
      : kinds_(byteKinds(machine)), utf8_(characterTable(machine)), scan_(runScan(machine)) {}
  // Applies one byte that does not end the paragraph.
  void add(unsigned char byte) {
    switch (byte) {
      case kTab: append("\t"); return;
      case kPageBreak: pageBreak_ = true; return;
      case kBoldToggle: toggle(kBold); return;
      case kUnderlineToggle: toggle(kUnderline); return;
      case kSubscriptToggle: toggle(kSubscript); return;
      case kSuperscriptToggle: toggle(kSuperscript); return;
      case kItalicToggle: toggle(kItalic); return;
      case kSoftHyphen: append(kSoftHyphenUtf8); return;
      case '\n':
      case '\r': append("\n"); return;  // a line break, the paragraph and its styles go on
      default: break;
    }
    if (kinds_[byte] != kDrop) append(std::string_view(utf8_[byte].bytes, utf8_[byte].size));
  }
  // The runs of a paragraph's bytes (without its zero byte), from the styles given: the
  // stretches between its style toggles decoded whole, each into its run's text at once.
  std::vector<TextRun> paragraph(std::string_view bytes, unsigned char style = 0) {
    style_ = style;
    if (holdsPageBreak(bytes)) pageBreak_ = true;
    for (;;) {
      const std::size_t toggle = firstStyleToggle(bytes);
      if (toggle > 0) {
        char* to = room(BodyScan::room(toggle));
        size_ = static_cast<std::size_t>(scan_.decodeText(bytes.data(), toggle, to).end - text_.get());
      }
      if (toggle == bytes.size()) break;
      add(static_cast<unsigned char>(bytes[toggle]));
      bytes.remove_prefix(toggle + 1);
    }
    endStyle_ = style_;
    return finish();
  }
  // The styles in force at the end of the last paragraph made.
  unsigned char endStyle() const { return endStyle_; }
  // The runs so far, and a fresh start for the next paragraph: every style off.
  std::vector<TextRun> finish() {
    endRun();
    style_ = 0;
    return std::move(runs_);
  }
  // Whether a page break came since the last call.
  bool takePageBreak() { return std::exchange(pageBreak_, false); }

 private:
  // Room for `count` bytes after the run's text so far, where they go.
  char* room(std::size_t count) {
    if (size_ + count > capacity_) {
      capacity_ = std::max(size_ + count, 2 * capacity_);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
      if (size_ > 0) std::memcpy(grown.get(), text_.get(), size_);
      text_ = std::move(grown);
    }
    return text_.get() + size_;
  }
  void append(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void toggle(unsigned char style) {
    endRun();
    style_ ^= style;
  }
  void endRun() {
    if (size_ == 0) return;
    // A copy of exactly its size: the builder's buffer keeps its room for the next run.
    runs_.push_back(TextRun{std::string(text_.get(), size_), style_});
    size_ = 0;
  }
  const std::array<unsigned char, 256>& kinds_;
  const std::array<QlUtf8, 256>& utf8_;
  const BodyScan& scan_;
  std::vector<TextRun> runs_;
  std::unique_ptr<char[]> text_;  // the run's text so far, and room after it
  std::size_t size_ = 0, capacity_ = 0;
  unsigned char style_ = 0, endStyle_ = 0;
  bool pageBreak_ = false;
};

// A caption's runs; its line-feed and carriage-return bytes are dropped, as its one line has none.
std::vector<TextRun> captionRuns(std::string_view bytes, QuillMachine machine) {
  RunBuilder builder(machine);
  for (const char byte : bytes)
    if (byteKinds(machine)[static_cast<unsigned char>(byte)] != kEndLine) builder.add(static_cast<unsigned char>(byte));
  return builder.finish();
}

// A tab table number of the layout table, as an index into the document's tab tables.
using TabNumbers = std::vector<std::pair<int, int>>;

int tabTableIndex(const TabNumbers& numbers, int number) {
  for (const auto& [tableNumber, index] : numbers)
    if (tableNumber == number) return index;
  return -1;
}

// The formats of the first `slots` paragraphs from the table that matched them.
PageTextAlignment pageTextAlignmentOf(unsigned char code) {
  switch (code) {
    case 1: return PageTextAlignment::Left;
    case 2: return PageTextAlignment::Centre;
    case 3: return PageTextAlignment::Right;
    default: return PageTextAlignment::None;
  }
}

// The tab tables after the layout's fixed part, up to the table numbered 0 or the first one
// that does not fit; a stop past the page's 80 columns is left out.
TabNumbers readTabTables(std::string_view layout, std::size_t start, std::vector<std::vector<TabStop>>& tables) {
  TabNumbers numbers;
  const auto* bytes = reinterpret_cast<const unsigned char*>(layout.data());
  std::size_t position = start;
  while (position + 2 <= layout.size() && bytes[position] != 0) {
    const int number = bytes[position];
    const std::size_t length = bytes[position + 1];
    if (length < 2 || length % 2 != 0 || position + length > layout.size()) break;
    std::vector<TabStop> stops;
    for (std::size_t stop = position + 2; stop < position + length; stop += 2) {
      if (bytes[stop] > 80) continue;
      // A kind Quill does not know is taken for the plain left stop.
      const unsigned char kind = bytes[stop + 1];
      stops.push_back(TabStop{bytes[stop], kind <= 3 ? static_cast<TabKind>(kind) : TabKind::Left});
    }
    if (tabTableIndex(numbers, number) < 0) {
      numbers.emplace_back(number, static_cast<int>(tables.size()));
      tables.push_back(std::move(stops));
    }
    position += length;
  }
  return numbers;
}

// The layout's fixed part, when its values make a page: room for the header, the footer and two
// lines of text, alignments Quill knows. A page length of 0 is one endless page, which has room
// for everything.
bool readPageLayout(std::string_view layout, QuillMachine machine, QuillDocument& document) {
  const LayoutFields& at = layoutFields(machine);
  if (layout.size() < at.FixedSize) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(layout.data());
  PageLayout page;
  page.BottomMargin = bytes[at.BottomMargin];
  page.PageLength = bytes[at.PageLength];
  page.FirstPageNumber = bytes[at.FirstPage];
  page.TopMargin = bytes[at.TopMargin];
  page.HeaderMargin = bytes[at.HeaderMargin];
  page.FooterMargin = bytes[at.FooterMargin];
  if (bytes[at.HeaderAlign] > 3 || bytes[at.FooterAlign] > 3) return false;
  if (page.PageLength > 0 &&
      page.TopMargin + page.BottomMargin + page.HeaderMargin + page.FooterMargin + 4 > page.PageLength)
    return false;
  document.Layout = page;
  document.Header.Align = pageTextAlignmentOf(bytes[at.HeaderAlign]);
  document.Footer.Align = pageTextAlignmentOf(bytes[at.FooterAlign]);
  document.Header.Bold = bytes[at.HeaderBold] == 1;
  document.Footer.Bold = bytes[at.FooterBold] == 1;
  return true;
}

Alignment alignmentOf(unsigned char byte, QuillMachine machine) {
  switch (justificationCode(byte, machine).value_or(0)) {
    case 1: return Alignment::Centre;
    case 2: return Alignment::Justified;
    default: return Alignment::Left;
  }
}

// Quill writes a paragraph's length in 16 bits, so no paragraph of its own is longer. A longer
// one (a damaged file, text made elsewhere) is held as paragraphs of at most this length, each
// broken after a line break where it has one, its styles running on: so that making a paragraph
// costs a bounded amount of memory whatever the text.
constexpr std::size_t kMaxParagraph = 65535;

using Span = ParagraphList::Span;

// The paragraph that starts `ahead`, the text's next min(`left`, kMaxParagraph + 1) bytes of the
// `left` up to its end, its offsets from that start.
Span spanIn(std::string_view ahead, std::size_t left) {
  if (const void* zero = std::memchr(ahead.data(), 0, ahead.size())) {
    const auto end = static_cast<std::size_t>(static_cast<const char*>(zero) - ahead.data());
    return {end, end + 1};
  }
  if (left <= kMaxParagraph) return {left, left};  // the text after the last zero byte
  std::size_t end = kMaxParagraph;
  for (std::size_t at = end; at > 1; --at)
    if (ahead[at - 1] == '\n' || ahead[at - 1] == '\r') {
      end = at;
      break;
    }
  return {end, end, true};
}

Span spanAt(std::string_view text, std::size_t offset) {
  const Span span = spanIn(text.substr(offset, kMaxParagraph + 1), text.size() - offset);
  return {offset + span.end, offset + span.next, span.piece};
}

// The stretches of bold text among a paragraph's runs.
std::int64_t boldRuns(const std::vector<TextRun>& runs) {
  std::int64_t count = 0;
  bool bold = false;
  for (const TextRun& run : runs) {
    const bool isBold = run.Style & kBold;
    if (isBold && !bold) ++count;
    bold = isBold;
  }
  return count;
}

// A body's figures counted block by block as it is read: its paragraphs are walked as the
// whole text's are, each counted once it is whole, and none of the text is kept beyond the
// paragraph not yet ended (at most Quill's longest and a block), so that a body of any length
// costs the same. The text ends at its last line end, which is known only once the body has
// ended: a piece of a long paragraph with no line end beyond its longest is text only if one
// comes later, so its bold runs are held apart until then, and the bytes from its start up to
// the last line end kept (fewer than a paragraph of Quill's longest) to count again if none does.
class BodyFigures {
 public:
  explicit BodyFigures(QuillMachine machine) : machine_(machine) {}

  void add(std::string_view block) {
    const LineEnds ends = findLineEnds(block);
    zeros_ += ends.zeros;
    lineBreaks_ += ends.breaks;
    if (ends.last != std::string_view::npos) {
      lineEnd_ = seen_ + ends.last + 1;
      // Every piece held apart ends before it.
      boldRuns_ += std::exchange(heldRuns_, 0);
      held_.reset();
    }
    seen_ += block.size();
    pending_ += block;
    walk(false);
  }
  // The figures, once the body has ended; the text after its last zero byte is its last
  // paragraph, up to its last line end (what follows is in no paragraph), which ends it.
  QuillBodyFigures finish() {
    if (held_) {
      pending_ = std::move(held_->bytes);
      style_ = held_->style;
      held_.reset();
    } else {
      pending_.resize(lineEnd_ - walked_);
    }
    walk(true);
    return {zeros_ + lineBreaks_, boldRuns_};
  }
  std::int64_t quillParagraphs() const { return zeros_; }

 private:
  // The paragraphs of the pending text that are whole: ended by a zero byte, or as long as a
  // piece of a longer one; all of them at the end.
  void walk(bool last) {
    std::size_t offset = 0;
    while (offset < pending_.size()) {
      const std::size_t left = pending_.size() - offset;
      if (!last && left <= kMaxParagraph && !std::memchr(pending_.data() + offset, 0, left)) break;
      const Span span = spanAt(pending_, offset);
      std::size_t end = span.end;
      // The last paragraph's last line end ends it rather than breaking a line within it.
      if (last && !span.piece && end == pending_.size() && end > offset && pending_[end - 1] != '\0') --end;
      const std::size_t start = walked_ + offset;
      if (!last && span.piece && !held_ && lineEnd_ <= start + kMaxParagraph)
        held_ = Held{pending_.substr(offset, lineEnd_ - start), style_};
      (held_ ? heldRuns_ : boldRuns_) += count(std::string_view(pending_).substr(offset, end - offset), span.piece);
      offset = span.next;
    }
    walked_ += offset;
    pending_.erase(0, offset);
  }

  std::int64_t count(std::string_view paragraph, bool piece) {
    // A paragraph without a bold toggle, and without bold running into it, has no bold text.
    if (style_ == 0 && !piece && !std::memchr(paragraph.data(), kBoldToggle, paragraph.size())) return 0;
    RunBuilder builder(machine_);
    const std::int64_t runs = boldRuns(builder.paragraph(paragraph, style_));
    style_ = piece ? builder.endStyle() : 0;
    return runs;
  }

  QuillMachine machine_;
  std::string pending_;
  unsigned char style_ = 0;  // the styles running into the next piece of a long paragraph
  std::int64_t zeros_ = 0, lineBreaks_ = 0, boldRuns_ = 0;
  std::size_t seen_ = 0, walked_ = 0, lineEnd_ = 0;  // offsets in the body
  // The first piece held apart: its bytes up to the last line end, and the styles it starts with.
  struct Held {
    std::string bytes;
    unsigned char style = 0;
  };
  std::optional<Held> held_;
  std::int64_t heldRuns_ = 0;
};

}  // namespace

// A body's bytes as the file holds them, and what was found in them when they were read.
struct ParagraphList::Text {
  // Kept: the bytes from the body start up to the text's last line end. Or none, and read again
  // from the source, which must still hold them as they were when the text was read (what
  // follows may change, as the plain reader lets it), at the body's offset in it.
  std::string bytes;
  std::shared_ptr<ByteSource> source;
  std::int64_t start = 0;
  std::string fileName;  // for the message when the source no longer holds the text
  mutable std::mutex reading;  // for a source that reads at offsets on one thread at a time
  std::size_t length = 0;  // of the text, up to its last line end
  QuillMachine machine = QuillMachine::QL;
  std::size_t paragraphs = 0;  // each zero byte ends one; the bytes after the last are one more
  // The bytes after the last line end, which no paragraph holds: the text ends before them.
  std::size_t leftOut = 0;
  std::int64_t lineBreaks = 0;
  // The formats of the first paragraphs, from the paragraph table; the rest have the defaults.
  std::vector<ParagraphFormat> formats;
  // The offset of every kPlaceEvery-th paragraph, with kBreakBefore when it starts a page.
  std::vector<std::uint32_t> places;
  // Where a piece of a paragraph longer than Quill's starts, and the styles in force there.
  std::vector<std::pair<std::uint32_t, unsigned char>> pieces;
  // While the document is read: where each of the first paragraphs ends, as many as a paragraph
  // table can have slots, for checking the table against the text.
  std::vector<std::uint32_t> ends;

  unsigned char styleAt(std::size_t offset) const {
    const auto found = std::lower_bound(pieces.begin(), pieces.end(), std::make_pair(static_cast<std::uint32_t>(offset), static_cast<unsigned char>(0)));
    return found != pieces.end() && found->first == offset ? found->second : 0;
  }
  // The source no longer holds the text: the plain reader's read error, with `reason`.
  [[noreturn]] void changed(const std::string& reason = kChangedWhileRead) const {
    throw QuillTextChanged(quillFailureMessage(QuillFailure::ReadError, fileName) + ": " + reason);
  }
};

namespace {

// How much of a text read from its source again is read at a time: enough for the longest
// paragraph with room to go on, so that paragraphs asked for in order are read in few, large
// reads.
constexpr std::size_t kWindowSize = std::size_t{256} << 10;

}  // namespace

std::size_t ParagraphList::textParagraphs() const { return text_ ? text_->paragraphs : 0; }

std::size_t ParagraphList::size() const { return textParagraphs() + made_.size(); }

std::int64_t ParagraphList::lineBreaks() const {
  std::int64_t count = text_ ? text_->lineBreaks : 0;
  for (const Paragraph& paragraph : made_)
    for (const TextRun& run : paragraph.Runs) count += std::count(run.Text.begin(), run.Text.end(), '\n');
  return count;
}

std::string_view ParagraphList::textAt(std::size_t offset, std::size_t count) const {
  const Text& text = *text_;
  count = std::min(count, text.length - std::min(offset, text.length));
  if (!text.source) return std::string_view(text.bytes).substr(offset, count);
  if (count == 0) return {};
  Window& window = window_;
  if (offset >= window.start && offset - window.start + count <= window.size)
    return {window.bytes.get() + (offset - window.start), count};
  // Read from `offset` on, as far as the window or the text goes, the bytes the window holds from
  // there on kept; a source that ends before the text does, or a read that comes short, is a
  // source that no longer holds the text.
  // (No larger than the text: a short document's costs no more than its bytes.)
  if (!window.bytes) window.bytes = std::make_unique_for_overwrite<char[]>(std::min(kWindowSize, text.length));
  std::size_t done = 0;
  if (offset >= window.start && offset - window.start < window.size) {
    done = window.size - (offset - window.start);
    std::memmove(window.bytes.get(), window.bytes.get() + (offset - window.start), done);
  }
  window.start = offset;
  window.size = 0;
  const std::size_t wanted = std::min(std::max(count, kWindowSize), text.length - offset);
  std::unique_lock<std::mutex> lock(text.reading, std::defer_lock);
  if (!text.source->readsAtFromThreads()) lock.lock();
  if (text.source->size() < text.start + static_cast<std::int64_t>(text.length)) text.changed();
  while (done < wanted) {
    const std::ptrdiff_t got = text.source->readAt(text.start + static_cast<std::int64_t>(offset + done),
                                                   window.bytes.get() + done, wanted - done);
    if (got < 0) text.changed(std::error_code(errno, std::generic_category()).message());
    if (got == 0) text.changed();
    done += static_cast<std::size_t>(got);
  }
  window.size = wanted;
  return {window.bytes.get(), count};
}

Span ParagraphList::spanOf(std::size_t offset, std::string_view& bytes) const {
  bytes = textAt(offset, kMaxParagraph + 1);
  const Span span = spanIn(bytes, text_->length - offset);
  return {offset + span.end, offset + span.next, span.piece};
}

void ParagraphList::checkPlace(const Place& place) const {
  // (A paragraph found where the reading found none is one of another text; a text kept is the
  // one the reading found.)
  const Text& text = *text_;
  if (!text.source) return;
  if (place.index < text.paragraphs && place.offset >= text.length) text.changed();
  if (place.index == text.paragraphs && place.offset != text.length) text.changed();
  if (place.index % kPlaceEvery != 0 || place.index >= text.paragraphs) return;
  if ((text.places[place.index / kPlaceEvery] & ~kBreakBefore) != place.offset) text.changed();
}

ParagraphList::Place ParagraphList::placeOf(std::size_t index, const Place& near) const {
  if (near.index == index) return near;
  Place place;
  place.index = index / kPlaceEvery * kPlaceEvery;
  const std::uint32_t remembered = text_->places[index / kPlaceEvery];
  place.offset = remembered & ~kBreakBefore;
  place.breakBefore = remembered & kBreakBefore;
  if (near.index > place.index && near.index < index) place = near;
  // The page break that starts the paragraph is in the one before, when there is a step to it:
  // an empty one holds none, whatever the place it was reached from said.
  while (place.index < index) {
    std::string_view bytes;
    const Span span = spanOf(place.offset, bytes);
    place.breakBefore = holdsPageBreak(bytes.substr(0, span.end - place.offset));
    place.offset = span.next;
    ++place.index;
    checkPlace(place);
  }
  return place;
}

Paragraph ParagraphList::make(const Place& place, Place* after) const {
  const Text& text = *text_;
  std::string_view bytes;
  const Span span = spanOf(place.offset, bytes);
  // The text after the last zero byte ends at its last line end, which ends that paragraph (as
  // it ends the plain text's last line) rather than breaking a line within it.
  std::size_t end = span.end;
  if (!span.piece && end == text.length && end > place.offset && bytes[end - 1 - place.offset] != '\0') --end;
  RunBuilder builder(text.machine);
  Paragraph paragraph;
  paragraph.Runs = builder.paragraph(bytes.substr(0, end - place.offset), text.styleAt(place.offset));
  paragraph.PageBreakBefore = place.breakBefore;
  if (place.index < text.formats.size()) paragraph.Format = text.formats[place.index];
  const Place next{place.index + 1, span.next, builder.takePageBreak()};
  checkPlace(next);
  *after = next;
  return paragraph;
}

Paragraph ParagraphList::operator[](std::size_t index) const {
  if (index >= textParagraphs()) return made_.at(index - textParagraphs());
  // Nearer from the paragraph after the last one made, or that one again (the layout asks again
  // for a paragraph that starts a page when it has ended the page before).
  const Place place = index == last_.index && index + 1 == next_.index ? last_ : placeOf(index, next_);
  last_ = place;
  return make(place, &next_);
}

Paragraph& ParagraphList::operator[](std::size_t index) {
  if (text_) {
    std::vector<Paragraph> paragraphs;
    paragraphs.reserve(size());
    for (const Paragraph& paragraph : *this) paragraphs.push_back(paragraph);
    made_ = std::move(paragraphs);
    text_.reset();
    next_ = breaks_ = last_ = Place{};
  }
  return made_.at(index);
}

ParagraphFormat ParagraphList::format(std::size_t index) const {
  if (index >= textParagraphs()) return made_.at(index - textParagraphs()).Format;
  return index < text_->formats.size() ? text_->formats[index] : ParagraphFormat{};
}

bool ParagraphList::pageBreakBefore(std::size_t index) const {
  if (index >= textParagraphs()) return made_.at(index - textParagraphs()).PageBreakBefore;
  breaks_ = placeOf(index, breaks_);
  return breaks_.breakBefore;
}

Paragraph ParagraphList::at(std::size_t index) const {
  if (index >= size()) throw std::out_of_range("no such paragraph");
  return (*this)[index];
}

const Paragraph& ParagraphList::const_iterator::operator*() const {
  if (!current_) current_ = (*list_)[index_];
  return *current_;
}

ParagraphList::const_iterator& ParagraphList::const_iterator::operator++() {
  ++index_;
  current_.reset();
  return *this;
}

namespace {

// As many paragraphs as a paragraph table can describe: the ends of these are kept while the
// document is read.
constexpr std::size_t kSlotsAtMost = 0x10000;

// Finds a body's paragraphs in its bytes: the place of every kPlaceEvery-th, the styles at the
// start of each piece of a paragraph longer than Quill's, where the first paragraphs end; and
// counts its zero bytes and line breaks. From the bytes kept, all at once; or block by block as
// they come, holding no more than the paragraph not yet whole, from bytes that are not kept.
class ParagraphIndexer {
 public:
  explicit ParagraphIndexer(ParagraphList::Text& text) : text_(text) {}

  // The whole text, up to its last line end.
  void indexAll(std::string_view bytes) {
    count(bytes);
    walk(bytes, true);
  }
  // The body's next bytes.
  void add(std::string_view block) {
    const std::size_t last = count(block);
    if (last != std::string_view::npos) lineEnd_ = seen_ + last + 1;
    seen_ += block.size();
    // The paragraph under way first, up to the zero byte that ends it where the block holds one
    // near enough; then the block's own paragraphs where they lie, and what is not yet whole of
    // them held. (Held and walked whole where no such zero byte comes.)
    if (!pending_.empty()) {
      const void* zero = std::memchr(block.data(), 0, std::min(block.size(), kMaxParagraph + 1));
      const std::size_t upTo = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - block.data()) + 1 : 0;
      const bool ends = zero && pending_.size() + upTo <= kMaxParagraph + 1;
      pending_.append(block.substr(0, ends ? upTo : block.size()));
      pending_.erase(0, walk(pending_, false));
      if (!ends) return;
      block.remove_prefix(upTo);
      if (!pending_.empty()) {
        pending_ += block;
        pending_.erase(0, walk(pending_, false));
        return;
      }
    }
    pending_.assign(block.substr(walk(block, false)));
  }
  // The body has ended: its last paragraphs, up to its last line end; what follows is left out.
  void finish() {
    pending_.resize(lineEnd_ - walked_);
    walk(pending_, true);
    pending_ = std::string();
    text_.length = lineEnd_;
    text_.leftOut = seen_ - lineEnd_;
  }
  std::size_t seen() const { return seen_; }
  std::int64_t zeros() const { return zeros_; }

 private:
  // Counts the line ends of `bytes`; where the last of them lies.
  std::size_t count(std::string_view bytes) {
    const LineEnds ends = findLineEnds(bytes);
    zeros_ += ends.zeros;
    text_.lineBreaks += ends.breaks;
    return ends.last;
  }
  // The paragraphs of `bytes`, which go on from where the last walk ended; until the body has
  // ended (`last`) only those that are whole: ended by a zero byte, or a piece of a longer one
  // that the text goes on after (a line end lies beyond it, so that the piece is not left out).
  // How far it got.
  std::size_t walk(std::string_view bytes, bool last) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const std::string_view ahead = bytes.substr(offset, kMaxParagraph + 1);
      const Span span = spanIn(ahead, bytes.size() - offset);
      const bool whole = span.next > span.end || (span.piece && lineEnd_ > walked_ + offset + kMaxParagraph);
      if (!last && !whole) break;
      record(walked_ + offset, ahead.substr(0, span.end), span.piece);
      offset += span.next;
    }
    walked_ += offset;
    return offset;
  }
  void record(std::size_t offset, std::string_view paragraph, bool piece) {
    ParagraphList::Text& text = text_;
    if (text.paragraphs % kPlaceEvery == 0)
      text.places.push_back(static_cast<std::uint32_t>(offset) | (breakBefore_ ? kBreakBefore : 0));
    if (piece) {
      RunBuilder builder(text.machine);
      builder.paragraph(paragraph, style_);
      style_ = builder.endStyle();
      text.pieces.emplace_back(static_cast<std::uint32_t>(offset + paragraph.size()), style_);
    } else {
      style_ = 0;
    }
    if (text.ends.size() < kSlotsAtMost) text.ends.push_back(static_cast<std::uint32_t>(offset + paragraph.size()));
    ++text.paragraphs;
    // The page break that starts a remembered place's paragraph is in the one before.
    breakBefore_ = text.paragraphs % kPlaceEvery == 0 && holdsPageBreak(paragraph);
  }

  ParagraphList::Text& text_;
  std::string pending_;  // the body's bytes from where the walk ended
  std::size_t seen_ = 0, lineEnd_ = 0, walked_ = 0;
  std::int64_t zeros_ = 0;
  unsigned char style_ = 0;  // the styles running into the next piece of a long paragraph
  bool breakBefore_ = false;
};

}  // namespace

// What reading one document takes: the input, the preamble, and the document as it is made.
struct DocumentReading {
  DocumentReading(ByteSource& source, std::shared_ptr<ByteSource> shared, const std::string& fileName,
                  QuillTextEnd textEnd)
      : source(source), shared(std::move(shared)), input(source), fileName(fileName), textEnd(textEnd) {}
  ByteSource& source;
  std::shared_ptr<ByteSource> shared;  // the same, when the document may hold it
  QuillInput input;
  const std::string& fileName;
  QuillTextEnd textEnd;
  QuillDocumentResult result;

  void fail(QuillFailure failure, const char* reason = nullptr) {
    result.Failure = failure;
    result.ErrorMessage = quillFailureMessage(failure, fileName);
    if (input.failed()) result.SystemError = source.error();
    result.FailureReason = reason;
  }

  // Hands up to `length` next bytes to `take` block by block, fewer where the data ends; returns
  // how many, or nothing when a read failed.
  template <class Take>
  std::optional<std::int64_t> readBlocks(std::int64_t length, Take take) {
    std::int64_t done = 0;
    while (done < length) {
      const std::string_view block =
          input.getBlock(static_cast<std::size_t>(std::min<std::int64_t>(length - done, QuillInput::kBufferSize)));
      if (block.empty()) break;
      take(block);
      done += static_cast<std::int64_t>(block.size());
    }
    if (input.failed()) return std::nullopt;
    return done;
  }

  // Up to `length` next bytes, or fewer where the data ends; nothing when a read failed.
  std::optional<std::string> readUpTo(std::int64_t length) {
    std::string bytes;
    // What the data can hold at most is reserved at once; from a source of unknown size the
    // text grows as it comes, never beyond what the text end says.
    const std::int64_t size = source.size();
    const std::int64_t left = size >= 0 ? std::max<std::int64_t>(size - input.position(), 0) : std::int64_t{1} << 20;
    bytes.reserve(static_cast<std::size_t>(std::min(length, left)));
    if (!readBlocks(length, [&bytes](std::string_view block) { bytes += block; })) return std::nullopt;
    return bytes;
  }

  bool read(QuillBodyKept kept);
  void takeCaptions(const QuillPreamble& file);
  std::optional<std::string> readBody(const QuillPreamble& file, QuillBodyKept kept, ParagraphIndexer& indexer);
  std::optional<std::string> readTableBytes(const QuillPreamble& file);
  std::optional<std::int64_t> countFigures(const QuillPreamble& file);
  void findTextEnd(QuillPreamble& file, std::optional<std::string>& body, ParagraphIndexer& indexer,
                   std::string& tables);
  void leaveOutAfterLastLineEnd(ParagraphList::Text& text);
  void readTables(const QuillPreamble& file, ParagraphList::Text* text, const std::optional<std::string>& tables);
  void readFormats(std::string_view paragraphTable, const QuillPreamble& file, const TabNumbers& tabNumbers,
                   ParagraphList::Text& text);
  std::optional<std::size_t> matchingSlots(std::string_view table, const QuillPreamble& preamble,
                                           const ParagraphList::Text& text) const;
};

// The preamble, the body and the tables after it, one after another as the file holds them; the
// body's paragraphs found in one pass over its bytes, kept or read again when they are made.
bool DocumentReading::read(QuillBodyKept kept) {
  const QuillPreambleResult preamble = readQuillPreamble(input);
  if (!preamble.read()) {
    fail(preamble.Failure, preamble.Reason);
    return false;
  }
  QuillPreamble file = preamble.Preamble;
  takeCaptions(file);
  // The text is read again only from a source that can seek and that the document may hold.
  if (kept == QuillBodyKept::Source && (!shared || source.size() < 0)) kept = QuillBodyKept::Text;
  auto text = std::make_shared<ParagraphList::Text>();
  text->machine = file.Machine;
  ParagraphIndexer indexer(*text);
  std::optional<std::string> body = readBody(file, kept, indexer);
  if (result.Failure != QuillFailure::None) return false;
  std::optional<std::string> tables = readTableBytes(file);
  if (kept == QuillBodyKept::Figures) {
    readTables(file, nullptr, tables);
    return true;
  }
  if (tables && !paragraphTableEndsText(*tables, file)) findTextEnd(file, body, indexer, *tables);
  if (body) {
    text->bytes = std::move(*body);
    leaveOutAfterLastLineEnd(*text);
    indexer.indexAll(text->bytes);
  } else {
    indexer.finish();
    result.LeftOut = static_cast<std::int64_t>(text->leftOut);
    text->source = shared;
    text->start = file.BodyStart;
    text->fileName = fileName;
  }
  result.Document.QuillParagraphs = indexer.zeros();
  readTables(file, text.get(), tables);
  text->ends = {};
  result.Document.Paragraphs.text_ = std::move(text);
  return true;
}

// The machine, and the header and footer: their bytes, their captions and their runs.
void DocumentReading::takeCaptions(const QuillPreamble& file) {
  QuillDocument& document = result.Document;
  document.Machine = file.Machine;
  document.HeaderBytes = file.HeaderBytes;
  document.FooterBytes = file.FooterBytes;
  document.HeaderCaption = headerCaption(file.HeaderBytes, file.Machine);
  document.FooterCaption = footerCaption(file.FooterBytes, file.Machine);
  document.Header.Runs = captionRuns(file.HeaderBytes, file.Machine);
  document.Footer.Runs = captionRuns(file.FooterBytes, file.Machine);
}

// The body up to the text end, or as far as the data goes: its bytes, or (kept as figures) none
// and its figures counted. A read that fails in it, or a file whose text changed meanwhile (its
// size when the text is read, and after, as the plain reader checks), is the failure set. A body
// read again later is not kept but handed to `indexer` as it comes.
std::optional<std::string> DocumentReading::readBody(const QuillPreamble& file, QuillBodyKept kept,
                                                     ParagraphIndexer& indexer) {
  const std::int64_t size = source.size();
  std::optional<std::string> body;
  std::optional<std::int64_t> bodySize;
  if (kept == QuillBodyKept::Figures) {
    bodySize = countFigures(file);
  } else if (kept == QuillBodyKept::Source) {
    bodySize = readBlocks(file.bodyLength(), [&indexer](std::string_view block) { indexer.add(block); });
  } else if ((body = readUpTo(file.bodyLength()))) {
    bodySize = static_cast<std::int64_t>(body->size());
  }
  if (!bodySize) {
    // A text cut short by a read error is refused, as the plain reader refuses it.
    fail(QuillFailure::ReadError);
    return std::nullopt;
  }
  if (size >= 0 && std::min(source.size(), file.TextEnd) != std::min(size, file.TextEnd)) {
    fail(QuillFailure::ReadError, kChangedWhileRead);
    return std::nullopt;
  }
  if (file.bodyLength() > 0) {
    result.TextEnd = file.TextEnd;
    result.DataEnd = file.BodyStart + *bodySize;
  }
  return body;
}

// The tables after the text, of the lengths the file header gives. A text cut short has none, and
// a read that fails in them leaves the text as it is.
std::optional<std::string> DocumentReading::readTableBytes(const QuillPreamble& file) {
  if (result.cutShort()) return std::nullopt;
  return readUpTo(file.TextEnd >= file.BodyStart ? std::int64_t{file.ParagraphTableLength} +
                                                       file.FreeSpaceTableLength + file.LayoutTableLength
                                                 : 0);
}

// What lies after the text's last line end is in no line of the plain text, and so in no
// paragraph either, so that every format has the plain text's text; the bytes left out are
// counted, as the plain reader counts them.
void DocumentReading::leaveOutAfterLastLineEnd(ParagraphList::Text& text) {
  std::size_t lineEnd = text.bytes.size();
  while (lineEnd > 0 && !isLineEndByte(static_cast<unsigned char>(text.bytes[lineEnd - 1]))) --lineEnd;
  result.LeftOut = static_cast<std::int64_t>(text.bytes.size() - lineEnd);
  text.leftOut = text.bytes.size() - lineEnd;
  text.bytes.resize(lineEnd);
  text.length = lineEnd;
}

// A paragraph table that is not at the text end: it is looked for after it by its own structure
// (in the data of a file, up to kParagraphTableSearch bytes on), and where it lists paragraphs that run past
// the text end, that is said, and with QuillTextEnd::Paragraphs the text is read up to them and
// the tables taken from there. Otherwise the tables stay those the file header gives: the bytes
// looked through are none of them (a file without a body has none).
void DocumentReading::findTextEnd(QuillPreamble& file, std::optional<std::string>& body, ParagraphIndexer& indexer,
                                  std::string& stated) {
  // Only in data of a known size: a pipe is read no further than its tables.
  if (source.size() < 0) return;
  std::string tables = stated;
  if (tables.size() < kParagraphTableSearch) {
    const std::optional<std::string> more = readUpTo(static_cast<std::int64_t>(kParagraphTableSearch - tables.size()));
    if (!more) return;
    tables += *more;
  }
  const std::optional<QuillTablesFound> found = findParagraphTable(tables, file);
  if (!found) return;
  result.StatedTextEnd = file.TextEnd;
  result.ParagraphsEnd = found->TextEnd;
  if (textEnd != QuillTextEnd::Paragraphs) return;
  const auto more = static_cast<std::size_t>(found->TextEnd - file.bodyEnd());
  // (The bytes the body goes on with follow it in the source: a body read again reads them there.)
  const std::string_view rest = std::string_view(tables).substr(0, more);
  if (body)
    body->append(rest);
  else
    indexer.add(rest);
  tables.erase(0, more);
  // The layout table as far as the data goes, up to Quill's longest.
  const std::size_t before = std::size_t{found->ParagraphTableLength} + found->FreeSpaceTableLength;
  if (tables.size() < before + 0xFFFF)
    if (const std::optional<std::string> rest = readUpTo(static_cast<std::int64_t>(before + 0xFFFF - tables.size())))
      tables += *rest;
  file = withTablesAt(file, *found);
  file.LayoutTableLength = static_cast<unsigned>(
      std::min<std::size_t>(tables.size() - std::min(tables.size(), before), file.LayoutTableLength));
  result.TextEnd = file.TextEnd;
  result.DataEnd = file.BodyStart + static_cast<std::int64_t>(body ? body->size() : indexer.seen());
  stated = std::move(tables);
}

// The page layout and the tab tables from the tables after the text, and the paragraphs' formats
// from the paragraph table where it matches `text`; the body's figures alone (no text) take no
// formats.
void DocumentReading::readTables(const QuillPreamble& file, ParagraphList::Text* text,
                                 const std::optional<std::string>& tables) {
  QuillDocument& document = result.Document;
  // The tables follow the text: the paragraph table at the text end, then the free-space table,
  // then the layout table, each of the length the file header gives.
  const auto tableAt = [&tables](std::size_t offset, std::size_t length) -> std::optional<std::string_view> {
    if (!tables || offset > tables->size() || length > tables->size() - offset) return std::nullopt;
    return std::string_view(*tables).substr(offset, length);
  };
  const std::optional<std::string_view> paragraphTable = tableAt(0, file.ParagraphTableLength);
  const std::optional<std::string_view> layoutTable =
      tableAt(file.ParagraphTableLength + file.FreeSpaceTableLength, file.LayoutTableLength);

  TabNumbers tabNumbers;
  const bool layoutRead = layoutTable && readPageLayout(*layoutTable, file.Machine, document);
  if (layoutRead) tabNumbers = readTabTables(*layoutTable, layoutFields(file.Machine).FixedSize, document.TabTables);
  if (text && paragraphTable)
    readFormats(*paragraphTable, file, tabNumbers, *text);
  else if (text)
    result.Warnings.push_back(QuillWarning::ParagraphTable);
  if (!layoutRead) result.Warnings.push_back(QuillWarning::LayoutTable);
}

// The paragraphs' formats from the paragraph table's slots, where the table matches the text;
// else a warning that it does not.
void DocumentReading::readFormats(std::string_view paragraphTable, const QuillPreamble& file,
                                  const TabNumbers& tabNumbers, ParagraphList::Text& text) {
  const std::optional<std::size_t> slots = matchingSlots(paragraphTable, file, text);
  if (!slots) {
    result.Warnings.push_back(QuillWarning::ParagraphTable);
    return;
  }
  const auto* table = reinterpret_cast<const unsigned char*>(paragraphTable.data());
  for (std::size_t i = 0; i < *slots; ++i) {
    const ParagraphSlot slot = paragraphSlot(table, kFirstBodySlot + i, file.Machine);
    ParagraphFormat format;
    format.LeftMargin = slot.LeftMargin;
    format.IndentMargin = slot.IndentMargin;
    format.RightMargin = slot.RightMargin;
    format.Align = alignmentOf(slot.Justification, file.Machine);
    format.TabTable = tabTableIndex(tabNumbers, slot.TabTable);
    text.formats.push_back(format);
  }
}

// The body's figures, counted block by block as it is read and its text not kept; how many bytes
// it had, or nothing when a read failed.
std::optional<std::int64_t> DocumentReading::countFigures(const QuillPreamble& file) {
  BodyFigures figures(file.Machine);
  const std::optional<std::int64_t> read =
      readBlocks(file.bodyLength(), [&figures](std::string_view block) { figures.add(block); });
  if (read) {
    result.Document.Figures = figures.finish();
    result.Document.QuillParagraphs = figures.quillParagraphs();
  }
  return read;
}

// How many slots of the paragraph table describe exactly the text that was read: one slot for
// each Quill paragraph, in order, each at its offset and of its length, and one for the text
// after the last zero byte or none. Nothing when the table does not match.
std::optional<std::size_t> DocumentReading::matchingSlots(std::string_view table, const QuillPreamble& preamble,
                                                          const ParagraphList::Text& text) const {
  const QuillMachine machine = preamble.Machine;
  if (table.size() < kParagraphTableHeaderSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
  const ParagraphTableHeader header = paragraphTableHeader(bytes, machine);
  const std::size_t used = header.Used;
  if (header.SlotSize != kParagraphSlotSize || used + 1 < kFirstBodySlot) return std::nullopt;
  if (kParagraphTableHeaderSize + (used + 1) * kParagraphSlotSize > table.size()) return std::nullopt;
  const std::size_t slots = used + 1 - kFirstBodySlot;
  const std::size_t ended = static_cast<std::size_t>(result.Document.QuillParagraphs);
  // A paragraph longer than Quill's has no slot that can describe it.
  if (!text.pieces.empty()) return std::nullopt;
  // The text after the last zero byte, up to its last line end and beyond it.
  const bool tail = text.paragraphs > ended || text.leftOut > 0;
  if (slots != ended && !(tail && slots == ended + 1)) return std::nullopt;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < slots; ++i) {
    const ParagraphSlot slot = paragraphSlot(bytes, kFirstBodySlot + i, machine);
    // (A slot after the last paragraph stands for the text left out after it.)
    const std::size_t end = i < text.ends.size() ? text.ends[i] : offset;
    // The text after the last zero byte is its slot's paragraph without the zero byte, or with it.
    const std::size_t length = end - offset + (i < ended ? 1 : text.leftOut);
    const bool lengthMatches = slot.Length == length || (i == ended && slot.Length == length + 1);
    if (slot.Offset != static_cast<std::uint64_t>(preamble.BodyStart) + offset || !lengthMatches)
      return std::nullopt;
    offset = end + 1;
  }
  return slots;
}

namespace {

QuillDocumentResult readDocument(ByteSource& source, const std::shared_ptr<ByteSource>& shared,
                                 const std::string& fileName, QuillBodyKept kept, QuillTextEnd textEnd) {
  DocumentReading reading(source, shared, fileName, textEnd);
  try {
    if (!reading.read(kept)) reading.result.Document = QuillDocument{};
  } catch (const std::bad_alloc&) {
    reading.result = QuillDocumentResult{};
    reading.fail(QuillFailure::OutOfMemory);
  }
  return std::move(reading.result);
}

}  // namespace

QuillDocumentResult ReadQuillDocument(ByteSource& source, const std::string& fileName, QuillBodyKept kept,
                                      QuillTextEnd textEnd) {
  return readDocument(source, nullptr, fileName, kept, textEnd);
}

QuillDocumentResult ReadQuillDocument(const std::shared_ptr<ByteSource>& source, const std::string& fileName,
                                      QuillBodyKept kept, QuillTextEnd textEnd) {
  return readDocument(*source, source, fileName, kept, textEnd);
}

QuillDocumentResult ReadQuillDocument(const std::string& fileName, QuillBodyKept kept, QuillTextEnd textEnd) {
  std::error_code error;
  const std::shared_ptr<ByteSource> file = OpenQuillFile(fileName, error);
  if (!file) {
    QuillDocumentResult result;
    result.Failure = QuillFailure::CannotOpen;
    result.ErrorMessage = quillFailureMessage(QuillFailure::CannotOpen, fileName);
    result.SystemError = error;
    return result;
  }
  return ReadQuillDocument(file, fileName, kept, textEnd);
}

const char* warningText(QuillWarning warning) {
  switch (warning) {
    case QuillWarning::ParagraphTable:
      return "the paragraph table does not match the text; paragraphs written with default margins, "
             "alignment and tabs";
    case QuillWarning::LayoutTable:
      return "the layout table is missing or damaged; default page layout used";
    case QuillWarning::PageTextCut:
      return "the page header or footer does not fit on its line; cut to what fits";
  }
  return "";
}

std::int64_t countLines(const QuillDocument& document) {
  if (document.Figures) return document.Figures->Lines;
  return document.QuillParagraphs + document.Paragraphs.lineBreaks();
}

std::int64_t countBoldRuns(const QuillDocument& document) {
  if (document.Figures) return document.Figures->BoldRuns;
  std::int64_t count = 0;
  for (const Paragraph& paragraph : document.Paragraphs) count += boldRuns(paragraph.Runs);
  return count;
}
