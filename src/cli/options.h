#pragma once
// The batch converter's command line: the options it takes, what they mean, and --help, all made
// from one table of options.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"

inline constexpr const char* kProgram = "plaintex-convert";
// The FILE that stands for the standard input, and how messages name it.
inline const std::string kStandardInput = "-";
inline const std::string kStandardInputName = "standard input";
inline const std::string kStandardOutputName = "standard output";

enum class Mode { Files, StandardOutput, Info, List };
enum class Encoding { Utf8, Windows1252 };
// Whether a run shows its progress on standard error: where that is a terminal, or as asked.
enum class ProgressLine { OnATerminal, Always, Never };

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
  // --recover: a document whose file header says its text ends before its paragraphs do is read
  // up to their end, as its paragraph table says.
  bool recover = false;
  bool deleted = false;  // the deleted files of media too: listed, their documents converted into deleted/
  ProgressLine progress = ProgressLine::OnATerminal;
  bool verbose = false;  // each document and its output said on standard error
  unsigned jobs = 1;
  std::size_t batch = 1;  // text files written before they are put in place together
  bool htmlSections = false;  // -c of several html documents: each a section of one page
  bool pdfOfSeveral = false;  // -c of several PDFs: one PDF of them all
  std::string outputDir;
  std::string outputFile;
  std::vector<std::string> files;
  // SOURCE_DATE_EPOCH, as reproducible builds set it: the date of every formatted document that
  // records one (the PDF's), instead of its file's date on a medium, or none.
  std::optional<std::int64_t> sourceDate;
};

struct UsageError {
  std::string message;
};

// The seconds since 1970 of SOURCE_DATE_EPOCH's value, none when it is not set; throws UsageError
// when it is set to anything but a number of seconds.
std::optional<std::int64_t> sourceDateEpoch(const char* value);

// Reads the words after the program's name into `options`; returns false when --help or
// --version was answered and nothing else is to be done. Throws UsageError.
bool parseOptions(const std::vector<std::string>& arguments, Options& options);
