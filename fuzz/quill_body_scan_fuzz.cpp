// libFuzzer target: arbitrary bytes through the body loop's kernel on every path this processor
// runs, line by line and as text, with the QL's characters and with a character set made from
// the input's first bytes; every path must write what the portable loop writes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ql_charset.h"
#include "quill_body_scan.h"
#include "text_encoding.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void compareLines(const BodyScan& scan, std::string_view body) {
  std::vector<std::string> texts;
  for (const BodyScanPath path : supportedBodyScanPaths()) {
    std::string text;
    std::vector<char> out(BodyScan::room(body.size()));
    for (std::size_t start = 0; start <= body.size();) {
      const BodyScan::Line line = scan.decodeLine(body.data() + start, body.size() - start, out.data(), path);
      check(line.read <= body.size() - start);
      text.append(out.data(), line.end);
      text += '|';
      start += line.read + 1;
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) check(text == texts.front());
}

void compareText(const BodyScan& scan, std::string_view body) {
  std::vector<std::string> texts;
  std::vector<std::ptrdiff_t> afterLineEnds;
  for (const BodyScanPath path : supportedBodyScanPaths()) {
    std::vector<char> out(BodyScan::room(body.size()));
    const BodyScan::Text text = scan.decodeText(body.data(), body.size(), out.data(), path);
    texts.emplace_back(out.data(), text.end);
    afterLineEnds.push_back(text.afterLineEnd ? text.afterLineEnd - out.data() : -1);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) check(texts[i] == texts.front() && afterLineEnds[i] == afterLineEnds.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::array<std::string_view, 256> ql{};
  for (unsigned byte = 0; byte < 256; ++byte) ql[byte] = qlCharacterUtf8(static_cast<unsigned char>(byte));
  ql['\t'] = "\t";
  const BodyScan qlScan(ql, "\r\n");
  compareLines(qlScan, input);
  compareText(qlScan, input);
  {
    std::vector<char> out(BodyScan::room(size));
    const BodyScan::Text text = qlScan.decodeText(input.data(), size, out.data());
    check(isValidUtf8(std::string_view(out.data(), static_cast<std::size_t>(text.end - out.data()))));
  }

  // A character set of the input's own: the first 64 bytes pick each byte value's length (0 to
  // 3) four at a time, the line end's length from the next.
  if (size < 65) return 0;
  std::vector<std::string> texts(256);
  std::array<std::string_view, 256> made{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const unsigned length = data[byte / 4] >> (2 * (byte % 4)) & 3;
    texts[byte] = std::string(length, static_cast<char>(byte | 0x01));
    made[byte] = texts[byte];
  }
  const std::string lineEnd(data[64] % 4, '\n');
  const BodyScan madeScan(made, lineEnd);
  compareLines(madeScan, input.substr(65));
  compareText(madeScan, input.substr(65));
  return 0;
}
