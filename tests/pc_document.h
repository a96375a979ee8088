#pragma once
// The test suite's tool for PC Quill documents, which no real archive here holds: a QL document
// turned into the form Quill for MS-DOS writes. The numbers of the file header, the paragraph
// table and the free-space table's header become little-endian, the layout table's fields move
// to the PC's offsets, each paragraph's justification gets the PC's code, and the text goes from
// the QL's character set into code page 437.
#include <cstdint>
#include <map>
#include <string>

#include "cp437.h"
#include "ql_charset.h"

namespace pc_document {

inline unsigned be16(const std::string& file, std::size_t at) {
  return static_cast<unsigned char>(file[at]) << 8 | static_cast<unsigned char>(file[at + 1]);
}

inline std::uint32_t be32(const std::string& file, std::size_t at) {
  return std::uint32_t{be16(file, at)} << 16 | be16(file, at + 2);
}

// Swaps the two bytes of the 16-bit number at `at`, or the four of the 32-bit one.
inline void swap16(std::string& file, std::size_t at) { std::swap(file[at], file[at + 1]); }
inline void swap32(std::string& file, std::size_t at) {
  std::swap(file[at], file[at + 3]);
  std::swap(file[at + 1], file[at + 2]);
}

// The numbers of a QL file in the PC's byte order, the layout table left as it is: the file
// header's length, text end and table lengths, the paragraph table's header and every slot's
// offset and length, the free-space table's header.
inline std::string withPcNumbers(std::string file) {
  const std::uint32_t textEnd = be32(file, 10);
  const unsigned paragraphs = be16(file, 14), freeSpace = be16(file, 16);
  file[0] = 0x14, file[1] = 0;
  swap32(file, 10);
  for (std::size_t at = 14; at < 20; at += 2) swap16(file, at);
  if (textEnd + paragraphs <= file.size() && paragraphs >= 8) {
    const unsigned slots = be16(file, textEnd + 4) + 1;
    for (std::size_t at = textEnd; at < textEnd + 8; at += 2) swap16(file, at);
    for (unsigned slot = 0; slot < slots && textEnd + 8 + 14 * (slot + 1) <= textEnd + paragraphs; ++slot) {
      const std::size_t at = textEnd + 8 + 14 * slot;
      swap32(file, at);
      swap16(file, at + 4);
      swap16(file, at + 12);
    }
  }
  const std::size_t freeAt = textEnd + paragraphs;
  if (freeAt + freeSpace <= file.size() && freeSpace >= 8)
    for (std::size_t at = freeAt; at < freeAt + 8; at += 2) swap16(file, at);
  return file;
}

// The byte of code page 437 for a QL character, or '?' for one the code page lacks.
inline char cp437ByteOf(unsigned char ql) {
  static const std::map<char32_t, char> bytes = [] {
    std::map<char32_t, char> map;
    for (unsigned b = 32; b < 256; ++b) map.emplace(cp437Character(static_cast<unsigned char>(b)), static_cast<char>(b));
    return map;
  }();
  if (ql < 32) return static_cast<char>(ql);
  const auto found = bytes.find(qlCharacter(ql));
  return found == bytes.end() ? '?' : found->second;
}

// A QL character that code page 437 lacks, as the '?' its PC form has.
inline char qlByteWithCp437Character(unsigned char ql) {
  return ql >= 32 && cp437ByteOf(ql) == '?' ? '?' : static_cast<char>(ql);
}

// The QL document with each character that code page 437 lacks replaced by '?', as in its PC form.
inline std::string qlWithCp437Characters(std::string file) {
  const std::uint32_t textEnd = be32(file, 10);
  for (std::size_t at = 20; at < textEnd && at < file.size(); ++at)
    file[at] = qlByteWithCp437Character(static_cast<unsigned char>(file[at]));
  return file;
}

// The PC form of a QL document.
inline std::string pcFormOf(const std::string& ql) {
  std::string file = ql;
  const std::uint32_t textEnd = be32(ql, 10);
  const unsigned paragraphs = be16(ql, 14), freeSpace = be16(ql, 16), layoutLength = be16(ql, 18);
  for (std::size_t at = 20; at < textEnd && at < file.size(); ++at)
    file[at] = cp437ByteOf(static_cast<unsigned char>(file[at]));
  // Justification 0, 1, 2 is 4, 5, 6 on the PC.
  if (textEnd + paragraphs <= ql.size() && paragraphs >= 8) {
    const unsigned slots = be16(ql, textEnd + 4) + 1;
    for (unsigned slot = 1; slot < slots && textEnd + 8 + 14 * (slot + 1) <= textEnd + paragraphs; ++slot)
      file[textEnd + 8 + 14 * slot + 10] = static_cast<char>(file[textEnd + 8 + 14 * slot + 10] + 4);
  }
  // The layout table's fixed part in the PC's order, two bytes longer; the tab tables as they are.
  const std::size_t layout = textEnd + paragraphs + freeSpace;
  if (layout + layoutLength <= ql.size() && layoutLength >= 20) {
    const std::string q = ql.substr(layout, 20);
    std::string pc(22, '\0');
    pc[0] = q[0], pc[1] = q[2], pc[2] = q[3], pc[3] = q[4], pc[4] = q[6];
    pc[10] = q[9], pc[11] = q[8], pc[12] = q[11], pc[13] = q[10], pc[14] = q[13], pc[15] = q[12];
    for (int i = 0; i < 6; ++i) pc[16 + i] = q[14 + i];
    file.replace(layout, 20, pc);
    file[18] = static_cast<char>((layoutLength + 2) >> 8), file[19] = static_cast<char>(layoutLength + 2);
  }
  return withPcNumbers(file);
}

}  // namespace pc_document
