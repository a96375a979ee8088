#include "pdf_file.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <optional>
#include <exception>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace {

// Sub- and superscripts are set smaller and off the line, as word processors do; in a fixed-pitch
// face each of their characters still takes a whole column, its glyph centred in it, as Quill's
// printer set them, so that the columns after them hold.
constexpr double kScriptSize = 0.7;
constexpr double kSuperscriptRise = 0.33, kSubscriptDrop = 0.15;
// A font of the file holds this many characters, numbered from 1 (0 is no character).
constexpr unsigned kCodesPerFont = 255;
// A document of more pages than this has its pages packed and written on a thread of its own while
// the next ones are laid out (zlib takes about as long as the layout); a short one is not worth a
// thread. The pages go over in batches of about kBatchBytes of content, so that the threads meet
// once for several pages rather than once a page, at most kBatchesWaiting of them waiting.
constexpr std::size_t kPagesOnOneThread = 8, kBatchBytes = 64 * 1024, kBatchesWaiting = 4;
// The bytes gathered before they are handed to the sink.
constexpr std::size_t kPieceSize = 256 * 1024;
// Streams are packed fast: a page's text is short and repetitive, and the writer must keep up with
// the layout; a face's subset packs a few KB less at zlib's default, in a millisecond more.
constexpr int kCompression = 1;

// Numbers as PDF writes them: at most three decimals, no exponent, no trailing zeros. The pages
// write millions of them: each is rounded to thousandths half away from zero as llround does,
// but without its call where the whole part is exact (any number a page holds), and made in
// place before it is added.
void appendNumber(std::string& out, double value) {
  const double thousands = value * 1000;
  long long scaled;
  if (std::abs(thousands) < 0x1p52) {
    scaled = static_cast<long long>(thousands);
    const double rest = thousands - static_cast<double>(scaled);
    if (rest >= 0.5) ++scaled;
    else if (rest <= -0.5) --scaled;
  } else {
    scaled = std::llround(thousands);
  }
  char text[32];
  char* end = text;
  if (scaled < 0) {
    *end++ = '-';
    scaled = -scaled;
  }
  end = std::to_chars(end, text + 24, scaled / 1000).ptr;
  if (const int fraction = static_cast<int>(scaled % 1000); fraction != 0) {
    *end++ = '.';
    *end++ = static_cast<char>('0' + fraction / 100);
    *end++ = static_cast<char>('0' + fraction / 10 % 10);
    *end++ = static_cast<char>('0' + fraction % 10);
    while (end[-1] == '0') --end;
  }
  out.append(text, end);
}

