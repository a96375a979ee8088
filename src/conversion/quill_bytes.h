#pragma once
// The facts of the Quill file for both readers of it: the plain reader, which makes lines of the
// text, and the document reader, which also keeps the formatting and reads the tables. What a
// byte of the text does, the preamble (the file header and the captions) and how each machine
// writes its numbers and tables, each in one place, so that the two readers always agree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ql_charset.h"

class ByteSource;
class QuillInput;

// The machine a document was written on. A QL document's numbers are big-endian and its text in
// the QL's character set; a PC document (Quill for MS-DOS) has little-endian numbers, the PC's
// code page 437, a layout table of other offsets and justification codes of its own.
enum class QuillMachine : unsigned char { QL, PC };

// What a body byte does to the current line: dropped, kept as it is (tab and the ASCII
// characters), ended, or decoded into the UTF-8 of its character. The two kinds that store at
// most the byte itself come first, so that one comparison separates plain text from the rest.
enum : unsigned char { kDrop = 0, kKeep = 1, kEndLine = 2, kDecode = 3 };

// The bytes that end a line in a document of either machine: the zero byte that ends a
// paragraph, and LF and CR. Every reader and scan of the text takes them from here.
inline constexpr unsigned char kLineEndBytes[] = {0, '\n', '\r'};
constexpr bool isLineEndByte(unsigned char byte) { return byte == 0 || byte == '\n' || byte == '\r'; }

const std::array<unsigned char, 256>& byteKinds(QuillMachine machine);
// The characters of the machine's text as UTF-8 (the control codes none).
const std::array<QlUtf8, 256>& characterTable(QuillMachine machine);
// What each byte becomes in the plain text, by its kind: a kept byte itself, a decoded one its
// character, nothing for a dropped byte or a line end (whose text is the line end the reader is
// asked for).
const std::array<std::string_view, 256>& plainTexts(QuillMachine machine);

// The bytes the plain text drops that carry formatting.
enum QuillControl : unsigned char {
  kTab = 0x09,
  kPageBreak = 0x0C,
  kBoldToggle = 0x0F,
  kUnderlineToggle = 0x10,
  kSubscriptToggle = 0x11,
  kSuperscriptToggle = 0x12,
  kItalicToggle = 0x13,
  kSoftHyphen = 0x1E,
};

// Why a document could not be read. The message says the same in the reader's own words; the
// kind lets a caller add a reason or choose its own wording without parsing the sentence.
enum class QuillFailure {
  None,
  CannotOpen,       // the file could not be opened, or is not a regular file
  NoIdentifier,     // the data ends before the identifier
  NotQuill,         // the identifier is not Quill's
  ReadError,        // the data ends within the text end offset, or reading failed in the body
  HeaderReadError,  // the header caption is cut off or too long
  FooterReadError,  // the footer caption is cut off or too long
  OutOfMemory,      // the document does not fit in the memory there is
};

// The reader's message for a failure of the named file.
std::string quillFailureMessage(QuillFailure failure, const std::string& fileName);

// The reason both readers give with the read error of a file whose text grew or shrank while it
// was read (still being copied in, or written by an emulator): its lines are those of neither
// the file that was nor the file that is.
inline constexpr const char* kChangedWhileRead = "the file changed while it was read";

// The file header and the captions: what the file says about its text and its tables.
struct QuillPreamble {
  QuillMachine Machine = QuillMachine::QL;
  std::string HeaderBytes, FooterBytes;  // as the file holds them, without their zero bytes
  std::int64_t BodyStart = 0;            // file offset of the first body byte
  // File offset at which the text ends and the paragraph table starts, taken as a signed 32-bit
  // number as Quill does: 2^31 and above is negative, and means no body at all.
  std::int64_t TextEnd = 0;
  // The lengths of the three tables after the text, one after another.
  unsigned ParagraphTableLength = 0, FreeSpaceTableLength = 0, LayoutTableLength = 0;

  // Bytes from the body start to the text end; none when the text end lies at or before it.
  std::int64_t bodyLength() const { return TextEnd > BodyStart ? TextEnd - BodyStart : 0; }
  // Where the body ends, and the tables start if the text end is right.
  std::int64_t bodyEnd() const { return BodyStart + bodyLength(); }
};

// The preamble, or why there is none: then the preamble holds what was read before the failure
// (the header's caption when the footer's failed). For a file without an identifier, `Reason`
// says whether it is empty or just short, for a caller that adds it to the message.
struct QuillPreambleResult {
  QuillPreamble Preamble;
  QuillFailure Failure = QuillFailure::None;
  const char* Reason = nullptr;
  bool read() const { return Failure == QuillFailure::None; }
};

