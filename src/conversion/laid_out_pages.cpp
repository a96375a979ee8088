#include "laid_out_pages.h"

#include "byte_copy.h"

#if defined(__SSE2__) || defined(_M_X64)
#define PLAINTEX_LAYOUT_SSE2 1
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace {

constexpr double kEpsilon = 1e-6;
constexpr std::string_view kSoftHyphen = "\xC2\xAD";

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
}

// The length in bytes of the character that starts at `at`.
std::size_t characterLength(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && isContinuation(text[end])) ++end;
  return end - at;
}

bool isSoftHyphenAt(std::string_view text, std::size_t at) { return text.substr(at, kSoftHyphen.size()) == kSoftHyphen; }

// The bytes of a word: all but blanks, tabs and line breaks; and those of them that are
// characters of the word with no soft hyphen starting at them.
constexpr auto kWordByte = [] {
  std::array<bool, 256> table{};
  table.fill(true);
  for (const unsigned char c : {' ', '\t', '\n', '\r'}) table[c] = false;
  return table;
}();
constexpr auto kPlainWordByte = [] {
  std::array<bool, 256> table = kWordByte;
  table[static_cast<unsigned char>(kSoftHyphen[0])] = false;
  return table;
}();

#ifdef PLAINTEX_LAYOUT_SSE2
// The set bits of a 16-bit mask (std::popcount is a library call without the POPCNT instruction).
int bitCount(unsigned mask) {
  mask -= (mask >> 1) & 0x5555;
  mask = (mask & 0x3333) + ((mask >> 2) & 0x3333);
  mask = (mask + (mask >> 4)) & 0x0F0F;
  return static_cast<int>((mask + (mask >> 8)) & 0x1F);
}
#endif

// Where the word's characters from `i` on end (at a blank, tab, line break or a byte that may
// start a soft hyphen), their columns added to `width`: 16 bytes at a time where SSE2 is there,
// the last few through a copy padded with blanks.
std::size_t plainWordEnd(std::string_view text, std::size_t i, std::size_t& width) {
#ifdef PLAINTEX_LAYOUT_SSE2
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  while (i < text.size()) {
    // The 16 bytes from `i`; near the text's end, the last 16 of the text (or a copy padded with
    // blanks, of a text shorter than that) taken as far as from `i`, its end an end too.
    __m128i bytes;
    unsigned shift = 0, last = 0;
    if (i + 16 <= text.size()) {
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    } else if (text.size() >= 16) {
      shift = static_cast<unsigned>(i - (text.size() - 16));
      last = 1u << (text.size() - i);
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + text.size() - 16));
    } else {
      char padded[16];
      std::fill(std::begin(padded), std::end(padded), ' ');
      std::copy(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), padded);
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded));
    }
    const __m128i end = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(bytes, ' '), is(bytes, '\t')),
                                                  _mm_or_si128(is(bytes, '\n'), is(bytes, '\r'))),
                                     is(bytes, kSoftHyphen[0]));
    const auto ends = (static_cast<unsigned>(_mm_movemask_epi8(end)) >> shift) | last;
    const auto continuations = static_cast<unsigned>(_mm_movemask_epi8(
                                   _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8('\xC0')), _mm_set1_epi8('\x80')))) >>
                               shift;
    // Most text is ASCII: no continuation byte to take off.
    if (ends == 0) {
      width += 16 - static_cast<std::size_t>(continuations != 0 ? bitCount(continuations) : 0);
      i += 16;
      continue;
    }
    const int n = std::countr_zero(ends);
    const unsigned before = continuations & ((1u << n) - 1);
    width += static_cast<std::size_t>(n - (before != 0 ? bitCount(before) : 0));
    return i + static_cast<std::size_t>(n);
  }
  return i;
#else
  for (; i < text.size() && kPlainWordByte[static_cast<unsigned char>(text[i])]; ++i) width += !isContinuation(text[i]);
  return i;
#endif
}

// Widths of text in the face: a fixed-pitch face's counted in characters rather than asked of the
// measure (a word's characters are counted as its bytes are read), and a blank's and a hyphen's
// in each style asked once.
class Widths {
 public:
  explicit Widths(const TextMeasure& measure) : measure_(measure), cell_(measure.cellWidth()) {
    blanks_.fill(-1);
    hyphens_.fill(-1);
  }
  // The width of `text`, which holds `characters` characters.
  double of(std::string_view text, unsigned char style, std::size_t characters) const {
    return cell_ > 0 ? cell_ * static_cast<double>(characters) : measure_.width(text, style);
  }
  double of(std::string_view text, unsigned char style) const {
    return cell_ > 0 ? of(text, style, characterCount(text)) : measure_.width(text, style);
  }
  double blank(unsigned char style) { return kept(blanks_, " ", style); }
  double hyphen(unsigned char style) { return kept(hyphens_, "-", style); }
  double cell() const { return cell_; }

 private:
  double kept(std::array<double, 256>& widths, std::string_view text, unsigned char style) {
    double& width = widths[style];
    if (width < 0) width = of(text, style);
    return width;
  }

  const TextMeasure& measure_;
  double cell_;
  std::array<double, 256> blanks_, hyphens_;  // by style, measured when first needed
};

// A word: characters between blanks, tabs and line breaks, in one or more styles, and the places
// (between two fragments, or inside one) where a soft hyphen lets the line break.
struct Fragment {
  std::string_view text;
  std::size_t characters = 0;
  unsigned char style = 0;
};
// A place in a word: a fragment, and a byte offset in it.
using WordPlace = std::pair<std::size_t, std::size_t>;
struct Word {
  std::span<const Fragment> fragments;
  std::span<const WordPlace> hyphens;  // in order
};

// The width of a fragment's bytes from `begin` to `end`.
double partWidth(const Widths& widths, const Fragment& fragment, std::size_t begin, std::size_t end) {
  if (begin == 0 && end == fragment.text.size()) return widths.of(fragment.text, fragment.style, fragment.characters);
  return widths.of(fragment.text.substr(begin, end - begin), fragment.style);
}

struct Token {
  enum Kind : unsigned char { Text, Blank, Tab, Break } kind = Text;
  unsigned char style = 0;  // of a blank, tab or line break
};

