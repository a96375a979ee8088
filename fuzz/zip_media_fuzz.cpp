// libFuzzer target: arbitrary bytes as a zip archive of QL files, read through libzip as the
// programs read one. Whatever the bytes, opening lists entries or fails by name; every listed
// file reads whole at its listed length or fails by name, never holding more than the limit;
// names are never paths; and a medium kept in the archive is opened in turn, as deep as the
// programs go.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ql_medium.h"
#include "zip_archive_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Small enough that a bomb in the input is found at once.
constexpr std::uint64_t kLimit = 4 << 20;

void exercise(std::vector<unsigned char> bytes, int depth) {
  MediumOptions options;
  options.Zip = &libzipReader();
  options.LargestZipEntry = kLimit;
  options.Depth = depth;
  const MediumOpenResult opened = openMedium(std::move(bytes), options);
  if (!opened.Medium) {
    check(opened.Error.Kind != MediumFailure::None && !opened.Error.Message.empty());
    return;
  }
  const QlMedium& medium = *opened.Medium;
  for (std::size_t i = 0; i < medium.files().size(); ++i) {
    const MediumFile& file = medium.files()[i];
    check(file.Parent < static_cast<int>(i));
    check(file.DisplayName.find('/') == std::string::npos && !file.DisplayName.empty());
    MediumReadResult read = medium.read(i);
    if (read.read()) {
      check(read.Bytes.size() == file.Length && read.Bytes.size() <= kLimit);
      if (file.Medium != MediumKind::Unknown && depth < 2) exercise(std::move(read.Bytes), depth + 1);
    } else {
      check(read.Bytes.empty() && !read.Error.Message.empty());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exercise(std::vector<unsigned char>(data, data + size), 0);
  return 0;
}
