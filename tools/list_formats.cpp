// Prints the names of the formats this build writes (output_format.h), one line, blanks between:
// the build puts them into the shells' completions of --to, so that they offer what --to takes.
#include <cstdio>
#include <string>

#include "output_format.h"

int main() {
  std::string names;
  for (const OutputFormat* format : builtFormats()) names += (names.empty() ? "" : " ") + std::string(format->name);
  std::puts(names.c_str());
}