constexpr auto kTokenKinds = [] {
  std::array<Token::Kind, 256> table{};
  table.fill(Token::Text);
  table[' '] = Token::Blank;
  table['\t'] = Token::Tab;
  table['\n'] = table['\r'] = Token::Break;
  return table;
}();

// The word last read: its fragments and soft hyphens, in room that the words of a paragraph reuse.
struct WordRoom {
  std::vector<Fragment> fragments;
  std::vector<WordPlace> hyphens;
  Word word() const { return Word{fragments, hyphens}; }
};

// A paragraph's runs read a token at a time, as the layout places them: a word's bytes read as a
// block up to the next blank, tab, line break or possible soft hyphen, their characters counted on
// the way. Reading as the lines are made keeps no more of the paragraph at hand than its line.
class TokenReader {
 public:
  TokenReader() = default;
  explicit TokenReader(const std::vector<TextRun>& runs) : runs_(&runs) {}

  // The next token, false after the last; a word's fragments into `word`. A fragment is a view of
  // its run's text, or where a soft hyphen or the next run cuts it in two, a copy made whole at
  // the end of `copies` (whose room holds every byte of the runs, so that no view moves).
  bool next(Token& token, WordRoom& word, std::string& copies) {
    const std::vector<TextRun>& runs = *runs_;
    while (run_ < runs.size() && at_ >= runs[run_].Text.size()) ++run_, at_ = 0;
    if (run_ == runs.size()) return false;
    token.kind = kTokenKinds[static_cast<unsigned char>(runs[run_].Text[at_])];
    token.style = runs[run_].Style;
    if (token.kind != Token::Text) {
      ++at_;
      return true;
    }
    readWord(word, copies);
    return true;
  }

 private:
  // The word that starts at the next token, which may go on into the runs after its own.
  void readWord(WordRoom& word, std::string& copies) {
    const std::vector<TextRun>& runs = *runs_;
    word.fragments.clear();
    word.hyphens.clear();
    // Most words end inside their run, at a blank, and hold no soft hyphen: one fragment.
    {
      const TextRun& run = runs[run_];
      const std::string_view text = run.Text;
      std::size_t characters = 0;
      const std::size_t end = plainWordEnd(text, at_, characters);
      if (end > at_ && end < text.size() && kTokenKinds[static_cast<unsigned char>(text[end])] != Token::Text) {
        Fragment& fragment = word.fragments.emplace_back();
        fragment.text = text.substr(at_, end - at_);
        fragment.characters = characters;
        fragment.style = run.Style;
        at_ = end;
        return;
      }
    }
    bool copied = false;  // the last fragment is at the end of `copies`; else a view up to `at_`
    for (; run_ < runs.size(); ++run_, at_ = 0) {
      const TextRun& run = runs[run_];
      const std::string_view text = run.Text;
      bool inRun = false;  // the last fragment is a view of this run's text
      while (at_ < text.size()) {
        if (kTokenKinds[static_cast<unsigned char>(text[at_])] != Token::Text) return;
        if (word.fragments.empty() || word.fragments.back().style != run.Style) {
          word.fragments.emplace_back().style = run.Style;
          copied = false;
          inRun = true;
        }
        Fragment& fragment = word.fragments.back();
        if (isSoftHyphenAt(text, at_)) {
          word.hyphens.emplace_back(word.fragments.size() - 1, fragment.text.size());
          at_ += kSoftHyphen.size();
          inRun = fragment.text.empty();
          continue;
        }
        std::size_t characters = 0;
        std::size_t end = plainWordEnd(text, at_, characters);
        if (end == at_) ++end, ++characters;  // a 0xC2 that starts no soft hyphen
        if (!copied && !inRun && !fragment.text.empty()) {
          const std::size_t start = copies.size();
          copies.append(fragment.text);
          fragment.text = std::string_view(copies).substr(start);
          copied = true;
        }
        if (copied) {
          copies.append(text.substr(at_, end - at_));
          fragment.text = std::string_view(fragment.text.data(), fragment.text.size() + (end - at_));
        } else {
          fragment.text = text.substr(at_ - fragment.text.size(), fragment.text.size() + (end - at_));
        }
        fragment.characters += characters;
        inRun = true;
        at_ = end;
      }
    }
  }

  const std::vector<TextRun>* runs_ = nullptr;
  std::size_t run_ = 0, at_ = 0;  // where the next token starts
};

// The widths of a word's stretches between its soft hyphens, each measured once: stretch i ends
// at hyphen i, the last at the word's end. A line that breaks the word looks at each place once,
// so that a paragraph of any number of soft hyphens is laid out in time linear in its length.
// Into `stretches`, whose room the words of a paragraph share.
void stretchWidths(const Word& word, const Widths& widths, std::vector<double>& stretches) {
  stretches.clear();
  WordPlace from{0, 0};
  const auto widthTo = [&](WordPlace to) {
    double width = 0;
    for (std::size_t f = from.first; f <= to.first && f < word.fragments.size(); ++f) {
      const Fragment& fragment = word.fragments[f];
      const std::size_t begin = f == from.first ? from.second : 0, end = f == to.first ? to.second : fragment.text.size();
      if (end > begin) width += partWidth(widths, fragment, begin, end);
    }
    from = to;
    return width;
  };
  for (const WordPlace& hyphen : word.hyphens) stretches.push_back(widthTo(hyphen));
  stretches.push_back(widthTo({word.fragments.size(), 0}));
}

enum class LineAlign { Left, Centre, Right, Justified };

// What is placed on a line before it is finished: a word's fragment (or part of one), a blank, or
// a hyphen the layout added.
struct Item {
  double x = 0, width = 0;
  std::string_view text;  // in the paragraph's tokens, or a literal
  unsigned char style = 0;
  bool blank = false, padded = false;
};

// What the layout of one paragraph after another reuses: the widths it has asked for, the room of
// the words (of the one placed, and of those after a tab that it measures), a line's items and a
// justified line's gaps, and the lines the pages gave back, whose runs keep the room of their
// texts, so that a line costs no allocation once the first pages are laid out.
struct LayoutRoom {
  explicit LayoutRoom(const TextMeasure& measure) : widths(measure) {}
  static constexpr std::size_t kSpareLines = 1024;  // kept at most: a few pages' worth
  Widths widths;
  WordRoom word, ahead;
  std::string copies, aheadCopies;  // TokenReader::next
  std::vector<Item> items;
  std::vector<double> stretches, after;  // a word's stretches, and the widths of those after each
  std::vector<PlacedLine> spare;

