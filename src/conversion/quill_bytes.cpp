#include "quill_bytes.h"

#include "ql_charset.h"

namespace {

std::array<unsigned char, 256> makeByteKinds() {
  std::array<unsigned char, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    const char32_t character = qlCharacter(static_cast<unsigned char>(c));
    kinds[c] = character == 0 ? kDrop : character == c ? kKeep : kDecode;
  }
  kinds['\t'] = kKeep;
  kinds[0] = kinds['\n'] = kinds['\r'] = kEndLine;
  return kinds;
}

}  // namespace

const std::array<unsigned char, 256> kByteKinds = makeByteKinds();
