// make-quill-document: writes a made-up Quill document, for the sample that script/run converts
// and for the benchmarks.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "quill_generator.h"

namespace {

// Turns the command line into a QuillGeneratorOptions and has writeQuillDocument write the
// document to the named file. main reads the arguments once, from left to right, and parseSize and
// parseBodyKind throw on text they don't know. One catch in main reports those errors together
// with the usage text and returns 2, a file that can't be written returns 1, and help returns 0.
const char* const kUsage =
    "Usage: make-quill-document [--size BYTES[K|M|G]] [--header TEXT] [--footer TEXT] [--seed N]\n"
    "                           [--body text|formatted|empty-lines|ql-characters|control-codes]\n"
    "                           [--page-length LINES] FILE\n"
    "Writes a made-up Quill document whose body is BYTES long (default 4K): made-up text, the\n"
    "sections of a manual (titles, justified paragraphs, quotations, tables; at most 80M), or\n"
    "empty lines, lines of QL characters or lines of control codes only, with the paragraph and\n"
    "layout tables Quill writes: a page of LINES lines (default 66; 0 is one endless page).\n";

QuillBodyKind parseBodyKind(const std::string& text) {
  if (text == "text") return QuillBodyKind::Text;
  if (text == "formatted") return QuillBodyKind::Formatted;
  if (text == "empty-lines") return QuillBodyKind::EmptyLines;
  if (text == "ql-characters") return QuillBodyKind::QlCharacters;
  if (text == "control-codes") return QuillBodyKind::ControlCodes;
  throw std::invalid_argument("unknown body " + text);
}

// stoull stops at the first character that is no digit and leaves its position in `end`, so "4K"
// splits into 4 and "K" and gives 4 << 10 = 4096. Text that doesn't start with a number makes
// stoull itself throw.
std::uint64_t parseSize(const std::string& text) {
  std::size_t end = 0;
  const std::uint64_t number = std::stoull(text, &end);
  const std::string unit = text.substr(end);
  if (unit.empty()) return number;
  if (unit == "K") return number << 10;
  if (unit == "M") return number << 20;
  if (unit == "G") return number << 30;
  throw std::invalid_argument("unknown size unit " + unit);
}

}  // namespace

int main(int argc, char** argv) {
  QuillGeneratorOptions options;
  std::string file;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      // An option that comes last has no value, matches no branch that needs one, and ends as an
      // unexpected argument.
      const bool hasValue = i + 1 < argc;
      if (argument == "--size" && hasValue) options.bodyBytes = parseSize(argv[++i]);
      else if (argument == "--header" && hasValue) options.header = argv[++i];
      else if (argument == "--footer" && hasValue) options.footer = argv[++i];
      else if (argument == "--seed" && hasValue) options.seed = std::stoull(argv[++i]);
      else if (argument == "--body" && hasValue) options.body = parseBodyKind(argv[++i]);
      else if (argument == "--page-length" && hasValue) options.pageLength = std::stoi(argv[++i]);
      else if (argument == "-h" || argument == "--help") { std::fputs(kUsage, stdout); return 0; }
      else if (file.empty() && argument[0] != '-') file = argument;
      else throw std::invalid_argument("unexpected argument " + argument);
    }
    if (file.empty()) throw std::invalid_argument("no FILE given");
    // Opened only once all arguments are parsed, so a mistyped option doesn't truncate an existing
    // file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    writeQuillDocument(out, options);
    // Closing flushes what is still buffered, so the test below sees a failed open and a late
    // write error alike.
    out.close();
    if (!out) {
      std::fprintf(stderr, "make-quill-document: cannot write %s\n", file.c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-quill-document: %s\n%s", error.what(), kUsage);
    return 2;
  }
  return 0;
}