void appendInteger(std::string& out, long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

void appendReference(std::string& out, int object) {
  appendInteger(out, object);
  out += " 0 R";
}

void appendHex(std::string& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

// The next character of UTF-8 text; a byte that starts no character stands for itself (the
// pages hold valid UTF-8, but nothing here may read past the text).
char32_t nextCharacter(std::string_view text, std::size_t& at) {
  if (static_cast<unsigned char>(text[at]) < 0x80) return static_cast<unsigned char>(text[at++]);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  int length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : (first & 0xF8) == 0xF0 ? 4 : 1;
  if (at + static_cast<std::size_t>(length) > text.size()) length = 1;
  char32_t c = length == 1 ? first : first & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      c = first;
      break;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  at += static_cast<std::size_t>(length);
  return c;
}

// A character as UTF-16 in hexadecimal: a pair of surrogates beyond the first plane.
void appendUtf16(std::string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    appendHex(out, 0xD800 + (static_cast<unsigned>(c) >> 10), 4);
    appendHex(out, 0xDC00 + (static_cast<unsigned>(c) & 0x3FF), 4);
  } else {
    appendHex(out, static_cast<unsigned>(c), 4);
  }
}

// A text string of the file: UTF-16 with its byte order mark, as hexadecimal.
void appendTextString(std::string& out, std::string_view utf8) {
  out += "<FEFF";
  for (std::size_t at = 0; at < utf8.size();) appendUtf16(out, nextCharacter(utf8, at));
  out += '>';
}

// A face's width of a glyph in thousandths of its size, as the file states it and the layout
// measures it.
double thousandths(const PdfFace& face, unsigned glyph) {
  return std::round(face.advance(glyph) * 1000.0 / face.info().unitsPerEm);
}
double thousandths(const PdfFace& face, int units) { return std::round(units * 1000.0 / face.info().unitsPerEm); }

// The sheet in whole points, as printers and viewers know the paper sizes (A4 595 by 842); places
// are measured from its top edge, as the layout measures them.
double sheetHeight(const PageFrame& frame) { return std::round(frame.paperHeight()); }

unsigned styleFace(unsigned char style) { return ((style & kBold) ? 1u : 0u) | ((style & kItalic) ? 2u : 0u); }
bool isScript(unsigned char style) { return (style & (kSubscript | kSuperscript)) != 0; }

// The layout measures every word, most of them more than once: each character's width below
// U+0800 is looked up in its face once and kept, so that one measure serves one thread.
class FaceMeasure : public TextMeasure {
 public:
  FaceMeasure(const PageFrame& frame, const PdfFaces& faces) : size_(frame.fontSize()) {
    for (unsigned f = 0; f < faces_.size(); ++f) faces_[f] = &faces.face(f & 1, f & 2);
  }
  double width(std::string_view text, unsigned char style) const override {
    const unsigned f = styleFace(style);
    double total = 0;
    for (std::size_t at = 0; at < text.size();) {
      const char32_t c = nextCharacter(text, at);
      total += c < kKept ? kept(f, c) : thousandths(*faces_[f], faces_[f]->glyph(c));
    }
    return total / 1000 * size_ * (isScript(style) ? kScriptSize : 1);
  }
  double cellWidth() const override { return 0; }

 private:
  static constexpr char32_t kKept = 0x800;
  double kept(unsigned f, char32_t c) const {
    std::vector<double>& widths = widths_[f];
    if (widths.empty()) widths.assign(kKept, -1);
    double& width = widths[c];
    if (width < 0) width = thousandths(*faces_[f], faces_[f]->glyph(c));
    return width;
  }

  double size_;
  std::array<const PdfFace*, 4> faces_{};
  mutable std::array<std::vector<double>, 4> widths_;  // by face and character, -1 until asked
};

// Packs bytes with zlib, reusing its state from one stream to the next.
class Packer {
 public:
  explicit Packer(int level) {
    if (deflateInit(&stream_, level) != Z_OK) throw std::bad_alloc();
  }
  ~Packer() { deflateEnd(&stream_); }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  void pack(std::string_view in, std::string& out) {
    deflateReset(&stream_);
    out.resize(deflateBound(&stream_, static_cast<uLong>(in.size())));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_.avail_in = static_cast<uInt>(in.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("the PDF's content could not be packed");
    out.resize(stream_.total_out);
  }

 private:
  z_stream stream_{};
};

// A face as the file uses it: the characters the pages drew in it, numbered in the order of first
// use, 255 to each font of the file.
struct FaceUse {
  const PdfFace* face = nullptr;
  std::array<std::uint32_t, 0x800> small{};  // code + 1 by character, 0 when not yet used
  std::unordered_map<char32_t, std::uint32_t> large;
  std::vector<char32_t> characters;  // by code - 1
  // By font of the file, plain and as a script a column wide (a fixed-pitch face's sub- and
  // superscripts): its resource number, -1 before first use.
  std::vector<std::array<int, 2>> resources;
  std::string name;  // of its subset in the file, once written: "/ABCDEF+LiberationMono"
  // Its underline's thickness and its centre below the baseline, in thousandths of the size.
  double underlineThickness = 0, underlinePosition = 0;

  // The number of the character: font index * 256 + code within it.
  std::uint32_t code(char32_t c) {
    std::uint32_t* slot;
    if (c < small.size()) {
      slot = &small[c];
    } else {
      slot = &large[c];
    }
    if (*slot == 0) {
      const std::size_t n = characters.size();
      characters.push_back(c);
      *slot = static_cast<std::uint32_t>((n / kCodesPerFont) * 256 + n % kCodesPerFont + 1) + 1;
    }
    return *slot - 1;
  }
  // The number of the character that starts at `at` of the text, and its length in bytes: one
  // below U+0800 (one or two bytes) already numbered is found without a call.
  struct Coded {
    std::uint32_t code, length;
  };
  Coded codeAt(std::string_view text, std::size_t at) {
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) {
      if (small[first] != 0) return {small[first] - 1, 1};
    } else if ((first & 0xE0) == 0xC0 && at + 1 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
      const unsigned c = (first & 0x1Fu) << 6 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu);
      if (small[c] != 0) return {small[c] - 1, 2};
    }
    return decoded(text, at);
  }
  Coded decoded(std::string_view text, std::size_t at) {
    std::size_t end = at;
    const std::uint32_t number = code(nextCharacter(text, end));
    return {number, static_cast<std::uint32_t>(end - at)};
  }
};

// What a byte of a string is written as after a backslash, or 0 where it stands for itself: the
// parentheses, the backslash, and a carriage return, which a reader would take for a line end.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> escapes{};
  escapes['('] = '(';
  escapes[')'] = ')';
  escapes['\\'] = '\\';
  escapes['\r'] = 'r';
  return escapes;
}();

// An entry of the outline: a document's title and its first page.
struct Bookmark {
  std::string title;
  int page;  // object number
};

// A document's pages: where they start in the file's pages, its first page number (for the page
// labels) and the object of its first page; its pages' objects follow two numbers apart (each
// page's content stream and then the page), so that nothing is kept for each page but where its
// objects were written.
struct DocumentPages {
  std::size_t pageIndex;
  int firstNumber;
  int firstObject;
  std::size_t count = 0;
};