// Reads the preamble from the start of the input, and no byte after the footer's zero byte. A
// text end offset that the data does not reach is no failure here.
QuillPreambleResult readQuillPreamble(QuillInput& input);

// A number of the file in the machine's byte order.
unsigned number16(const unsigned char* bytes, QuillMachine machine);
std::uint32_t number32(const unsigned char* bytes, QuillMachine machine);

// Where the layout table's fields lie on each machine; the tab tables follow the fixed part.
struct LayoutFields {
  std::size_t BottomMargin, PageLength, FirstPage, TopMargin, HeaderAlign, FooterAlign, HeaderMargin, FooterMargin,
      HeaderBold, FooterBold, FixedSize;
};
const LayoutFields& layoutFields(QuillMachine machine);

// A paragraph's justification byte as Quill's code, 0 left, 1 centre, 2 justified; nothing for a
// code Quill does not have. The PC keeps the line spacing in the byte's high four bits.
std::optional<int> justificationCode(unsigned char byte, QuillMachine machine);

// The paragraph table: its header, then one slot a paragraph. Slot 0 holds leftover bytes, slots
// 1 and 2 the header and the footer.
inline constexpr std::size_t kParagraphTableHeaderSize = 8;
inline constexpr std::size_t kParagraphSlotSize = 14;
inline constexpr std::size_t kFirstBodySlot = 3;
// The file offset of the first paragraph, the header's: right after the file header.
inline constexpr std::int64_t kFirstParagraphOffset = 20;

// The paragraph table's header: the size of a slot (kParagraphSlotSize in every table Quill
// writes), the slots used after slot 0, and the slots there is room for.
struct ParagraphTableHeader {
  unsigned SlotSize = 0, Used = 0, Allocated = 0;
};
// A slot: the file offset of its paragraph's first byte, the paragraph's length with its zero
// byte, its margins in character columns, its justification byte (justificationCode) and the
// number of its tab table in the layout table.
struct ParagraphSlot {
  std::uint32_t Offset = 0;
  unsigned Length = 0;
  unsigned char LeftMargin = 0, IndentMargin = 0, RightMargin = 0, Justification = 0, TabTable = 0;
};
// The header of the paragraph table at `table`, which must hold kParagraphTableHeaderSize bytes.
ParagraphTableHeader paragraphTableHeader(const unsigned char* table, QuillMachine machine);
// Slot `index` of the paragraph table at `table` (0 the leftover bytes, 1 the header's), which
// must hold it.
ParagraphSlot paragraphSlot(const unsigned char* table, std::size_t index, QuillMachine machine);

// Where the text really ends by the paragraph table, found by its own structure after a text end
// that stops short of the paragraphs (a damaged file header): the table's offset, and the three
// tables' lengths: the file header's where it gives the paragraph table's own length, else by
// the tables' own headers (the layout table's as far as the data goes, up to 65,535 bytes).
struct QuillTablesFound {
  std::int64_t TextEnd = 0;
  unsigned ParagraphTableLength = 0, FreeSpaceTableLength = 0, LayoutTableLength = 0;
};

// How far past the stated text end the paragraph table is looked for: far more than the text of
// any document the QL could hold.
inline constexpr std::size_t kParagraphTableSearch = std::size_t{4} << 20;

// Whether `after`, the file's bytes from the body's end on (preamble.bodyEnd()), starts with the
// paragraph table of the text before it: 14-byte slots, the header's at offset 20, each slot
// where the one before ends, the first body paragraph at the body's start and the last ending at
// the table (Quill writes it right after the text).
bool paragraphTableEndsText(std::string_view after, const QuillPreamble& preamble);

// The paragraph table looked for by that structure in `after`, the file's bytes from the body's
// end on (at most kParagraphTableSearch of them), where it is not right there: the place where
// the paragraphs it lists end. Nothing when the table is at the text end or nowhere.
std::optional<QuillTablesFound> findParagraphTable(std::string_view after, const QuillPreamble& preamble);

// The same from a source that can seek, read from the body's end without moving the source:
// first as much as a paragraph table can take, and up to kParagraphTableSearch bytes only where
// that holds none. Nothing from a source that cannot seek.
std::optional<QuillTablesFound> findParagraphTable(ByteSource& source, const QuillPreamble& preamble);

// The preamble of the same file with its text ending where the paragraph table was found, and
// its tables there: the layout table after the free-space table, as long as the data allows.
QuillPreamble withTablesAt(const QuillPreamble& preamble, const QuillTablesFound& found);
