#include "quill_bytes.h"

#include <algorithm>
#include <vector>

#include "cp437.h"
#include "quill_source.h"

namespace {

const std::string kCannotOpen = "Cannot open ";
const std::string kCannotReadHeaderId = "Cannot read header id -  ";
const std::string kNotAQuillFile = " is not a Quill file";
const std::string kReadError = " read error !";
const std::string kHeaderReadError = " header read error !";
const std::string kFooterReadError = " footer read error !";
const std::string kNotEnoughMemory = ": not enough memory to read the document";
const std::string kQuillIdentifier = "vrm1qdf0";
constexpr const char* kEmptyFile = "the file is empty";
constexpr const char* kShortFile = "the file is too short to be a Quill document";

// The file header: its length (which tells the machine), the identifier, the text end, the
// three table lengths.
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kMaxCaptionText = 118;

std::array<unsigned char, 256> makeByteKinds(const std::array<QlUtf8, 256>& characters) {
  std::array<unsigned char, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    const QlUtf8& character = characters[c];
    const bool itself = character.size == 1 && static_cast<unsigned char>(character.bytes[0]) == c;
    kinds[c] = character.size == 0 ? kDrop : itself ? kKeep : kDecode;
  }
  kinds['\t'] = kKeep;
  for (const unsigned char byte : kLineEndBytes) kinds[byte] = kEndLine;
  return kinds;
}

// The texts of plainTexts(), as views of the bytes themselves and of the character table.
struct PlainTexts {
  explicit PlainTexts(QuillMachine machine) {
    const std::array<unsigned char, 256>& kinds = byteKinds(machine);
    const std::array<QlUtf8, 256>& characters = characterTable(machine);
    for (unsigned c = 0; c < 256; ++c) {
      self[c] = static_cast<char>(c);
      if (kinds[c] == kKeep) texts[c] = std::string_view(&self[c], 1);
      if (kinds[c] == kDecode) texts[c] = std::string_view(characters[c].bytes, characters[c].size);
    }
  }
  std::array<char, 256> self{};
  std::array<std::string_view, 256> texts{};
};

// The next `count` bytes into `bytes`; false when the data ends (or fails) before that many.
bool readBytes(QuillInput& input, unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int c = input.get();
    if (c < 0) return false;
    bytes[i] = static_cast<unsigned char>(c);
  }
  return true;
}

// One zero-terminated caption of at most 118 bytes; nothing when the data ends before the zero
// byte or when 119 non-zero bytes come in a row.
std::optional<std::string> readCaption(QuillInput& input) {
  std::string text;
  for (;;) {
    const int c = input.get();
    if (c < 0) return std::nullopt;
    if (c == 0) return text;
    if (text.size() == kMaxCaptionText) return std::nullopt;
    text.push_back(static_cast<char>(c));
  }
}

}  // namespace

const std::array<unsigned char, 256>& byteKinds(QuillMachine machine) {
  static const std::array<unsigned char, 256> ql = makeByteKinds(qlUtf8Table());
  static const std::array<unsigned char, 256> pc = makeByteKinds(cp437Utf8Table());
  return machine == QuillMachine::PC ? pc : ql;
}

const std::array<QlUtf8, 256>& characterTable(QuillMachine machine) {
  return machine == QuillMachine::PC ? cp437Utf8Table() : qlUtf8Table();
}

const std::array<std::string_view, 256>& plainTexts(QuillMachine machine) {
  static const PlainTexts ql(QuillMachine::QL);
  static const PlainTexts pc(QuillMachine::PC);
  return machine == QuillMachine::PC ? pc.texts : ql.texts;
}

std::string quillFailureMessage(QuillFailure failure, const std::string& fileName) {
  switch (failure) {
    case QuillFailure::None: return {};
    case QuillFailure::CannotOpen: return kCannotOpen + fileName;
    case QuillFailure::NoIdentifier: return kCannotReadHeaderId + fileName;
    case QuillFailure::NotQuill: return fileName + kNotAQuillFile;
    case QuillFailure::ReadError: return fileName + kReadError;
    case QuillFailure::HeaderReadError: return fileName + kHeaderReadError;
    case QuillFailure::FooterReadError: return fileName + kFooterReadError;
    case QuillFailure::OutOfMemory: return fileName + kNotEnoughMemory;
  }
  return {};
}

unsigned number16(const unsigned char* bytes, QuillMachine machine) {
  return machine == QuillMachine::PC ? unsigned{bytes[1]} << 8 | bytes[0] : unsigned{bytes[0]} << 8 | bytes[1];
}

std::uint32_t number32(const unsigned char* bytes, QuillMachine machine) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | bytes[machine == QuillMachine::PC ? 3 - i : i];
  return value;
}