  void giveBack(std::vector<PlacedLine>& lines) {
    for (PlacedLine& line : lines) {
      if (spare.size() == kSpareLines) break;
      line.runs.clear();  // nothing for a move to take along
      spare.push_back(std::move(line));
    }
    lines.clear();
  }
};

// The lines of one paragraph, placed across the paper.
class ParagraphLayout {
 public:
  ParagraphLayout(const PageFrame& frame, LayoutRoom& room, const std::vector<TabStop>* stops, int left, int indent,
                  int right, LineAlign align)
      : frame_(frame), room_(room), widths_(room.widths), items_(room.items), stops_(stops),
        left_(frame.columnX(left)), right_(frame.columnX(right)), align_(align) {
    start_ = cursor_ = frame.columnX(indent);
  }

  // Where the columns each tab takes are to be kept, in order.
  void recordTabs(std::vector<int>* tabs) { tabs_ = tabs; }

  // The lines of the runs, each with its paragraph and what ended it, are to follow those of
  // `lines`, as many at a time as more() makes.
  void begin(const std::vector<TextRun>& runs, std::size_t paragraph, std::vector<PlacedLine>& lines) {
    reader_ = TokenReader(runs);
    lines_ = &lines;
    paragraph_ = paragraph;
    done_ = false;
    items_.clear();
    itemBytes_ = 0;
    paragraphBytes_ = 0;
    for (const TextRun& run : runs) paragraphBytes_ += run.Text.size();
    room_.copies.clear();
    room_.copies.reserve(paragraphBytes_);
  }

  // The paragraph's next line at least, into the lines; false when it has none left.
  bool more() {
    if (done_) return false;
    const std::size_t before = linesMade_;
    Token token;
    while (linesMade_ == before) {
      if (!reader_.next(token, room_.word, room_.copies)) {
        finishLine(LineEnd::Text);
        done_ = true;
        break;
      }
      switch (token.kind) {
        case Token::Text: placeWord(room_.word.word()); break;
        case Token::Blank: placeBlank(token.style); break;
        case Token::Tab: placeTab(token.style); break;
        case Token::Break: finishLine(LineEnd::Text); break;
      }
    }
    return true;
  }

  // Every line of the runs at once.
  void layOut(const std::vector<TextRun>& runs, std::size_t paragraph, std::vector<PlacedLine>& lines) {
    begin(runs, paragraph, lines);
    while (more()) {
    }
  }

 private:
  // An item at the cursor, its fields set where they stay: an item made whole and copied is
  // written twice and read back before the first write is done, which stalls the processor.
  void placeItem(std::string_view text, unsigned char style, double width, bool blank) {
    Item& item = items_.emplace_back();
    itemBytes_ += text.size();
    item.x = cursor_;
    item.width = width;
    item.text = text;
    item.style = style;
    item.blank = blank;
    cursor_ += width;
  }

  void placeText(std::string_view text, unsigned char style, double width) {
    placeItem(text, style, width, false);
    hasWord_ = true;
  }

  // The word's characters from `from` up to `to`, each fragment's part as one piece.
  void placeWordPart(const Word& word, WordPlace from, WordPlace to) {
    for (std::size_t f = from.first; f <= to.first && f < word.fragments.size(); ++f) {
      const Fragment& fragment = word.fragments[f];
      const std::size_t begin = f == from.first ? from.second : 0;
      const std::size_t end = f == to.first ? to.second : fragment.text.size();
      if (end <= begin) continue;
      placeText(fragment.text.substr(begin, end - begin), fragment.style, partWidth(widths_, fragment, begin, end));
    }
  }

  bool fits(double width) const { return cursor_ + width <= right_ + kEpsilon; }

  // The part of a word not yet placed, from `start` on, and the widths that decide where the line
  // breaks it, taken from the stretches between its soft hyphens rather than measured again.
  struct WordTail {
    // `stretches` and `after` are the room the layout keeps for them, so that a word takes no
    // allocation of its own (most words are short, and a paragraph has many).
    WordTail(const Word& w, const Widths& widths, std::vector<double>& stretchRoom, std::vector<double>& afterRoom)
        : word(w), stretches(stretchRoom), after(afterRoom) {
      stretchWidths(w, widths, stretches);
      after.assign(stretches.size(), 0);
      for (std::size_t i = stretches.size() - 1; i > 0; --i) after[i - 1] = after[i] + stretches[i];
      first = stretches[0];
    }
    bool empty() const { return start.first >= word.fragments.size(); }
    double width() const { return first + after[hyphen]; }
    WordPlace end() const { return {word.fragments.size(), 0}; }

    // What is left after the word was broken at `place`, `placed` wide from `start`: the
    // hyphens up to the place are behind, and a place at a fragment's end starts the next one.
    void breakAt(WordPlace place, double placed) {
      const std::span<const WordPlace> hyphens = word.hyphens;
      double width = first;
      while (hyphen < hyphens.size() && hyphens[hyphen] <= place) width += stretches[++hyphen];
      first = std::max(width - placed, 0.0);
      start = place;
      if (start.first < word.fragments.size() && start.second >= word.fragments[start.first].text.size())
        start = {start.first + 1, 0};
    }

    const Word& word;
    std::vector<double>& stretches;  // stretchWidths
    std::vector<double>& after;      // the widths of the stretches after each, summed
    WordPlace start{0, 0};
    std::size_t hyphen = 0;  // the first hyphen after the place the word was last broken at
    double first = 0;        // from `start` to that hyphen (or to the word's end)
  };