// An underline's bar across the page: its left edge, its top from the sheet's bottom, its width
// and its thickness, in points.
struct Bar {
  double x, top, width, thickness;
};

}  // namespace

std::unique_ptr<TextMeasure> pdfMeasure(const PageFrame& frame, const PdfFaces& faces) {
  if (faces.face(false, false).info().fixedPitch) return std::make_unique<FixedPitchMeasure>(frame.pitch());
  return std::make_unique<FaceMeasure>(frame, faces);
}

struct PdfFile::State {
  State(const PdfFaces& f, const DataSink& s, PdfFileInfo i)
      : faces(f), sink(s), info(std::move(i)), packer(kCompression) {}

  const PdfFaces& faces;
  DataSink sink;  // a copy: the caller's may be a temporary
  PdfFileInfo info;
  std::string out;  // written, not yet handed to the sink
  std::uint64_t written = 0;
  uLong crc = crc32(0, nullptr, 0);
  // By object number, where the object was written: only ever touched by the side that writes.
  std::vector<std::uint64_t> offsets{0};
  int objects = 0;  // numbers handed out, by the side that lays out
  int pagesObject = 0, resourcesObject = 0;
  std::size_t pageCount = 0;
  std::array<FaceUse, 4> faceUses;
  // The fonts of the file in the order pages first used them: face and font index.
  std::size_t resourceCount = 0;
  std::vector<Bookmark> bookmarks;
  std::vector<DocumentPages> documents;
  // One for every stream: the pages', then (once they are written) the fonts'. A packer's state
  // is a quarter of a megabyte, too much to make twice for each small document.
  Packer packer;
  // Laid-out pages waiting to be packed and written: their content streams one after another,
  // and where each ends with its objects' numbers and its sheet.
  struct PageBatch {
    struct Page {
      std::size_t end;
      int contents, page;
      double width, height;
    };
    std::string contents;
    std::vector<Page> pages;
  };
  PageBatch batch;  // being laid out
  // A page's underlines (the last one held back while the next may go on from it) and the
  // packed stream: kept for their room.
  std::string underlines, packed;
  std::optional<Bar> bar;
  std::thread packing;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PageBatch> waiting;
  std::vector<PageBatch> spare;  // written, their room kept for the next batches
  bool closing = false;
  std::exception_ptr packingFailed;
  bool finished = false;

  int newObject() { return ++objects; }
  void handOver() {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    written += out.size();
    sink(out);
    out.clear();
  }
  void handOverWhenFull() {
    if (out.size() >= kPieceSize) handOver();
  }
  std::uint64_t position() const { return written + out.size(); }
  void beginObject(int object) {
    if (offsets.size() <= static_cast<std::size_t>(object)) offsets.resize(static_cast<std::size_t>(object) + 1, 0);
    offsets[static_cast<std::size_t>(object)] = position();
    appendInteger(out, object);
    out += " 0 obj\n";
  }
  void endObject() {
    out += "\nendobj\n";
    handOverWhenFull();
  }
  void object(int number, std::string_view dictionary) {
    beginObject(number);
    out += dictionary;
    endObject();
  }
  // A stream object of bytes already packed (or not, when `filter` is false), its dictionary's
  // other entries given.
  void streamObject(int number, std::string_view entries, std::string_view bytes, bool packedWithFlate) {
    beginObject(number);
    out += "<< /Length ";
    appendInteger(out, static_cast<long long>(bytes.size()));
    if (packedWithFlate) out += " /Filter /FlateDecode";
    out += entries;
    out += " >>\nstream\n";
    if (bytes.size() >= kPieceSize) {
      handOver();
      out = bytes;
      handOver();
    } else {
      out += bytes;
    }
    out += "\nendstream";
    endObject();
  }
  void packedStreamObject(int number, std::string_view entries, std::string_view bytes) {
    std::string packedBytes;
    packer.pack(bytes, packedBytes);
    streamObject(number, entries, packedBytes, true);
  }