QuillPreambleResult readQuillPreamble(QuillInput& input) {
  QuillPreambleResult result;
  const auto fail = [&result](QuillFailure failure) {
    result.Failure = failure;
    return result;
  };
  unsigned char header[kFileHeaderSize] = {};
  // The header length is not examined beyond telling the machine: a file too short for it
  // fails at the identifier.
  readBytes(input, header, 2);
  if (!readBytes(input, header + 2, 8)) {
    if (!input.failed()) result.Reason = input.position() == 0 ? kEmptyFile : kShortFile;
    return fail(QuillFailure::NoIdentifier);
  }
  if (std::string(reinterpret_cast<const char*>(header + 2), 8) != kQuillIdentifier)
    return fail(QuillFailure::NotQuill);
  if (!readBytes(input, header + 10, 4)) return fail(QuillFailure::ReadError);
  // Not examined by the plain reading; a file this short fails at the header.
  readBytes(input, header + 14, 6);

  QuillPreamble& preamble = result.Preamble;
  preamble.Machine = header[0] == 0x14 && header[1] == 0 ? QuillMachine::PC : QuillMachine::QL;
  std::optional<std::string> caption = readCaption(input);
  if (!caption) return fail(QuillFailure::HeaderReadError);
  preamble.HeaderBytes = std::move(*caption);
  caption = readCaption(input);
  if (!caption) return fail(QuillFailure::FooterReadError);
  preamble.FooterBytes = std::move(*caption);

  const QuillMachine machine = preamble.Machine;
  preamble.BodyStart =
      static_cast<std::int64_t>(kFileHeaderSize + preamble.HeaderBytes.size() + 1 + preamble.FooterBytes.size() + 1);
  preamble.TextEnd = static_cast<std::int32_t>(number32(header + 10, machine));
  preamble.ParagraphTableLength = number16(header + 14, machine);
  preamble.FreeSpaceTableLength = number16(header + 16, machine);
  preamble.LayoutTableLength = number16(header + 18, machine);
  return result;
}

const LayoutFields& layoutFields(QuillMachine machine) {
  static constexpr LayoutFields ql{0, 3, 4, 6, 14, 15, 16, 17, 18, 19, 20};
  // The PC has no display mode or screen colour: its fields from the line gap on sit a byte
  // earlier, and the table is two bytes longer before its tab tables.
  static constexpr LayoutFields pc{0, 2, 3, 4, 16, 17, 18, 19, 20, 21, 22};
  return machine == QuillMachine::PC ? pc : ql;
}

namespace {

// Where the paragraph table header's 16-bit numbers lie.
constexpr std::size_t kSlotSizeField = 0, kSlotsUsedField = 4, kSlotsAllocatedField = 6;
// Where a slot's fields lie: its offset (32 bits) and length (16 bits), then a byte each. Bytes 6,
// 12 and 13 hold values nothing here needs.
constexpr std::size_t kSlotOffsetField = 0, kSlotLengthField = 4, kSlotLeftMarginField = 7,
                      kSlotIndentMarginField = 8, kSlotRightMarginField = 9, kSlotJustificationField = 10,
                      kSlotTabTableField = 11;

}  // namespace

ParagraphTableHeader paragraphTableHeader(const unsigned char* table, QuillMachine machine) {
  return {number16(table + kSlotSizeField, machine), number16(table + kSlotsUsedField, machine),
          number16(table + kSlotsAllocatedField, machine)};
}

ParagraphSlot paragraphSlot(const unsigned char* table, std::size_t index, QuillMachine machine) {
  const unsigned char* slot = table + kParagraphTableHeaderSize + index * kParagraphSlotSize;
  ParagraphSlot fields;
  fields.Offset = number32(slot + kSlotOffsetField, machine);
  fields.Length = number16(slot + kSlotLengthField, machine);
  fields.LeftMargin = slot[kSlotLeftMarginField];
  fields.IndentMargin = slot[kSlotIndentMarginField];
  fields.RightMargin = slot[kSlotRightMarginField];
  fields.Justification = slot[kSlotJustificationField];
  fields.TabTable = slot[kSlotTabTableField];
  return fields;
}

std::optional<int> justificationCode(unsigned char byte, QuillMachine machine) {
  const int code = machine == QuillMachine::PC ? (byte & 0x0F) - 4 : byte;
  if (code < 0 || code > 2) return std::nullopt;
  return code;
}