  void placeWord(const Word& word) {
    // Most words have no soft hyphen: measured once, they go whole on this line or the next,
    // unless not even a line of their own holds them.
    if (word.hyphens.empty() && word.fragments.size() == 1) {
      const Fragment& fragment = word.fragments[0];
      const double width = widths_.of(fragment.text, fragment.style, fragment.characters);
      if (!fits(width) && hasWord_) finishLine(LineEnd::Blank);
      if (fits(width)) {
        placeText(fragment.text, fragment.style, width);
        return;
      }
    } else if (word.hyphens.empty()) {
      std::vector<double>& widths = room_.stretches;
      widths.clear();
      double whole = 0;
      for (const Fragment& fragment : word.fragments)
        whole += widths.emplace_back(widths_.of(fragment.text, fragment.style, fragment.characters));
      if (!fits(whole) && hasWord_) finishLine(LineEnd::Blank);
      if (fits(whole)) {
        for (std::size_t f = 0; f < word.fragments.size(); ++f)
          placeText(word.fragments[f].text, word.fragments[f].style, widths[f]);
        return;
      }
    }
    WordTail tail(word, widths_, room_.stretches, room_.after);
    for (;;) {
      if (fits(tail.width()) || tail.empty()) {
        placeWordPart(word, tail.start, tail.end());
        return;
      }
      if (placeBeforeHyphen(tail)) continue;
      if (!hasWord_) {
        placeCharactersThatFit(tail);
        continue;
      }
      finishLine(LineEnd::Blank);
    }
  }

  // The longest head of the word that fits with a hyphen after it; the line then ends. The heads
  // are looked at from the shortest until one is wider than the line, each once.
  bool placeBeforeHyphen(WordTail& tail) {
    const std::span<const WordPlace> hyphens = tail.word.hyphens;
    std::size_t best = hyphens.size();
    unsigned char bestStyle = 0;
    double head = tail.first, bestWidth = 0;
    for (std::size_t h = tail.hyphen; h < hyphens.size() && fits(head); head += tail.stretches[++h]) {
      const WordPlace place = hyphens[h];
      if (place == tail.start) continue;  // nothing before it
      // The hyphen takes the style of the character before it.
      const unsigned char style = tail.word.fragments[place.second > 0 ? place.first : place.first - 1].style;
      if (fits(head + widths_.hyphen(style))) best = h, bestStyle = style, bestWidth = head;
    }
    if (best == hyphens.size()) return false;
    placeWordPart(tail.word, tail.start, hyphens[best]);
    placeText("-", bestStyle, widths_.hyphen(bestStyle));
    finishLine(LineEnd::Hyphen);
    tail.breakAt(hyphens[best], bestWidth);
    return true;
  }

  // A word longer than the line is broken between characters: as many as fit, one at least.
  void placeCharactersThatFit(WordTail& tail) {
    const std::span<const Fragment> fragments = tail.word.fragments;
    std::size_t fragment = tail.start.first, offset = tail.start.second;
    double width = 0;
    bool any = false;
    for (; fragment < fragments.size(); ++fragment, offset = 0) {
      const Fragment& piece = fragments[fragment];
      for (; offset < piece.text.size();) {
        const std::size_t length = characterLength(piece.text, offset);
        const double next = widths_.of(piece.text.substr(offset, length), piece.style);
        if (any && !fits(width + next)) goto split;
        width += next;
        offset += length;
        any = true;
      }
    }
  split:
    placeWordPart(tail.word, tail.start, {fragment, offset});
    finishLine(LineEnd::InWord);
    tail.breakAt({fragment, offset}, width);
  }

  void placeBlank(unsigned char style) {
    // The blank at which a line was broken ends the line it was on.
    if (wrapped_ && items_.empty()) return;
    placeItem(" ", style, widths_.blank(style), true);
  }

  // The next stop after the cursor, as a place across the paper; false when there is none left
  // of the right margin.
  bool nextStop(TabKind& kind, double& x) const {
    if (!stops_) {
      const double column = std::floor((cursor_ - frame_.columnX(0)) / frame_.pitch() + kEpsilon);
      x = frame_.columnX((std::floor(column / kDefaultTabColumns) + 1) * kDefaultTabColumns);
      kind = TabKind::Left;
      return x < right_ - kEpsilon;
    }
    for (const TabStop& stop : *stops_) {
      const double at = frame_.columnX(stop.Column);
      const bool inside = stop.Kind == TabKind::Right ? at <= right_ + kEpsilon : at < right_ - kEpsilon;
      if (at > cursor_ + kEpsilon && inside) {
        kind = stop.Kind;
        x = at;
        return true;
      }
    }
    return false;
  }

  // The width of what follows the tab just read up to the next tab or line end, and of its part
  // before the first full stop: a right, centre or decimal stop places that text by them.
  void segmentWidths(double& whole, double& beforePoint) {
    TokenReader ahead = reader_;
    room_.aheadCopies.clear();
    room_.aheadCopies.reserve(paragraphBytes_);
    whole = 0;
    beforePoint = -1;
    Token token;
    while (ahead.next(token, room_.ahead, room_.aheadCopies) && (token.kind == Token::Text || token.kind == Token::Blank)) {
      if (token.kind == Token::Blank) {
        whole += widths_.blank(token.style);
        continue;
      }
      for (const Fragment& fragment : room_.ahead.fragments) {
        const std::size_t point = fragment.text.find('.');
        if (beforePoint < 0 && point != std::string::npos)
          beforePoint = whole + widths_.of(fragment.text.substr(0, point), fragment.style);
        whole += widths_.of(fragment.text, fragment.style, fragment.characters);
      }
    }
    if (beforePoint < 0) beforePoint = whole;
  }

  void placeTab(unsigned char style) {
    TabKind kind;
    double stop;
    if (!nextStop(kind, stop)) {
      if (tabs_) tabs_->push_back(1);
      placeBlank(style);
      return;
    }
    double target = stop;
    if (kind != TabKind::Left) {
      double whole, beforePoint;
      segmentWidths(whole, beforePoint);
      target = kind == TabKind::Right ? stop - whole : kind == TabKind::Centre ? stop - whole / 2 : stop - beforePoint;
      target = onCell(target);
    }
    if (tabs_) tabs_->push_back(static_cast<int>(std::lround(std::max(target - cursor_, 0.0) / frame_.pitch())));
    cursor_ = std::max(cursor_, target);
    afterTab_ = items_.size();
    hasWord_ = true;  // a word after a tab may go on to the next line
  }

  // A place rounded down to a whole column in a fixed-pitch face, where the text's columns are.
  double onCell(double x) const {
    const double cell = widths_.cell();
    if (cell <= 0) return x;
    return frame_.columnX(0) + std::floor((x - frame_.columnX(0)) / cell + kEpsilon) * cell;
  }

  // A line for the paragraph, taken from those the pages gave back where there is one.
  PlacedLine& newLine(LineEnd end) {
    std::vector<PlacedLine>& lines = *lines_;
    if (room_.spare.empty()) {
      lines.emplace_back();
    } else {
      lines.push_back(std::move(room_.spare.back()));
      room_.spare.pop_back();
    }
    PlacedLine& line = lines.back();
    line.row = 0;
    line.paragraph = paragraph_;
    line.end = end;
    ++linesMade_;
    return line;
  }

