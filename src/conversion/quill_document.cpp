#include "quill_document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "ql_charset.h"
#include "quill_bytes.h"

namespace {

constexpr std::size_t kFileHeaderSize = 20;

constexpr std::size_t kSlotSize = 14;
constexpr std::size_t kTableHeaderSize = 8;
constexpr std::size_t kLayoutFixedSize = 20;
// In the paragraph table, slot 0 holds leftover bytes, slots 1 and 2 the header and the footer.
constexpr std::size_t kFirstBodySlot = 3;

const std::string kSoftHyphenUtf8 = "\xC2\xAD";

unsigned be16(const unsigned char* bytes) { return unsigned{bytes[0]} << 8 | bytes[1]; }
std::uint32_t be32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The file's bytes as read, given again to the plain reader, so that it reads the preamble and
// words every failure exactly as it does for the file; a read that failed fails again there.
class ReplaySource : public ByteSource {
 public:
  ReplaySource(std::string_view bytes, std::error_code error) : bytes_(bytes), error_(error) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (position_ == bytes_.size() && error_) return -1;
    const std::size_t count = std::min(size, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  std::error_code error() const override { return error_; }

 private:
  std::string_view bytes_;
  std::error_code error_;
  std::size_t position_ = 0;
};

// The whole of a source, and the reason when reading it failed part-way.
struct WholeFile {
  std::string bytes;
  std::error_code error;
  bool failed = false;
};

WholeFile readWhole(ByteSource& source) {
  WholeFile file;
  const std::int64_t size = source.size();
  // A source that knows its size is read into a buffer of that size (and a byte more, to see
  // its end); one that does not into a buffer that doubles.
  std::size_t capacity = size >= 0 ? static_cast<std::size_t>(size) + 1 : std::size_t{64} << 10;
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) capacity *= 2;
    file.bytes.resize(capacity);
    const std::ptrdiff_t got = source.read(file.bytes.data() + used, capacity - used);
    if (got > 0) {
      used += static_cast<std::size_t>(got);
      continue;
    }
    file.bytes.resize(used);
    if (got < 0) {
      file.failed = true;
      file.error = source.error();
      if (!file.error) file.error = std::make_error_code(std::errc::io_error);
    }
    return file;
  }
}

// Turns text bytes into runs of styled text by the shared byte rules, one paragraph at a time.
class RunBuilder {
 public:
  RunBuilder() : utf8_(qlUtf8Table()) {}
  // Bytes that are their own characters (tab and ASCII), at once.
  void addPlain(std::string_view bytes) { text_ += bytes; }
  // Applies one byte that does not end the paragraph.
  void add(unsigned char byte) {
    switch (byte) {
      case kTab: text_ += '\t'; return;
      case kPageBreak: pageBreak_ = true; return;
      case kBoldToggle: toggle(kBold); return;
      case kUnderlineToggle: toggle(kUnderline); return;
      case kSubscriptToggle: toggle(kSubscript); return;
      case kSuperscriptToggle: toggle(kSuperscript); return;
      case kItalicToggle: toggle(kItalic); return;
      case kSoftHyphen: text_ += kSoftHyphenUtf8; return;
      case '\n':
      case '\r': text_ += '\n'; return;  // a line break, the paragraph and its styles go on
      default: break;
    }
    if (kByteKinds[byte] != kDrop) text_.append(utf8_[byte].bytes, utf8_[byte].size);
  }
  // The runs so far, and a fresh start for the next paragraph: every style off.
  std::vector<TextRun> finish() {
    endRun();
    style_ = 0;
    pageBreak_ = false;
    return std::move(runs_);
  }
  bool pageBreak() const { return pageBreak_; }

 private:
  void toggle(unsigned char style) {
    endRun();
    style_ ^= style;
  }
  void endRun() {
    if (text_.empty()) return;
    // A copy of exactly its size: the builder's buffer keeps its capacity for the next run.
    runs_.push_back(TextRun{std::string(text_), style_});
    text_.clear();
  }
  const std::array<QlUtf8, 256>& utf8_;
  std::vector<TextRun> runs_;
  std::string text_;
  unsigned char style_ = 0;
  bool pageBreak_ = false;
};

std::vector<TextRun> captionRuns(std::string_view bytes) {
  RunBuilder builder;
  for (const char byte : bytes)
    if (kByteKinds[static_cast<unsigned char>(byte)] != kEndLine) builder.add(static_cast<unsigned char>(byte));
  return builder.finish();
}

// The lengths of the body's paragraphs, each with its zero byte, so that the paragraph table can
// be matched against them; and the length of the text after the last zero byte.
struct BodyText {
  std::vector<std::uint32_t> quillParagraphLengths;
  std::size_t tail = 0;
};