  void writePage(const LaidOutPage& page, const PageFrame& frame, const TextMeasure& measure);
  // Hands the batch of pages laid out to the packing thread, or writes it here (a short document's
  // pages, and what is left of a document when no thread was needed).
  void handOverBatch(bool documentEnds);
  // Packs and writes laid-out pages: on the packing thread once there is one, else here.
  void writeBatch(const PageBatch& laidOut);
  void packPages();
  // Waits for the packing thread to write what is waiting, and ends it.
  void stopPacking();
  // Where the page's text stands: its font and size, the start of its line (Td's origin), where
  // the last string ended, and whether an array of strings (TJ) is open. A line's strings are one
  // array even when it holds only one: a string alone shown with Tj would write a byte less, but
  // the pages pack better where every line looks alike (by 1.3 % on the 64 MB document).
  struct TextState {
    int font = -1;
    double size = 0, lineX = 0, y = 0, penX = 0;
    bool open = false;
    double sheet = 0;  // the sheet's height, which places are measured down from
  };
  void appendRun(const PlacedRun& run, double baseline, const PageFrame& frame, const TextMeasure& measure,
                 TextState& state);
  // The bar under a run; one that goes on from the last one, at its height and thickness, makes
  // it longer instead of drawing another.
  // What comes before a string of the run at (x, y) in that font and size: the font's change, the
  // move to the line or across to the run, the array's start. `goesOn`: the run's characters go
  // on from the string before in the next font of the file.
  void beginString(TextState& state, int resource, double size, bool goesOn, double x, double y);
  void closeText(TextState& state);
  void underline(const Bar& next);
  void drawBar();
  int resourceOf(unsigned face, std::size_t font, bool columnWide);
  void writeFonts(std::string& fontEntries);
  int writeFace(unsigned f);
  // One font of the file (and its column-wide twin for scripts, when used) into `fontObjects`, by
  // resource number.
  void writeFont(unsigned f, std::size_t font, int descriptor, int oneByteCodes, std::vector<int>& fontObjects);
  int writeOneByteCodes();
  int writeOutline();
  void writeTrailer(int catalog, int infoObject);
};

PdfFile::PdfFile(const PdfFaces& faces, const DataSink& sink, PdfFileInfo info)
    : state_(std::make_unique<State>(faces, sink, std::move(info))) {
  State& s = *state_;
  for (unsigned f = 0; f < s.faceUses.size(); ++f) {
    FaceUse& use = s.faceUses[f];
    use.face = &faces.face(f & 1, f & 2);
    use.underlineThickness = thousandths(*use.face, use.face->info().underlineThickness);
    use.underlinePosition = thousandths(*use.face, use.face->info().underlinePosition);
  }
  // A binary file, said by bytes above 127 in a comment at its start.
  s.out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  s.pagesObject = s.newObject();
  s.resourcesObject = s.newObject();
}

PdfFile::~PdfFile() { state_->stopPacking(); }

int PdfFile::State::resourceOf(unsigned face, std::size_t font, bool columnWide) {
  FaceUse& use = faceUses[face];
  if (use.resources.size() <= font) use.resources.resize(font + 1, {-1, -1});
  int& resource = use.resources[font][columnWide];
  if (resource < 0) resource = static_cast<int>(resourceCount++);
  return resource;
}

void PdfFile::State::appendRun(const PlacedRun& run, double baseline, const PageFrame& frame,
                               const TextMeasure& measure, TextState& state) {
  const unsigned f = styleFace(run.style);
  FaceUse& use = faceUses[f];
  const bool script = isScript(run.style);
  const double runSize = frame.fontSize() * (script ? kScriptSize : 1);
  double y = baseline;
  if (run.style & kSuperscript) y -= frame.fontSize() * kSuperscriptRise;
  else if (run.style & kSubscript) y += frame.fontSize() * kSubscriptDrop;
  if (run.style & kUnderline) {
    const double thickness = use.underlineThickness / 1000 * runSize;
    const double centre = y - use.underlinePosition / 1000 * runSize;
    underline(Bar{run.x, state.sheet - centre - thickness / 2, run.width, thickness});
  }
  if (run.text.find_first_not_of(' ') == std::string::npos) return;  // a padded blank: its place is enough
  // A script's glyph centred in its column: the font of the file says each is a column wide, and
  // the run starts half the glyph's gap to the column into it.
  const bool columnWide = script && measure.cellWidth() > 0;
  const double gap = columnWide ? frame.pitch() - PageFrame::kCharacterWidth * runSize : 0;
  std::string& c = batch.contents;
  // Rounded as written, so that the moves add up to the places themselves.
  const double x = std::llround((run.x + gap / 2) * 1000) / 1000.0;
  const double pdfY = std::llround((state.sheet - y) * 1000) / 1000.0;
  const std::string_view text = run.text;
  std::size_t characters = 0;
  // The string being written, in place: room for two bytes a character left (an escaped one),
  // `o` where the next goes (none while no string is open), in the font of the file `font`.
  char* o = nullptr;
  std::size_t font = 0;
  const auto endString = [&] {
    *o++ = ')';
    c.resize(static_cast<std::size_t>(o - c.data()));
    o = nullptr;
  };
  for (std::size_t at = 0; at < text.size();) {
    const FaceUse::Coded coded = use.codeAt(text, at);
    if (!o || coded.code >> 8 != font) {
      // One array of strings for the runs of one font and line; where a run's characters need
      // the next font of the file, the next array goes on where they end.
      if (o) endString();
      font = coded.code >> 8;
      beginString(state, resourceOf(f, font, columnWide), runSize, at > 0, x, pdfY);
      const std::size_t start = c.size();
      c.resize(start + 2 + 2 * (text.size() - at));
      o = c.data() + start;
      *o++ = '(';
    }
    const auto byte = static_cast<unsigned char>(coded.code & 0xFF);
    if (const char escaped = kEscapes[byte]) {
      *o++ = '\\';
      *o++ = escaped;
    } else {
      *o++ = static_cast<char>(byte);
    }
    ++characters;
    at += coded.length;
  }
  if (o) endString();
  // A fixed-pitch face's characters are a column each, counted above.
  const double cell = measure.cellWidth();
  state.penX = x + (cell > 0 ? cell * static_cast<double>(characters) : measure.width(text, run.style));
}