  void finishLine(LineEnd end) {
    const bool lastOfParagraph = end == LineEnd::Text;
    while (!items_.empty() && items_.back().blank) {
      cursor_ = items_.back().x;
      itemBytes_ -= items_.back().text.size();
      items_.pop_back();
    }
    double shift = 0;
    switch (align_) {
      case LineAlign::Justified:
        if (!lastOfParagraph) pad();
        break;
      case LineAlign::Centre: shift = onCell(start_ + (right_ - cursor_) / 2) - start_; break;
      case LineAlign::Right: shift = onCell(start_ + right_ - cursor_) - start_; break;
      case LineAlign::Left: break;
    }
    // The items joined into runs, and their characters put one after the other into the line's
    // text (the room of a line given back), of which each run's text is then a view.
    PlacedLine& line = newLine(end);
    std::vector<PlacedRun>& runs = line.runs;
    runs.clear();
    line.text.resize(itemBytes_);
    char* at = line.text.data();
    // The run being joined, kept apart until it is whole: a run's fields written and read back
    // at each item would wait on their own writes.
    double x = 0, width = 0;
    const char* text = at;
    unsigned char style = 0;
    bool joinable = false;
    const auto endRun = [&](const char* end) {
      PlacedRun& run = runs.emplace_back();
      run.x = x;
      run.width = width;
      run.text = std::string_view(text, static_cast<std::size_t>(end - text));
      run.style = style;
    };
    for (Item& item : items_) {
      item.x += std::max(shift, 0.0);
      if (!(joinable && !item.padded && style == item.style && std::abs(x + width - item.x) < kEpsilon)) {
        if (&item != &items_.front()) endRun(at);
        x = item.x, width = 0, text = at, style = item.style;
      }
      width += item.width;
      at = copyBytes(at, item.text);
      joinable = !item.padded;
    }
    if (!items_.empty()) endRun(at);
    items_.clear();
    itemBytes_ = 0;
    start_ = cursor_ = left_;
    hasWord_ = false;
    afterTab_ = 0;
    wrapped_ = !lastOfParagraph;
  }

  // A justified line reaches the right margin: the blanks between its words (after its last tab)
  // are widened, in whole columns in a fixed-pitch face as the QL padded them, the first gaps
  // taking one more where the columns do not share out evenly.
  void pad() {
    std::size_t first = afterTab_;
    while (first < items_.size() && items_[first].blank) ++first;
    std::size_t gaps = 0;
    for (std::size_t i = first; i < items_.size(); ++i) gaps += items_[i].blank;
    const double slack = right_ - cursor_;
    if (gaps == 0 || slack <= kEpsilon) return;
    const double cell = widths_.cell(), even = slack / static_cast<double>(gaps);
    long each = 0, more = 0;  // the columns of each gap, and how many take one more
    if (cell > 0) {
      const long cells = std::lround(slack / cell);
      each = cells / static_cast<long>(gaps), more = cells % static_cast<long>(gaps);
    }
    double moved = 0;
    long gap = 0;
    for (std::size_t i = first; i < items_.size(); ++i) {
      Item& item = items_[i];
      item.x += moved;
      if (!item.blank) continue;
      const double extra = cell > 0 ? cell * static_cast<double>(each + (gap < more)) : even;
      item.width += extra;
      item.padded = extra > kEpsilon;
      moved += extra;
      ++gap;
    }
    cursor_ += moved;
  }

  const PageFrame& frame_;
  LayoutRoom& room_;
  Widths& widths_;
  std::vector<Item>& items_;
  const std::vector<TabStop>* stops_;
  double left_, right_, start_, cursor_;
  LineAlign align_;
  bool hasWord_ = false, wrapped_ = false;
  std::size_t afterTab_ = 0;
  std::vector<int>* tabs_ = nullptr;
  TokenReader reader_;
  std::vector<PlacedLine>* lines_ = nullptr;
  std::size_t paragraph_ = PlacedLine::kPageText;
  std::size_t paragraphBytes_ = 0;
  std::size_t linesMade_ = 0;
  std::size_t itemBytes_ = 0;  // the bytes of the items' texts
  bool done_ = false;
};

LineAlign lineAlign(Alignment align) {
  switch (align) {
    case Alignment::Centre: return LineAlign::Centre;
    case Alignment::Justified: return LineAlign::Justified;
    case Alignment::Left: break;
  }
  return LineAlign::Left;
}

LineAlign lineAlign(PageTextAlignment align) {
  switch (align) {
    case PageTextAlignment::Left: return LineAlign::Left;
    case PageTextAlignment::Right: return LineAlign::Right;
    default: return LineAlign::Centre;
  }
}

// The header or footer of page `number`: its runs with "nnn" replaced, bold where it says.
std::vector<TextRun> pageTextRuns(const PageText& text, int number) {
  std::vector<TextRun> runs = withPageNumber(text.Runs, number);
  if (text.Bold)
    for (TextRun& run : runs) run.Style |= kBold;
  return runs;
}

// The lines of a header's or footer's runs between the columns their width gives them.
std::vector<PlacedLine> pageTextLines(const std::vector<TextRun>& runs, PageTextAlignment align, const PageFrame& frame,
                                      LayoutRoom& room) {
  double width = 0;
  for (const TextRun& run : runs) width += room.widths.of(run.Text, run.Style);
  const PageFrame::Columns columns = frame.pageTextColumns(width);
  ParagraphLayout layout(frame, room, nullptr, columns.left, columns.left, columns.right, lineAlign(align));
  std::vector<PlacedLine> lines;
  layout.layOut(runs, PlacedLine::kPageText, lines);
  return lines;
}

// A place in a header's or footer's runs: a run, and a byte offset in it.
struct RunPlace {
  std::size_t run = 0, offset = 0;
};

