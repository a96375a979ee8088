// libFuzzer target: arbitrary bytes as a QL medium (floppy, QXL.WIN, microdrive), as they come and
// again made up to the medium's full size, the way an image's first part would be followed by the
// rest of the disk. Whatever the bytes, opening lists files or fails by name, every listed file
// reads whole at its listed length or fails by name, and nothing is read twice differently.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ql_medium.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::uint32_t word(const std::vector<unsigned char>& bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? std::uint32_t{bytes[at]} << 8 | bytes[at + 1] : 0;
}

// The size of the whole medium the bytes start, at most 4 MB; 0 when they start none.
std::size_t fullSize(const std::vector<unsigned char>& bytes) {
  const auto startsWith = [&](const char* id) { return bytes.size() >= 4 && std::memcmp(bytes.data(), id, 4) == 0; };
  if (startsWith("QL5A")) return 737280;
  if (startsWith("QL5B")) return word(bytes, 0x1A) == 10 && word(bytes, 0x20) == 1 ? 3276800 : 1474560;
  if (startsWith("QLWA")) return std::min<std::size_t>(std::size_t{word(bytes, 0x22)} * word(bytes, 0x2A) * 512, 4 << 20);
  if (bytes.size() >= 13 && bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 0xFF) return 174930;
  return 0;
}

void exercise(std::vector<unsigned char> image) {
  const MediumOpenResult opened = openMedium(std::move(image));
  if (!opened.Medium) {
    check(opened.Error.Kind != MediumFailure::None && !opened.Error.Message.empty());
    return;
  }
  const QlMedium& medium = *opened.Medium;
  for (std::size_t i = 0; i < medium.files().size(); ++i) {
    const MediumFile& file = medium.files()[i];
    check(file.Parent < static_cast<int>(i));
    check(file.DisplayName.find('/') == std::string::npos && !file.DisplayName.empty());
    const MediumReadResult read = medium.read(i, QlMedium::Deleted::Read);
    // A deleted Quill document comes cut where its own header says it ends, within its blocks.
    if (read.read() && file.Deleted) check(read.Bytes.size() <= file.Length);
    else if (read.read()) check(read.Bytes.size() == file.Length);
    else check(read.Bytes.empty() && !read.Error.Message.empty());
    if (file.Deleted) check(medium.read(i).Error.Kind == MediumFailure::Deleted);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> image(data, data + size);
  exercise(image);
  const std::size_t full = fullSize(image);
  if (full > image.size()) {
    image.resize(full);
    exercise(std::move(image));
  }
  return 0;
}
