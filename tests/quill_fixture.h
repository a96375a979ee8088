#pragma once
// Test helpers: Quill files built byte by byte, a folder of its own for each test, and the real
// documents of the shared corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "file_name.h"

namespace quill_fixture {

// The four bytes of a big-endian 32-bit number.
inline std::string u32be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// A Quill file, field by field. Unless told otherwise the identifier is right, the bytes that
// are not examined are zero and the text end offset lies at the end of the body.
struct QuillBytes {
  std::string lead = std::string(2, '\0');  // offsets 0 and 1
  std::string identifier = "vrm1qdf0";
  std::optional<std::uint32_t> textEnd;
  std::string gap = std::string(6, '\0');  // offsets 14 to 19
  std::string header, footer, body;
  std::string afterText;  // bytes after the text end offset

  std::uint32_t bodyStart() const { return static_cast<std::uint32_t>(20 + header.size() + 1 + footer.size() + 1); }
  std::string build() const {
    const std::uint32_t end = textEnd.value_or(bodyStart() + static_cast<std::uint32_t>(body.size()));
    return lead + identifier + u32be(end) + gap + header + '\0' + footer + '\0' + body + afterText;
  }
};

inline QuillBytes quillBody(std::string body) {
  QuillBytes bytes;
  bytes.body = std::move(body);
  return bytes;
}

inline std::string quillDocument(std::string header, std::string footer, std::string body) {
  QuillBytes bytes;
  bytes.header = std::move(header);
  bytes.footer = std::move(footer);
  bytes.body = std::move(body);
  return bytes.build();
}

// The two bytes of a big-endian 16-bit number.
inline std::string u16be(std::uint16_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value)}; }

// What a paragraph table slot says about its paragraph; Quill's usual values unless told otherwise.
struct SlotFormat {
  std::uint8_t left = 9, indent = 14, right = 72, justification = 0, tabTable = 1;
};

// The layout table's fixed part, as amuse.doc has it: page of 66 lines from page 1, margins of
// 6 lines at the top and 3 at the bottom, no header, the footer centred and bold.
inline std::string layoutFixedPart() {
  return std::string("\x03\x00\x00\x42\x01\x00\x06\x00\x01\xdf\x00\x40\x00\x12\x00\x02\x02\x02\x00\x01", 20);
}

// A tab table of the layout table: its number, its length, then a column and a kind per stop.
inline std::string tabTable(std::uint8_t number, const std::vector<std::uint8_t>& columns, std::uint8_t kind = 0) {
  std::string table{static_cast<char>(number), static_cast<char>(2 + 2 * columns.size())};
  for (const std::uint8_t column : columns) table += {static_cast<char>(column), static_cast<char>(kind)};
  return table;
}

// The layout table: the fixed part, the tab tables, and the number 0 that ends them.
inline std::string layoutTable(const std::string& fixed = layoutFixedPart(),
                               const std::string& tabs = tabTable(1, {9, 19, 29, 39, 49, 59, 69})) {
  return fixed + tabs + std::string(2, '\0');
}

// The tables Quill writes after the text: the paragraph table with a slot for the header, the
// footer and each zero-ended paragraph of the body, each slot with the format given for it (the
// last one given stands for the rest), the free-space table and `layout`. Their lengths go into
// the file header at offsets 14 to 19; the file ends with them.
inline std::string withTables(QuillBytes bytes, const std::vector<SlotFormat>& formats = {SlotFormat{}},
                              const std::string& layout = layoutTable()) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> spans;
  std::uint32_t offset = 20;
  for (const std::string* caption : {&bytes.header, &bytes.footer}) {
    spans.emplace_back(offset, static_cast<std::uint16_t>(caption->size() + 1));
    offset += static_cast<std::uint32_t>(caption->size() + 1);
  }
  std::uint32_t start = offset;
  for (std::size_t i = 0; i < bytes.body.size(); ++i) {
    if (bytes.body[i] != '\0') continue;
    const std::uint32_t end = offset + static_cast<std::uint32_t>(i) + 1;
    spans.emplace_back(start, static_cast<std::uint16_t>(end - start));
    start = end;
  }
  std::string slotBytes(14, '\0');  // slot 0: leftovers
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const SlotFormat format = i < 2 || formats.empty() ? SlotFormat{} : formats[std::min(i - 2, formats.size() - 1)];
    slotBytes += u32be(spans[i].first) + u16be(spans[i].second) + '\0' + static_cast<char>(format.left) +
             static_cast<char>(format.indent) + static_cast<char>(format.right) +
             static_cast<char>(format.justification) + static_cast<char>(format.tabTable) + std::string(2, '\0');
  }
  const auto used = static_cast<std::uint16_t>(spans.size());
  const std::string paragraphs = u16be(14) + u16be(8) + u16be(used) + u16be(used) + slotBytes;
  const std::string freeSpace("\x00\x06\x00\x04\x00\x00\x00\x04", 8);
  bytes.gap = u16be(static_cast<std::uint16_t>(paragraphs.size())) + u16be(static_cast<std::uint16_t>(freeSpace.size())) +
              u16be(static_cast<std::uint16_t>(layout.size()));
  bytes.afterText = paragraphs + freeSpace + layout;
  return bytes.build();
}

// Files by path, or by a name in UTF-8 as the program takes it.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& name, std::string_view bytes) { writeFile(pathFromUtf8(name), bytes); }
inline std::string readFile(const std::string& name) { return readFile(pathFromUtf8(name)); }

inline bool fileExists(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(pathFromUtf8(name), error);
}

// A new folder for one test, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("plaintex-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code error;
#ifndef _WIN32
    // A test may have taken away the folder's write permission.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
#endif
    std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The UTF-8 name of `name` inside the folder.
  std::string file(std::string_view name) const { return utf8FromPath(path_ / pathFromUtf8(name)); }
  std::string name() const { return utf8FromPath(path_); }
  // The names of everything in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(utf8FromPath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// A document of the shared corpus, or nothing when the corpus is not there.
inline std::optional<std::string> corpusFile(std::string_view name) {
  const std::string file = utf8FromPath(pathFromUtf8(PLAINTEX_CORPUS) / pathFromUtf8(name));
  if (!fileExists(file)) return std::nullopt;
  return file;
}

}  // namespace quill_fixture