// The runs up to a place, without the blanks, tabs and soft hyphens that would end them.
std::vector<TextRun> runsBefore(const std::vector<TextRun>& runs, RunPlace end) {
  std::vector<TextRun> out(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(std::min(end.run, runs.size())));
  if (end.run < runs.size() && end.offset > 0) out.push_back(TextRun{runs[end.run].Text.substr(0, end.offset), runs[end.run].Style});
  while (!out.empty()) {
    std::string& text = out.back().Text;
    for (bool trimmed = true; trimmed && !text.empty();) {
      trimmed = text.back() == ' ' || text.back() == '\t';
      if (trimmed) text.pop_back();
      if (text.ends_with(kSoftHyphen)) text.resize(text.size() - kSoftHyphen.size()), trimmed = true;
    }
    if (!text.empty()) break;
    out.pop_back();
  }
  return out;
}

// Where a header's or footer's runs end so that they stand on one line: after the last word
// that fits there, or after as many characters as fit where not even the first word does.
// The runs' end where they fit whole. Each try lays out a head of the runs; the heads are
// tried by halving, so that a heading of any length costs a few layouts of itself.
RunPlace oneLineEnd(const std::vector<TextRun>& runs, PageTextAlignment align, const PageFrame& frame,
                    const TextMeasure& measure) {
  LayoutRoom room(measure);
  const auto fits = [&](RunPlace end) { return pageTextLines(runsBefore(runs, end), align, frame, room).size() <= 1; };
  const RunPlace whole{runs.size(), 0};
  if (pageTextLines(runs, align, frame, room).size() <= 1) return whole;
  // The places a line may end at: before each blank, tab, line break or soft hyphen (which is
  // not shown there); and before each character up to the first line break.
  std::vector<RunPlace> wordEnds, characters;
  bool lineBroken = false;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::string_view text = runs[r].Text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || isSoftHyphenAt(text, i)) wordEnds.push_back({r, i});
      lineBroken = lineBroken || c == '\n' || c == '\r';
      if (!lineBroken && !isContinuation(c)) characters.push_back({r, i});
    }
  }
  // The last of `places` whose head fits; the runs' start when none does.
  const auto longest = [&fits](const std::vector<RunPlace>& places) {
    std::size_t fitting = 0, failing = places.size() + 1;  // counted from 1: 0 stands for none
    while (failing - fitting > 1) {
      const std::size_t middle = fitting + (failing - fitting) / 2;
      (fits(places[middle - 1]) ? fitting : failing) = middle;
    }
    return fitting == 0 ? RunPlace{} : places[fitting - 1];
  };
  const RunPlace word = longest(wordEnds);
  if (!runsBefore(runs, word).empty()) return word;
  return longest(characters);
}

// The paragraph's tab stops; none for a paragraph without a tab table (every 8 columns then).
const std::vector<TabStop>* tabStopsOf(const Paragraph& paragraph, const QuillDocument& document) {
  const int table = paragraph.Format.TabTable;
  return table >= 0 && static_cast<std::size_t>(table) < document.TabTables.size()
             ? &document.TabTables[static_cast<std::size_t>(table)]
             : nullptr;
}

ParagraphLayout paragraphLayout(const Paragraph& paragraph, const QuillDocument& document, const PageFrame& frame,
                                LayoutRoom& room) {
  const PageFrame::Margins margins = frame.margins(paragraph.Format);
  return ParagraphLayout(frame, room, tabStopsOf(paragraph, document), margins.left, margins.indent, margins.right,
                         lineAlign(paragraph.Format.Align));
}

// The columns of the text after a tab up to the next tab or line break, and of its part before
// the first full stop, as the layout measures them in a fixed-pitch face (a soft hyphen takes none).
struct SegmentColumns {
  int whole = 0, beforePoint = -1;
};

SegmentColumns segmentColumns(const std::vector<TextRun>& runs, std::size_t run, std::size_t at) {
  SegmentColumns columns;
  for (; run < runs.size(); ++run, at = 0) {
    const std::string_view text = runs[run].Text;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\t' || c == '\n' || c == '\r') {
        if (columns.beforePoint < 0) columns.beforePoint = columns.whole;
        return columns;
      }
      if (isSoftHyphenAt(text, at)) {
        ++at;
        continue;
      }
      if (c == '.' && columns.beforePoint < 0) columns.beforePoint = columns.whole;
      if (!isContinuation(c)) ++columns.whole;
    }
  }
  if (columns.beforePoint < 0) columns.beforePoint = columns.whole;
  return columns;
}

// Where the layout sends a tab that stands at `column`, in whole columns; false when no stop is
// left before the right margin.
bool stopColumn(const std::vector<TabStop>* stops, int column, int right, TabKind& kind, int& stop) {
  if (!stops) {
    stop = (column / kDefaultTabColumns + 1) * kDefaultTabColumns;
    kind = TabKind::Left;
    return stop < right;
  }
  for (const TabStop& candidate : *stops) {
    const bool inside = candidate.Kind == TabKind::Right ? candidate.Column <= right : candidate.Column < right;
    if (candidate.Column > column && inside) {
      kind = candidate.Kind;
      stop = candidate.Column;
      return true;
    }
  }
  return false;
}
// The tabs of the paragraph.
std::size_t tabCountOf(const std::vector<TextRun>& runs) {
  std::size_t count = 0;
  for (const TextRun& run : runs)
    for (std::size_t at = run.Text.find('\t'); at != std::string::npos; at = run.Text.find('\t', at + 1)) ++count;
  return count;
}

// A paragraph laid out in whole columns, as far as it goes without the layout: the
// cursor, and what decides where the next word, blank and tab go. A word that must be broken
// (at a soft hyphen, or between characters) is left to the layout.
struct ColumnCursor {
  int column, left, right;
  bool hasWord = false;     // a word (or a tab) is on the line: a word that does not fit goes on to the next
  bool wrapped = false;     // the line was broken at the right margin: its first blanks are dropped
  bool lineEmpty = true;    // nothing is placed on the line yet (a tab places nothing)

  void newLine(bool broken) {
    column = left;
    hasWord = false;
    wrapped = broken;
    lineEmpty = true;
  }

  // False where the layout would break the word.
  bool placeWord(int width, bool hyphenated) {
    for (;;) {
      if (column + width <= right) {
        column += width;
        if (width > 0) hasWord = true, lineEmpty = false;
        return true;
      }
      if (hyphenated || !hasWord) return false;
      newLine(true);
    }
  }

  void placeBlank() {
    if (wrapped && lineEmpty) return;
    ++column;
    lineEmpty = false;
  }
};