// The body from its bytes: a paragraph for each zero byte, and one more for the text after the
// last, which a damaged or hand-edited file has.
BodyText readBody(std::string_view text, std::vector<Paragraph>& paragraphs) {
  BodyText body;
  RunBuilder builder;
  bool breakBefore = false;
  std::size_t start = 0;  // of the current paragraph
  const auto endParagraph = [&] {
    Paragraph paragraph;
    paragraph.PageBreakBefore = breakBefore;
    breakBefore = builder.pageBreak();
    paragraph.Runs = builder.finish();
    paragraphs.push_back(std::move(paragraph));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain text goes in as a whole stretch: most of a document is.
    std::size_t plain = i;
    while (plain < text.size() && kByteKinds[static_cast<unsigned char>(text[plain])] == kKeep) ++plain;
    builder.addPlain(text.substr(i, plain - i));
    if (plain == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[plain]);
    i = plain + 1;
    if (byte != 0) {
      builder.add(byte);
      continue;
    }
    endParagraph();
    body.quillParagraphLengths.push_back(static_cast<std::uint32_t>(i - start));
    start = i;
  }
  body.tail = text.size() - start;
  if (body.tail > 0) endParagraph();
  return body;
}

// `length` bytes of the file from `offset`, or nothing when the file ends before them.
std::optional<std::string_view> tableAt(std::string_view file, std::uint64_t offset, std::size_t length) {
  if (offset > file.size() || length > file.size() - offset) return std::nullopt;
  return file.substr(static_cast<std::size_t>(offset), length);
}

// How many slots of the paragraph table describe exactly the text that was read: one slot for
// each Quill paragraph, in order, each at its offset and of its length, and one for the text
// after the last zero byte or none. Nothing when the table does not match.
std::optional<std::size_t> matchingSlots(std::string_view table, std::uint32_t bodyStart, const BodyText& body) {
  if (table.size() < kTableHeaderSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
  const std::size_t used = be16(bytes + 4);
  if (be16(bytes) != kSlotSize || used + 1 < kFirstBodySlot) return std::nullopt;
  if (kTableHeaderSize + (used + 1) * kSlotSize > table.size()) return std::nullopt;
  const std::size_t slots = used + 1 - kFirstBodySlot;
  const std::size_t ended = body.quillParagraphLengths.size();
  if (slots != ended && !(body.tail > 0 && slots == ended + 1)) return std::nullopt;
  std::uint64_t offset = bodyStart;
  for (std::size_t i = 0; i < slots; ++i) {
    const unsigned char* slot = bytes + kTableHeaderSize + (kFirstBodySlot + i) * kSlotSize;
    // The text after the last zero byte is its slot's paragraph without the zero byte, or with it.
    const bool lengthMatches = i < ended ? be16(slot + 4) == body.quillParagraphLengths[i]
                                         : be16(slot + 4) == body.tail || be16(slot + 4) == body.tail + 1;
    if (be32(slot) != offset || !lengthMatches) return std::nullopt;
    if (i < ended) offset += body.quillParagraphLengths[i];
  }
  return slots;
}

Alignment alignmentOf(unsigned char code) {
  switch (code) {
    case 1: return Alignment::Centre;
    case 2: return Alignment::Justified;
    default: return Alignment::Left;
  }
}

// A tab table number of the layout table, as an index into the document's tab tables.
using TabNumbers = std::vector<std::pair<int, int>>;

int tabTableIndex(const TabNumbers& numbers, int number) {
  for (const auto& [tableNumber, index] : numbers)
    if (tableNumber == number) return index;
  return -1;
}

// The formats of the first `slots` paragraphs from the table that matched them.
void applyParagraphTable(std::string_view table, std::size_t slots, const TabNumbers& tabNumbers,
                         std::vector<Paragraph>& paragraphs) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
  for (std::size_t i = 0; i < slots; ++i) {
    const unsigned char* slot = bytes + kTableHeaderSize + (kFirstBodySlot + i) * kSlotSize;
    ParagraphFormat& format = paragraphs[i].Format;
    format.LeftMargin = slot[7];
    format.IndentMargin = slot[8];
    format.RightMargin = slot[9];
    format.Align = alignmentOf(slot[10]);
    format.TabTable = tabTableIndex(tabNumbers, slot[11]);
  }
}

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
TabNumbers readTabTables(std::string_view layout, std::vector<std::vector<TabStop>>& tables) {
  TabNumbers numbers;
  const auto* bytes = reinterpret_cast<const unsigned char*>(layout.data());
  std::size_t position = kLayoutFixedSize;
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
bool readPageLayout(std::string_view layout, QuillDocument& document) {
  if (layout.size() < kLayoutFixedSize) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(layout.data());
  PageLayout page;
  page.BottomMargin = bytes[0];
  page.PageLength = bytes[3];
  page.FirstPageNumber = bytes[4];
  page.TopMargin = bytes[6];
  page.HeaderMargin = bytes[16];
  page.FooterMargin = bytes[17];
  if (bytes[14] > 3 || bytes[15] > 3) return false;
  if (page.PageLength > 0 &&
      page.TopMargin + page.BottomMargin + page.HeaderMargin + page.FooterMargin + 4 > page.PageLength)
    return false;
  document.Layout = page;
  document.Header.Align = pageTextAlignmentOf(bytes[14]);
  document.Footer.Align = pageTextAlignmentOf(bytes[15]);
  document.Header.Bold = bytes[18] == 1;
  document.Footer.Bold = bytes[19] == 1;
  return true;
}

}  // namespace