void PdfFile::State::beginString(TextState& state, int resource, double size, bool goesOn, double x, double y) {
  std::string& c = batch.contents;
  const bool sameFont = resource == state.font && size == state.size;
  if (state.open && (!sameFont || (!goesOn && y != state.y))) closeText(state);
  if (!sameFont) {
    c += "/F";
    appendInteger(c, resource);
    c += ' ';
    appendNumber(c, size);
    c += " Tf\n";
    state.font = resource;
    state.size = size;
  }
  if (!goesOn) {
    if (!state.open) {
      appendNumber(c, x - state.lineX);
      c += ' ';
      appendNumber(c, y - state.y);
      c += " Td\n[";
      state.lineX = x;
      state.y = y;
      state.open = true;
    } else if (const double move = (state.penX - x) * 1000 / size; std::abs(move) >= 0.0005) {
      // Across the blanks to the run, in thousandths of the size.
      appendNumber(c, move);
    }
  } else if (!state.open) {
    c += '[';
    state.open = true;
  }
}

void PdfFile::State::closeText(TextState& state) {
  batch.contents += "] TJ\n";
  state.open = false;
}

void PdfFile::State::underline(const Bar& next) {
  if (bar && bar->top == next.top && bar->thickness == next.thickness &&
      std::abs(bar->x + bar->width - next.x) < 0.0005) {
    bar->width = next.x + next.width - bar->x;
    return;
  }
  drawBar();
  bar = next;
}

void PdfFile::State::drawBar() {
  if (!bar) return;
  appendNumber(underlines, bar->x);
  underlines += ' ';
  appendNumber(underlines, bar->top);
  underlines += ' ';
  appendNumber(underlines, bar->width);
  underlines += ' ';
  appendNumber(underlines, bar->thickness);
  underlines += " re\n";
  bar.reset();
}

void PdfFile::State::writePage(const LaidOutPage& page, const PageFrame& frame, const TextMeasure& measure) {
  const PdfFace& plain = *faceUses[0].face;
  // The baseline lies where the face's ascent and descent are centred in the line.
  const double ascent = thousandths(plain, plain.info().ascent) / 1000 * frame.fontSize();
  const double descent = -thousandths(plain, plain.info().descent) / 1000 * frame.fontSize();
  std::string& c = batch.contents;
  c += "BT\n";
  TextState state;
  state.sheet = sheetHeight(frame);
  underlines.clear();
  for (const PlacedLine& line : page.lines) {
    const double baseline = frame.rowY(line.row) + (frame.lineHeight() + ascent - descent) / 2;
    for (const PlacedRun& run : line.runs) appendRun(run, baseline, frame, measure, state);
  }
  if (state.open) closeText(state);
  c += "ET\n";
  drawBar();
  if (!underlines.empty()) {
    c += underlines;
    c += "f\n";
  }
  const int contents = newObject();
  const int pageObject = newObject();
  ++pageCount;
  ++documents.back().count;
  batch.pages.push_back(PageBatch::Page{c.size(), contents, pageObject, std::round(frame.paperWidth()), sheetHeight(frame)});
  if (documents.back().count <= kPagesOnOneThread || c.size() >= kBatchBytes) handOverBatch(false);
}

void PdfFile::State::handOverBatch(bool documentEnds) {
  if (batch.pages.empty()) return;
  if (!packing.joinable() && (documentEnds || documents.back().count <= kPagesOnOneThread)) {
    writeBatch(batch);
    batch.contents.clear();
    batch.pages.clear();
    return;
  }
  if (!packing.joinable()) packing = std::thread([this] { packPages(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return waiting.size() < kBatchesWaiting || packingFailed; });
    if (packingFailed) std::rethrow_exception(packingFailed);
    waiting.push_back(std::move(batch));
    batch = PageBatch();
    if (!spare.empty()) {
      batch = std::move(spare.back());
      spare.pop_back();
    }
  }
  changed.notify_all();
}

void PdfFile::State::writeBatch(const PageBatch& laidOut) {
  std::size_t from = 0;
  for (const PageBatch::Page& page : laidOut.pages) {
    packer.pack(std::string_view(laidOut.contents).substr(from, page.end - from), packed);
    from = page.end;
    streamObject(page.contents, {}, packed, true);
    std::string& o = out;
    beginObject(page.page);
    o += "<< /Type /Page /Parent ";
    appendReference(o, pagesObject);
    o += " /MediaBox [0 0 ";
    appendNumber(o, page.width);
    o += ' ';
    appendNumber(o, page.height);
    o += "] /Resources ";
    appendReference(o, resourcesObject);
    o += " /Contents ";
    appendReference(o, page.contents);
    o += " >>";
    endObject();
  }
}