// The blanks of the tab at `at` of run `run`, and the cursor after it.
void placeTab(ColumnCursor& cursor, const std::vector<TabStop>* stops, const std::vector<TextRun>& runs,
              std::size_t run, std::size_t at, std::vector<int>& tabs) {
  TabKind kind;
  int stop;
  if (!stopColumn(stops, cursor.column, cursor.right, kind, stop)) {
    tabs.push_back(1);
    cursor.placeBlank();
    return;
  }
  int target = stop;
  if (kind != TabKind::Left) {
    const SegmentColumns after = segmentColumns(runs, run, at + 1);
    target = kind == TabKind::Right    ? stop - after.whole
             : kind == TabKind::Centre ? stop - (after.whole + 1) / 2
                                       : stop - after.beforePoint;
  }
  tabs.push_back(std::max(target - cursor.column, 0));
  cursor.column = std::max(cursor.column, target);
  cursor.hasWord = true;
}

}  // namespace

std::vector<int> tabBlanks(const Paragraph& paragraph, const QuillDocument& document, const PageFrame& frame) {
  const FixedPitchMeasure measure(frame.pitch());
  LayoutRoom room(measure);
  ParagraphLayout layout = paragraphLayout(paragraph, document, frame, room);
  std::vector<int> tabs;
  layout.recordTabs(&tabs);
  std::vector<PlacedLine> lines;
  layout.layOut(paragraph.Runs, 0, lines);
  return tabs;
}

bool tabBlanksInOnePass(const Paragraph& paragraph, const QuillDocument& document, const PageFrame& frame,
                        std::vector<int>& tabs) {
  tabs.clear();
  const std::size_t tabCount = tabCountOf(paragraph.Runs);
  if (tabCount == 0) return true;
  const PageFrame::Margins margins = frame.margins(paragraph.Format);
  const std::vector<TabStop>* stops = tabStopsOf(paragraph, document);
  ColumnCursor cursor{margins.indent, margins.left, margins.right};
  // The word being read: its width in columns, and whether a soft hyphen may break it (one
  // before anything of the word breaks nothing).
  int wordWidth = 0;
  bool inWord = false, hyphenated = false, wordStarted = false;
  std::size_t wordRun = 0;
  const std::vector<TextRun>& runs = paragraph.Runs;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::string_view text = runs[r].Text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (kWordByte[static_cast<unsigned char>(c)]) {
        if (!inWord) wordWidth = 0, hyphenated = wordStarted = false, wordRun = r, inWord = true;
        if (!kPlainWordByte[static_cast<unsigned char>(c)] && isSoftHyphenAt(text, i)) {
          hyphenated = hyphenated || wordStarted || r != wordRun;
          ++i;
          continue;
        }
        wordStarted = true;
        std::size_t characters = 0;
        std::size_t end = plainWordEnd(text, i, characters);
        wordWidth += static_cast<int>(characters);
        if (end == i) wordWidth += !isContinuation(c), ++end;  // a 0xC2 that starts no soft hyphen
        i = end - 1;
        continue;
      }
      if (inWord && !cursor.placeWord(wordWidth, hyphenated)) return false;
      inWord = false;
      if (c == ' ') {
        cursor.placeBlank();
      } else if (c == '\n' || c == '\r') {
        cursor.newLine(false);
      } else {
        placeTab(cursor, stops, runs, r, i, tabs);
        // What follows the last tab moves no tab.
        if (tabs.size() == tabCount) return true;
      }
    }
  }
  return true;
}

PageText pageTextOnItsRow(const PageText& text, const PageFrame& frame, bool* cut) {
  if (cut) *cut = false;
  if (!text.shown()) return text;
  std::vector<TextRun> styled = text.Runs;
  if (text.Bold)
    for (TextRun& run : styled) run.Style |= kBold;
  const RunPlace end = oneLineEnd(styled, text.Align, frame, FixedPitchMeasure(frame.pitch()));
  if (end.run == text.Runs.size()) return text;
  if (cut) *cut = true;
  PageText fitted = text;
  fitted.Runs = runsBefore(text.Runs, end);
  return fitted;
}

bool pageTextsCut(const QuillDocument& document, const PageFrame& frame) {
  bool header = false, footer = false;
  pageTextOnItsRow(document.Header, frame, &header);
  pageTextOnItsRow(document.Footer, frame, &footer);
  return header || footer;
}

double FixedPitchMeasure::width(std::string_view text, unsigned char) const {
  return pitch_ * static_cast<double>(characterCount(text));
}

PlacedLine::PlacedLine(const PlacedLine& other)
    : row(other.row), runs(other.runs), paragraph(other.paragraph), end(other.end), text(other.text) {
  viewOwnText(other.text.data(), other.text.size());
}

PlacedLine::PlacedLine(PlacedLine&& other) noexcept
    : row(other.row), runs(std::move(other.runs)), paragraph(other.paragraph), end(other.end) {
  const char* from = other.text.data();
  const std::size_t size = other.text.size();
  text = std::move(other.text);
  viewOwnText(from, size);
}

PlacedLine& PlacedLine::operator=(const PlacedLine& other) {
  if (this == &other) return *this;
  row = other.row;
  runs = other.runs;
  paragraph = other.paragraph;
  end = other.end;
  text = other.text;
  viewOwnText(other.text.data(), other.text.size());
  return *this;
}

PlacedLine& PlacedLine::operator=(PlacedLine&& other) noexcept {
  if (this == &other) return *this;
  row = other.row;
  runs = std::move(other.runs);
  paragraph = other.paragraph;
  end = other.end;
  const char* from = other.text.data();
  const std::size_t size = other.text.size();
  text = std::move(other.text);
  viewOwnText(from, size);
  return *this;
}

void PlacedLine::viewOwnText(const char* from, std::size_t size) {
  // A long text moves with its block; a short one is kept in the string itself, and so moves.
  if (from == text.data()) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(from);
  for (PlacedRun& run : runs) {
    const auto at = reinterpret_cast<std::uintptr_t>(run.text.data());
    if (at >= begin && at - begin + run.text.size() <= size)
      run.text = std::string_view(text.data() + (at - begin), run.text.size());
  }
}

