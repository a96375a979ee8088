#include "output_name.h"

#include <cstddef>
#include <vector>

namespace {

const std::string kTextExtension = ".txt";

// Byte offsets at which the characters of a UTF-8 name begin. A byte that does not start a
// well-formed sequence counts as a character of its own, so any name has a length.
std::vector<std::size_t> characterStarts(std::string_view name) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < name.size()) {
    starts.push_back(i);
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t next = i + 1;
    while (next < i + length && next < name.size() &&
           (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80)
      ++next;
    i = next == i + length ? next : i + 1;
  }
  return starts;
}

}  // namespace

std::string MakeTextFileName(std::string_view name, std::string_view delimiters) {
  return MakeOutputFileName(name, kTextExtension, delimiters);
}

std::string MakeOutputFileName(std::string_view name, std::string_view extension, std::string_view delimiters) {
  std::string result(name);
  // A name too short to carry "_ext" has no QL extension to turn into a real one.
  const std::vector<std::size_t> starts = characterStarts(name);
  if (starts.size() >= 4) {
    const std::size_t underscore = starts[starts.size() - 4];
    // Only when the three characters after it stay within the last name component: an
    // underscore that ends a folder's name is no extension mark.
    if (result[underscore] == '_' && result.find_first_of(delimiters, underscore + 1) == std::string::npos)
      result[underscore] = '.';
  }
  const std::size_t last = result.find_last_of(delimiters);
  if (last != std::string::npos && result[last] == '.') result.erase(last);
  return result.append(extension);
}