QuillDocumentResult ReadQuillDocument(ByteSource& source, const std::string& fileName) {
  QuillDocumentResult result;
  const WholeFile file = readWhole(source);
  const std::string_view bytes = file.bytes;

  // The plain reader reads the preamble, and the body too when the file could not be read to
  // its end: a failure is then refused with its message, a failure after the text is not one.
  ReplaySource replay(bytes, file.error);
  QuillReader plain(replay, fileName);
  if (plain.preambleRead() && file.failed) plain.readBody([](std::string_view) {});
  TQuillDocument& captions = plain.document();
  if (!captions.ErrorMessage.empty()) {
    result.ErrorMessage = captions.ErrorMessage;
    result.Failure = captions.Failure;
    result.SystemError = captions.SystemError;
    return result;
  }
  QuillDocument& document = result.Document;
  document.HeaderCaption = captions.HeaderCaption;
  document.FooterCaption = captions.FooterCaption;
  document.HeaderBytes = captions.HeaderBytes;
  document.FooterBytes = captions.FooterBytes;
  document.Header.Runs = captionRuns(captions.HeaderBytes);
  document.Footer.Runs = captionRuns(captions.FooterBytes);

  // The body lies between the captions and the text end, or the end of the file; the offset is
  // a signed number, so 2^31 and above means no body at all.
  const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::int64_t bodyStart =
      static_cast<std::int64_t>(kFileHeaderSize + captions.HeaderBytes.size() + 1 + captions.FooterBytes.size() + 1);
  const std::int64_t textEnd = static_cast<std::int32_t>(be32(header + 10));
  const std::int64_t bodyEnd = std::min<std::int64_t>(textEnd, static_cast<std::int64_t>(bytes.size()));
  std::string_view text;
  if (bodyEnd > bodyStart)
    text = bytes.substr(static_cast<std::size_t>(bodyStart), static_cast<std::size_t>(bodyEnd - bodyStart));
  const BodyText body = readBody(text, document.Paragraphs);
  document.QuillParagraphs = static_cast<std::int64_t>(body.quillParagraphLengths.size());

  // The tables follow the text: the paragraph table at the text end, then the free-space table,
  // then the layout table, each of the length the file header gives.
  std::optional<std::string_view> paragraphTable, layoutTable;
  if (textEnd >= bodyStart) {
    const std::uint64_t paragraphs = static_cast<std::uint64_t>(textEnd);
    const unsigned paragraphLength = be16(header + 14), freeLength = be16(header + 16);
    paragraphTable = tableAt(bytes, paragraphs, paragraphLength);
    layoutTable = tableAt(bytes, paragraphs + paragraphLength + freeLength, be16(header + 18));
  }

  TabNumbers tabNumbers;
  const bool layoutRead = layoutTable && readPageLayout(*layoutTable, document);
  if (layoutRead) tabNumbers = readTabTables(*layoutTable, document.TabTables);
  const std::optional<std::size_t> slots =
      paragraphTable ? matchingSlots(*paragraphTable, static_cast<std::uint32_t>(bodyStart), body) : std::nullopt;
  if (slots)
    applyParagraphTable(*paragraphTable, *slots, tabNumbers, document.Paragraphs);
  else
    result.Warnings.push_back(QuillWarning::ParagraphTable);
  if (!layoutRead) result.Warnings.push_back(QuillWarning::LayoutTable);
  return result;
}

QuillDocumentResult ReadQuillDocument(const std::string& fileName) {
  std::error_code error;
  const std::unique_ptr<ByteSource> file = OpenQuillFile(fileName, error);
  if (!file) {
    // The plain reader words the failure to open.
    const TQuillDocument plain = ConvertQuillFile(fileName);
    QuillDocumentResult result;
    result.ErrorMessage = plain.ErrorMessage;
    result.Failure = plain.Failure;
    result.SystemError = plain.SystemError;
    return result;
  }
  return ReadQuillDocument(*file, fileName);
}

const char* warningText(QuillWarning warning) {
  switch (warning) {
    case QuillWarning::ParagraphTable:
      return "the paragraph table does not match the text; paragraphs written with default margins, "
             "alignment and tabs";
    case QuillWarning::LayoutTable:
      return "the layout table is missing or damaged; default page layout used";
  }
  return "";
}

std::int64_t countLines(const QuillDocument& document) {
  std::int64_t lines = document.QuillParagraphs;
  for (const Paragraph& paragraph : document.Paragraphs)
    for (const TextRun& run : paragraph.Runs) lines += std::count(run.Text.begin(), run.Text.end(), '\n');
  return lines;
}

std::int64_t countBoldRuns(const QuillDocument& document) {
  std::int64_t count = 0;
  for (const Paragraph& paragraph : document.Paragraphs) {
    bool bold = false;
    for (const TextRun& run : paragraph.Runs) {
      const bool isBold = run.Style & kBold;
      if (isBold && !bold) ++count;
      bold = isBold;
    }
  }
  return count;
}