namespace {

// The paragraph table at the start of `table`, which lies at file offset `offset`, when its own
// structure makes it the table of a text ending there (paragraphTableEndsText).
std::optional<QuillTablesFound> paragraphTableAt(std::string_view table, std::int64_t offset,
                                                 const QuillPreamble& preamble) {
  const QuillMachine machine = preamble.Machine;
  const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
  // Most places are no table at their first two bytes, or at the header's slot.
  if (table.size() < kParagraphTableHeaderSize + kFirstBodySlot * kParagraphSlotSize) return std::nullopt;
  const ParagraphTableHeader header = paragraphTableHeader(bytes, machine);
  if (header.SlotSize != kParagraphSlotSize || paragraphSlot(bytes, 1, machine).Offset != kFirstParagraphOffset)
    return std::nullopt;
  const std::size_t used = header.Used, allocated = header.Allocated;
  if (used + 1 < kFirstBodySlot || allocated < used) return std::nullopt;
  if (kParagraphTableHeaderSize + (used + 1) * kParagraphSlotSize > table.size()) return std::nullopt;
  std::int64_t end = kFirstParagraphOffset;
  for (std::size_t index = 1; index <= used; ++index) {
    const ParagraphSlot slot = paragraphSlot(bytes, index, machine);
    if (slot.Offset != end) return std::nullopt;
    if (index == kFirstBodySlot && end != preamble.BodyStart) return std::nullopt;
    end += slot.Length;
  }
  // The text after the last zero byte may have a slot that counts a zero byte it lacks.
  if (end != offset && end != offset + 1) return std::nullopt;
  QuillTablesFound found;
  found.TextEnd = offset;
  const std::size_t length = kParagraphTableHeaderSize + (allocated + 1) * kParagraphSlotSize;
  found.ParagraphTableLength = static_cast<unsigned>(std::min<std::size_t>(length, 0xFFFF));
  // A file header whose paragraph table length is the table's own is right about the other
  // two tables too; otherwise the free-space table after it has a header of the same shape (its
  // slot size and slots), and the layout table goes as far as the data.
  found.FreeSpaceTableLength = preamble.FreeSpaceTableLength;
  found.LayoutTableLength = preamble.LayoutTableLength;
  if (preamble.ParagraphTableLength == length) return found;
  found.LayoutTableLength = 0xFFFF;
  if (length + kParagraphTableHeaderSize <= table.size()) {
    const ParagraphTableHeader free = paragraphTableHeader(bytes + length, machine);
    const std::size_t freeLength = kParagraphTableHeaderSize + free.SlotSize * (free.Allocated + std::size_t{1});
    if (freeLength <= 0xFFFF) found.FreeSpaceTableLength = static_cast<unsigned>(freeLength);
  }
  return found;
}

}  // namespace

bool paragraphTableEndsText(std::string_view after, const QuillPreamble& preamble) {
  return paragraphTableAt(after, preamble.bodyEnd(), preamble).has_value();
}

std::optional<QuillTablesFound> findParagraphTable(std::string_view after, const QuillPreamble& preamble) {
  if (paragraphTableEndsText(after, preamble)) return std::nullopt;
  after = after.substr(0, kParagraphTableSearch);
  const char lead = preamble.Machine == QuillMachine::PC ? static_cast<char>(kParagraphSlotSize) : '\0';
  for (std::size_t at = 1; at < after.size(); ++at) {
    if (after[at] != lead) continue;
    if (std::optional<QuillTablesFound> found =
            paragraphTableAt(after.substr(at), preamble.bodyEnd() + static_cast<std::int64_t>(at), preamble))
      return found;
  }
  return std::nullopt;
}

std::optional<QuillTablesFound> findParagraphTable(ByteSource& source, const QuillPreamble& preamble) {
  const std::int64_t size = source.size(), start = preamble.bodyEnd();
  if (size < 0 || start >= size) return std::nullopt;
  std::vector<char> bytes;
  const auto read = [&](std::size_t length) {
    bytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(size - start, static_cast<std::int64_t>(length))));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const std::ptrdiff_t n = source.readAt(start + static_cast<std::int64_t>(got), bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return std::string_view(bytes.data(), bytes.size());
  };
  // A paragraph table takes at most 64 KB.
  if (paragraphTableEndsText(read(kParagraphTableHeaderSize + 0x10000), preamble)) return std::nullopt;
  return findParagraphTable(read(kParagraphTableSearch), preamble);
}

QuillPreamble withTablesAt(const QuillPreamble& preamble, const QuillTablesFound& found) {
  QuillPreamble moved = preamble;
  moved.TextEnd = found.TextEnd;
  moved.ParagraphTableLength = found.ParagraphTableLength;
  moved.FreeSpaceTableLength = found.FreeSpaceTableLength;
  moved.LayoutTableLength = found.LayoutTableLength;
  return moved;
}