void PdfFile::State::packPages() {
  PageBatch laidOut;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!laidOut.pages.empty()) {
        laidOut.contents.clear();
        laidOut.pages.clear();
        spare.push_back(std::move(laidOut));
      }
      changed.wait(lock, [this] { return !waiting.empty() || closing; });
      if (waiting.empty()) return;
      laidOut = std::move(waiting.front());
      waiting.pop_front();
    }
    changed.notify_all();
    try {
      writeBatch(laidOut);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      packingFailed = std::current_exception();
      waiting.clear();
      changed.notify_all();
      return;
    }
  }
}

void PdfFile::State::stopPacking() {
  if (!packing.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  changed.notify_all();
  packing.join();
  closing = false;
}

void PdfFile::addDocument(const QuillDocument& document, const FormatOptions& options, const std::string& bookmark) {
  State& s = *state_;
  if (s.finished) throw std::logic_error("a document added to a finished PDF");
  const PageFrame frame(options.paper, document);
  const std::unique_ptr<TextMeasure> measure = pdfMeasure(frame, s.faces);
  PageLayouter layouter(document, frame, *measure);
  LaidOutPage page;
  bool any = false;
  int number = 0;
  while (layouter.nextPage(page) || !any) {
    if (!any) {
      // Its first page's objects are the next two: its content stream, then the page.
      s.documents.push_back(DocumentPages{s.pageCount, page.number, s.objects + 2});
      if (!bookmark.empty()) s.bookmarks.push_back(Bookmark{bookmark, s.objects + 2});
    }
    any = true;
    // (The page's lines stay for the layouter, which lays the next page into their room.)
    s.writePage(page, frame, *measure);
    if (options.pageLaidOut) options.pageLaidOut(++number);
  }
  s.handOverBatch(true);
  // Every page written before the call returns: the sink may be the call's alone.
  s.stopPacking();
  if (s.packingFailed) std::rethrow_exception(s.packingFailed);
}

namespace {

// A name of the file: the bytes a name may not hold as #xx.
void appendName(std::string& out, std::string_view name) {
  out += '/';
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || std::string_view("#()<>[]{}/%").find(c) != std::string_view::npos) {
      out += '#';
      appendHex(out, byte, 2);
    } else {
      out += c;
    }
  }
}

// The six capitals before a subset's name, made from the glyphs it holds: the same subset is
// named alike in every run.
std::string subsetTag(const std::vector<unsigned>& glyphs, std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&hash](unsigned byte) { hash = (hash ^ byte) * 0x100000001b3ull; };
  for (const char c : name) mix(static_cast<unsigned char>(c));
  for (const unsigned glyph : glyphs)
    for (int shift = 0; shift < 32; shift += 8) mix((glyph >> shift) & 0xFF);
  std::string tag;
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag + "+";
}

// Days since 1970-01-01 as a year, month and day of the Gregorian calendar.
void civilDate(long long days, long long& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

// "D:20270104173412Z": a date of the file, in UTC.
std::string pdfDate(std::int64_t seconds) {
  long long days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  long long year;
  int month, day;
  civilDate(days, year, month, day);
  char text[40];
  std::snprintf(text, sizeof text, "D:%04lld%02d%02d%02lld%02lld%02lldZ", year, month, day, rest / 3600, rest / 60 % 60,
                rest % 60);
  return text;
}

const char kOneByteCodes[] =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
    "/CMapName /Plaintex-OneByte def\n/CMapType 1 def\n"
    "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
    "1 begincidrange\n<00> <FF> 0\nendcidrange\n"
    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

}  // namespace

int PdfFile::State::writeOneByteCodes() {
  const int object = newObject();
  packedStreamObject(object,
                     " /Type /CMap /CMapName /Plaintex-OneByte"
                     " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>",
                     kOneByteCodes);
  return object;
}

