#include "quill_bytes.h"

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
  kinds[0] = kinds['\n'] = kinds['\r'] = kEndLine;
  return kinds;
}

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

std::optional<int> justificationCode(unsigned char byte, QuillMachine machine) {
  const int code = machine == QuillMachine::PC ? (byte & 0x0F) - 4 : byte;
  if (code < 0 || code > 2) return std::nullopt;
  return code;
}