struct PageLayouter::State {
  State(const QuillDocument& d, const PageFrame& f, const TextMeasure& m, bool e)
      : document(d), frame(f), measure(m), endless(e), header(pageTextOnItsRow(d.Header, f)),
        footer(pageTextOnItsRow(d.Footer, f)), room(m), pageTextRoom(m) {}
  const QuillDocument& document;
  const PageFrame& frame;
  const TextMeasure& measure;
  bool endless;
  PageText header, footer;  // on their rows
  std::size_t nextParagraph = 0;
  // The paragraph being placed, and its layout while it has lines to make: they are made as the
  // pages take them, a few at a time. Between pages, no line pending means none is left.
  Paragraph paragraph;
  std::optional<ParagraphLayout> layout;
  // Its lines made, from `next` on; those before it are on pages.
  std::vector<PlacedLine> pending;
  std::size_t next = 0;
  std::size_t placed = 0;  // the lines of that paragraph already on a page
  int pageIndex = 0;
  int sliceRow = 0;  // where the endless page goes on in its next slice; 0: a page starts
  bool done = false;
  LayoutRoom room;          // what each paragraph's layout takes
  LayoutRoom pageTextRoom;  // the header's and footer's, laid out while a paragraph is

  bool pendingEmpty() const { return next == pending.size(); }
  void clearPending() {
    pending.clear();
    next = 0;
  }

  // The paragraph's lines, each with its paragraph and what ended it, to come into `pending`.
  void startParagraph(Paragraph&& laidOut, std::size_t index) {
    clearPending();
    paragraph = std::move(laidOut);
    layout.emplace(paragraphLayout(paragraph, document, frame, room));
    layout->begin(paragraph.Runs, index, pending);
    placed = 0;
  }

  // A line of the paragraph pending, made when none is; false when it has no more.
  bool linePending() {
    while (pendingEmpty()) {
      clearPending();
      if (!layout) return false;
      if (!layout->more()) {
        layout.reset();
        return false;
      }
    }
    return true;
  }

  // The header or footer of the page on its row: as every format has it, cut to what fits in
  // the fixed-pitch face with "nnn" for the number; cut further where the page's own number or
  // the face needs more room than that.
  void placePageText(LaidOutPage& page, const PageText& text, int row) {
    if (!text.shown()) return;
    std::vector<TextRun> runs = pageTextRuns(text, page.number);
    std::vector<PlacedLine> lines = pageTextLines(runs, text.Align, frame, pageTextRoom);
    if (lines.size() > 1) {
      pageTextRoom.giveBack(lines);
      runs = runsBefore(runs, oneLineEnd(runs, text.Align, frame, measure));
      lines = pageTextLines(runs, text.Align, frame, pageTextRoom);
    }
    lines.front().row = row;
    lines.front().end = LineEnd::Text;
    page.lines.push_back(std::move(lines.front()));
  }
};

PageLayouter::PageLayouter(const QuillDocument& document, const PageFrame& frame, const TextMeasure& measure,
                           bool endlessPage)
    : state_(std::make_unique<State>(document, frame, measure, endlessPage && frame.endless())) {}

PageLayouter::~PageLayouter() = default;

bool PageLayouter::nextPage(LaidOutPage& page) {
  State& s = *state_;
  if (s.done) return false;
  const ParagraphList& paragraphs = s.document.Paragraphs;
  page.number = s.document.Layout.FirstPageNumber + s.pageIndex;
  s.room.giveBack(page.lines);
  page.firstRow = s.sliceRow;
  if (page.firstRow == 0) s.placePageText(page, s.header, s.frame.headerRow());
  int row = page.firstRow == 0 ? s.frame.bodyFirstRow() : page.firstRow;
  const int sliceEnd = row + kSliceLines;
  for (;;) {
    if (!s.endless && row >= s.frame.bodyEndRow()) break;
    if (s.endless && row == sliceEnd) {
      // The page goes on in the next slice, which may find that nothing more is on it. The
      // paragraph's next line made, as between pages, for where the next slice starts.
      page.rows = s.sliceRow = row;
      s.linePending();
      return true;
    }
    if (!s.linePending()) {
      if (s.nextParagraph == paragraphs.size()) break;
      Paragraph paragraph = paragraphs[s.nextParagraph];
      // A page break starts a new page, unless the page has no text yet.
      if (paragraph.PageBreakBefore && row > s.frame.bodyFirstRow()) break;
      s.startParagraph(std::move(paragraph), s.nextParagraph++);
      continue;
    }
    PlacedLine& line = s.pending[s.next++];
    line.row = row++;
    page.lines.push_back(std::move(line));
    ++s.placed;
  }
  const int footerGap = s.frame.footerRow() - s.frame.bodyEndRow();
  const int footerRow = s.endless ? std::max(row, s.frame.bodyFirstRow()) + footerGap : s.frame.footerRow();
  s.placePageText(page, s.footer, footerRow);
  page.rows = std::max(footerRow + 1, s.frame.pageLength());
  if (s.endless) page.rows = footerRow + 1 + (s.frame.pageLength() - 1 - s.frame.footerRow());
  ++s.pageIndex;
  s.sliceRow = 0;
  s.done = !s.linePending() && s.nextParagraph == paragraphs.size();
  return true;
}

PageStart PageLayouter::nextStart() const {
  const State& s = *state_;
  if (s.pendingEmpty()) return {s.nextParagraph, 0, s.pageIndex, s.sliceRow};
  return {s.nextParagraph - 1, s.placed, s.pageIndex, s.sliceRow};
}

void PageLayouter::restart(const PageStart& start) {
  State& s = *state_;
  s.clearPending();
  s.layout.reset();
  s.pageIndex = start.page;
  s.sliceRow = start.firstRow;
  s.nextParagraph = start.paragraph;
  if (start.linesBefore > 0) {
    s.startParagraph(s.document.Paragraphs[s.nextParagraph], s.nextParagraph);
    ++s.nextParagraph;
    for (std::size_t skipped = 0; skipped < start.linesBefore && s.linePending(); ++skipped) ++s.next;
    s.placed = start.linesBefore;
    s.linePending();  // between pages, none pending means the paragraph is done
  }
  s.done = false;
}

std::vector<LaidOutPage> layOutPages(const QuillDocument& document, const PageFrame& frame,
                                     const TextMeasure& measure) {
  std::vector<LaidOutPage> pages;
  PageLayouter layouter(document, frame, measure);
  for (LaidOutPage page; layouter.nextPage(page);) pages.push_back(std::move(page));
  return pages;
}