// The face's subset and its descriptor; returns the descriptor's object.
int PdfFile::State::writeFace(unsigned f) {
  FaceUse& use = faceUses[f];
  const PdfFace& face = *use.face;
  const PdfFaceInfo& faceInfo = face.info();
  std::vector<unsigned> glyphs{0};
  for (const char32_t c : use.characters) glyphs.push_back(face.glyph(c));
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
  const std::string program = face.subset(glyphs);
  const int file = newObject();
  std::string entries = " /Length1 ";
  appendInteger(entries, static_cast<long long>(program.size()));
  packedStreamObject(file, entries, program);

  const int descriptor = newObject();
  std::string& o = out;
  beginObject(descriptor);
  appendName(use.name, subsetTag(glyphs, faceInfo.postScriptName) + faceInfo.postScriptName);
  o += "<< /Type /FontDescriptor /FontName ";
  o += use.name;
  o += " /Flags ";
  // Symbolic: the characters are the file's own numbering, not a standard encoding's.
  appendInteger(o, (faceInfo.fixedPitch ? 1 : 0) | 4 | (faceInfo.italic ? 64 : 0));
  o += " /FontBBox [";
  for (int i = 0; i < 4; ++i) {
    if (i) o += ' ';
    appendNumber(o, thousandths(face, faceInfo.box[i]));
  }
  o += "] /ItalicAngle ";
  appendNumber(o, faceInfo.italicAngle);
  o += " /Ascent ";
  appendNumber(o, thousandths(face, faceInfo.ascent));
  o += " /Descent ";
  appendNumber(o, thousandths(face, faceInfo.descent));
  o += " /CapHeight ";
  appendNumber(o, thousandths(face, faceInfo.capHeight));
  o += " /StemV 80 /FontFile2 ";
  appendReference(o, file);
  o += " >>";
  endObject();
  return descriptor;
}

// One font of the file: up to 255 of the face's characters, their glyphs, widths and text.
void PdfFile::State::writeFont(unsigned f, std::size_t font, int descriptor, int oneByteCodes,
                                std::vector<int>& fontObjects) {
  FaceUse& use = faceUses[f];
  const PdfFace& face = *use.face;
  const std::size_t first = font * kCodesPerFont;
  const std::size_t count = std::min<std::size_t>(kCodesPerFont, use.characters.size() - first);
  // In a fixed-pitch face every character is the column the layout gave it.
  const bool fixedPitch = faceUses[0].face->info().fixedPitch;

  std::string glyphMap(2 * (count + 1), '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned glyph = face.glyph(use.characters[first + i]);
    glyphMap[2 * (i + 1)] = static_cast<char>(glyph >> 8);
    glyphMap[2 * (i + 1) + 1] = static_cast<char>(glyph & 0xFF);
  }
  const int glyphMapObject = newObject();
  packedStreamObject(glyphMapObject, {}, glyphMap);

  std::string unicode =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
  for (std::size_t block = 0; block < count; block += 100) {
    const std::size_t end = std::min(count, block + 100);
    appendInteger(unicode, static_cast<long long>(end - block));
    unicode += " beginbfchar\n";
    for (std::size_t i = block; i < end; ++i) {
      unicode += '<';
      appendHex(unicode, static_cast<unsigned>(i + 1), 2);
      unicode += "> ";
      unicode += '<';
      appendUtf16(unicode, use.characters[first + i]);
      unicode += ">\n";
    }
    unicode += "endbfchar\n";
  }
  unicode += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  const int unicodeObject = newObject();
  packedStreamObject(unicodeObject, {}, unicode);

  const std::string& name = use.name;
  std::string& o = out;
  for (int columnWide = 0; columnWide < 2; ++columnWide) {
    const int resource = use.resources[font][columnWide];
    if (resource < 0) continue;
    const int cidFont = newObject();
    beginObject(cidFont);
    o += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont ";
    o += name;
    o += " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
    appendReference(o, descriptor);
    o += " /DW 0 /W [1 [";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) o += ' ';
      if (!fixedPitch)
        appendNumber(o, thousandths(face, face.glyph(use.characters[first + i])));
      else
        appendNumber(o, 1000 * PageFrame::kCharacterWidth / (columnWide ? kScriptSize : 1));
    }
    o += "]] /CIDToGIDMap ";
    appendReference(o, glyphMapObject);
    o += " >>";
    endObject();

    const int type0 = newObject();
    beginObject(type0);
    o += "<< /Type /Font /Subtype /Type0 /BaseFont ";
    o += name;
    o += " /Encoding ";
    appendReference(o, oneByteCodes);
    o += " /DescendantFonts [";
    appendReference(o, cidFont);
    o += "] /ToUnicode ";
    appendReference(o, unicodeObject);
    o += " >>";
    endObject();
    fontObjects[static_cast<std::size_t>(resource)] = type0;
  }
}

void PdfFile::State::writeFonts(std::string& fontEntries) {
  std::vector<int> fontObjects(resourceCount, 0);
  if (resourceCount > 0) {
    const int oneByteCodes = writeOneByteCodes();
    for (unsigned f = 0; f < faceUses.size(); ++f) {
      if (faceUses[f].resources.empty()) continue;
      const int descriptor = writeFace(f);
      for (std::size_t font = 0; font < faceUses[f].resources.size(); ++font)
        writeFont(f, font, descriptor, oneByteCodes, fontObjects);
    }
  }
  for (std::size_t r = 0; r < fontObjects.size(); ++r) {
    fontEntries += " /F";
    appendInteger(fontEntries, static_cast<long long>(r));
    fontEntries += ' ';
    appendReference(fontEntries, fontObjects[r]);
  }
}

