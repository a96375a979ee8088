#pragma once
// The batch converter's command line: the options it takes, what they mean, and --help, all made
// from one table of options.
#include <cstddef>
#include <string>
#include <vector>

#include "formats.h"

inline constexpr const char* kProgram = "plaintex-convert";
// The FILE that stands for the standard input, and how messages name it.
inline const std::string kStandardInput = "-";
inline const std::string kStandardInputName = "standard input";

enum class Mode { Files, StandardOutput, Info, List };
enum class Encoding { Utf8, Windows1252 };

struct Options {
  Mode mode = Mode::Files;
  const OutputFormat* format = &textFormat();
  Paper paper = Paper::A4;
  Face face;  // of the formatted documents
  Encoding encoding = Encoding::Utf8;
  bool hasOutputDir = false;
  bool hasOutputFile = false;  // -O: the one document's output named; "-" is the standard output
  bool recursive = false;      // -r: a FILE that is a folder stands for the documents under it
  bool noClobber = false;
  bool deleted = false;  // the deleted files of media too: listed, their documents converted into deleted/
  unsigned jobs = 1;
  std::size_t batch = 1;  // text files written before they are put in place together
  bool htmlSections = false;  // -c of several html documents: each a section of one page
  std::string outputDir;
  std::string outputFile;
  std::vector<std::string> files;
};

struct UsageError {
  std::string message;
};

// Reads the words after the program's name into `options`; returns false when --help or
// --version was answered and nothing else is to be done. Throws UsageError.
bool parseOptions(const std::vector<std::string>& arguments, Options& options);
