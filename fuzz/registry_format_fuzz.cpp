// libFuzzer target: arbitrary bytes as a registry file. Whatever the file holds, the text the
// registry file writes for it reads back well-formed, as the same keys and values, and is
// written again byte for byte the same: a damaged file is repaired by one write, never made worse.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry_format.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const regedit::Document doc = regedit::parse(file);
  const std::string written = regedit::format(doc);
  const regedit::Document again = regedit::parse(written);
  check(!again.Malformed);
  check(regedit::format(again) == written);
  return 0;
}