int PdfFile::State::writeOutline() {
  if (bookmarks.empty()) return 0;
  const int outline = newObject();
  std::vector<int> items;
  for (std::size_t i = 0; i < bookmarks.size(); ++i) items.push_back(newObject());
  std::string& o = out;
  for (std::size_t i = 0; i < bookmarks.size(); ++i) {
    beginObject(items[i]);
    o += "<< /Title ";
    appendTextString(o, bookmarks[i].title);
    o += " /Parent ";
    appendReference(o, outline);
    if (i > 0) {
      o += " /Prev ";
      appendReference(o, items[i - 1]);
    }
    if (i + 1 < items.size()) {
      o += " /Next ";
      appendReference(o, items[i + 1]);
    }
    o += " /Dest [";
    appendReference(o, bookmarks[i].page);
    o += " /XYZ null null null] >>";
    endObject();
  }
  beginObject(outline);
  o += "<< /Type /Outlines /First ";
  appendReference(o, items.front());
  o += " /Last ";
  appendReference(o, items.back());
  o += " /Count ";
  appendInteger(o, static_cast<long long>(items.size()));
  o += " >>";
  endObject();
  return outline;
}

void PdfFile::finish() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  s.stopPacking();
  if (s.packingFailed) std::rethrow_exception(s.packingFailed);
  std::string& o = s.out;
  std::string fontEntries;
  s.writeFonts(fontEntries);
  s.beginObject(s.resourcesObject);
  o += "<< /Font <<";
  o += fontEntries;
  o += " >> /ProcSet [/PDF /Text] >>";
  s.endObject();

  s.beginObject(s.pagesObject);
  o += "<< /Type /Pages /Count ";
  appendInteger(o, static_cast<long long>(s.pageCount));
  o += " /Kids [";
  std::size_t kid = 0;
  for (const DocumentPages& pages : s.documents) {
    for (std::size_t i = 0; i < pages.count; ++i, ++kid) {
      if (kid) o += (kid % 16 == 0) ? '\n' : ' ';
      appendReference(o, pages.firstObject + 2 * static_cast<int>(i));
      s.handOverWhenFull();
    }
  }
  o += "] >>";
  s.endObject();

  const int outline = s.writeOutline();
  const int catalog = s.newObject();
  s.beginObject(catalog);
  o += "<< /Type /Catalog /Pages ";
  appendReference(o, s.pagesObject);
  if (outline) {
    o += " /Outlines ";
    appendReference(o, outline);
    o += " /PageMode /UseOutlines";
  }
  o += " /PageLabels << /Nums [";
  for (std::size_t i = 0; i < s.documents.size(); ++i) {
    if (i) o += ' ';
    appendInteger(o, static_cast<long long>(s.documents[i].pageIndex));
    o += " << /S /D";
    if (s.documents[i].firstNumber >= 1) {
      o += " /St ";
      appendInteger(o, s.documents[i].firstNumber);
    }
    o += " >>";
  }
  o += "] >> >>";
  s.endObject();

  const int infoObject = s.newObject();
  s.beginObject(infoObject);
  o += "<<";
  if (!s.info.title.empty()) {
    o += " /Title ";
    appendTextString(o, s.info.title);
  }
  o += " /Producer ";
  appendTextString(o, s.info.producer);
  if (s.info.created) {
    o += " /CreationDate (";
    o += pdfDate(*s.info.created);
    o += ')';
  }
  o += " >>";
  s.endObject();
  s.writeTrailer(catalog, infoObject);
}

void PdfFile::State::writeTrailer(int catalog, int infoObject) {
  offsets.resize(static_cast<std::size_t>(objects) + 1, 0);
  const std::uint64_t table = position();
  out += "xref\n0 ";
  appendInteger(out, static_cast<long long>(offsets.size()));
  out += "\n0000000000 65535 f\r\n";
  char entry[24];
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    std::snprintf(entry, sizeof entry, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offsets[i]));
    out += entry;
    handOverWhenFull();
  }
  handOver();
  // The file's identity from everything before it: the same content, the same /ID.
  std::string id;
  appendHex(id, static_cast<unsigned>(crc), 8);
  appendHex(id, static_cast<unsigned>(offsets.size()), 8);
  appendHex(id, static_cast<unsigned>(written >> 32), 8);
  appendHex(id, static_cast<unsigned>(written & 0xFFFFFFFFu), 8);
  out += "trailer\n<< /Size ";
  appendInteger(out, static_cast<long long>(offsets.size()));
  out += " /Root ";
  appendReference(out, catalog);
  out += " /Info ";
  appendReference(out, infoObject);
  out += " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n";
  appendInteger(out, static_cast<long long>(table));
  out += "\n%%EOF\n";
  handOver();
}

void writePdfFile(const QuillDocument& document, const FormatOptions& options, const PdfFaces& faces,
                  const DataSink& sink) {
  PdfFile file(faces, sink, PdfFileInfo{documentTitle(document, options), "Plaintex " PLAINTEX_VERSION, options.date});
  file.addDocument(document, options);
  file.finish();
}
