// The batch converter's options and --help.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The options, one row each: getopt_long's table, the short option letters and --help are all
// made from these rows, so an option is added by adding a row and its case in parseOptions.
enum OptionId : int {
  kStdout = 'c',
  kHelp = 'h',
  kNoClobber = 'n',
  kOutputDir = 'o',
  kJobs = 'j',
  // Options without a short form take numbers beyond any letter.
  kInfo = 0x100,
  kVersion,
  kEncoding,
  kTo,
  kPaper,
};

struct OptionRow {
  int id;
  const char* longName;
  const char* argument;  // the argument's name in --help; nullptr for an option without one
  const char* help;
};

const OptionRow kOptions[] = {
    {kOutputDir, "output-dir", "DIR", "write the text files into DIR (made when missing)"},
    {kStdout, "stdout", nullptr, "write the texts to standard output, one after another; no files"},
    {kNoClobber, "no-clobber", nullptr, "replace no file: skip each FILE whose text file exists"},
    {kJobs, "jobs", "N", "convert N documents at a time into text files; each text is the same as with one"},
    {kInfo, "info", nullptr,
     "write no text; print each document's header, footer, line count, paragraph and bold run counts and page layout"},
    {kEncoding, "encoding", "NAME", "write the text as utf-8 (the default) or windows-1252"},
    {kTo, "to", "FORMAT", "write text (the default), html, odt, docx or md (Markdown)"},
    {kPaper, "paper", "PAPER", "lay html, odt and docx out on a4 (the default) or letter paper"},
    {kHelp, "help", nullptr, "show this help and exit"},
    {kVersion, "version", nullptr, "show the version and exit"},
};

bool hasShortForm(const OptionRow& row) { return row.id < 0x100; }

const OptionRow* findOption(int id) {
  for (const OptionRow& row : kOptions)
    if (row.id == id) return &row;
  return nullptr;
}

// --help fits a terminal of 80 columns: a text too long for a line goes on below, under its
// first word.
constexpr std::size_t kHelpWidth = 79;

// `line` (begun, perhaps, by an option's form) with `words` after it, broken where a line would
// grow past kHelpWidth; each line after the first indented to where `words` began.
std::string wrapped(std::string line, std::string_view words) {
  const std::string indent(line.size(), ' ');
  std::string text;
  bool lineHasWord = false;
  while (!words.empty()) {
    const std::size_t end = words.find(' ');
    const std::string_view word = words.substr(0, end);
    words = end == std::string_view::npos ? std::string_view() : words.substr(end + 1);
    if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
      text += line + "\n";
      line = indent;
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  return text + line + "\n";
}

std::string usage() {
  std::vector<std::string> forms;
  std::size_t width = 0;
  for (const OptionRow& row : kOptions) {
    std::string form = hasShortForm(row) ? std::string("  -") + char(row.id) + ", " : std::string(6, ' ');
    form += std::string("--") + row.longName;
    if (row.argument) form += std::string(" ") + row.argument;
    width = std::max(width, form.size());
    forms.push_back(std::move(form));
  }
  std::string text = "Usage: plaintex-convert [OPTIONS] FILE...\n" +
                     wrapped("", "Converts Quill documents (Sinclair QL) into plain text files, or formatted documents.") +
                     "\n";
  for (std::size_t i = 0; i < forms.size(); ++i)
    text += wrapped(forms[i] + std::string(width + 2 - forms[i].size(), ' '), kOptions[i].help);
  text += "\n";
  text += wrapped("",
                  "Each FILE's text goes into a file named after it with the extension .txt (letter_doc becomes "
                  "letter.txt), every line ended by CR LF; an existing file is replaced, unless -n skips it. The "
                  "QL's characters are written as they are, in UTF-8 unless --encoding says otherwise. The other "
                  "formats keep the bold, underline, sub- and superscript, margins, alignment, tabs, page breaks, "
                  "header and footer, in a file with their extension (letter.odt); -c writes html and md only.");
  text += wrapped("", "A FILE of - reads one document from standard input; its text goes to standard output.");
  text += wrapped("",
                  "Exit status: 0 when every file was converted, 1 when any failed or was skipped, 2 for a usage "
                  "error.");
  return text;
}

// How the user spelled the option getopt_long stopped at: its long form when the word in
// `word` starts with two dashes, its letter otherwise.
std::string spelled(const OptionRow& row, const char* word) {
  if (!hasShortForm(row) || std::string_view(word).rfind("--", 0) == 0) return std::string("--") + row.longName;
  return std::string("-") + char(row.id);
}

// The usage error when getopt_long stopped at `word`. A known option is wrong by its argument:
// missing, or given to an option without one (which the C libraries answer differently, so the
// row tells which).
UsageError getoptError(const char* word) {
  const OptionRow* row = findOption(optopt);
  if (row) return {"option " + spelled(*row, word) + (row->argument ? " needs an argument" : " takes no argument")};
  if (optopt != 0) return {std::string("unknown option -") + char(optopt)};
  const std::string_view text(word);
  return {"unknown option " + std::string(text.substr(0, text.find('=')))};
}

unsigned jobCount(const std::string& text) {
  char* end = nullptr;
  const unsigned long count = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || text[0] == '-' || count < 1 || count > 1024)
    throw UsageError{"invalid number of jobs '" + text + "' (1 to 1024)"};
  return static_cast<unsigned>(count);
}

Encoding encodingNamed(const std::string& name) {
  if (name == "utf-8") return Encoding::Utf8;
  if (name == "windows-1252") return Encoding::Windows1252;
  throw UsageError{"unknown encoding '" + name + "' (utf-8 or windows-1252)"};
}

const OutputFormat* formatNamed(const std::string& name) {
  if (const OutputFormat* format = findFormat(name)) return format;
  throw UsageError{"unknown format '" + name + "' (" + formatNames() + ")"};
}

Paper paperNamed(const std::string& name) {
  if (name == "a4") return Paper::A4;
  if (name == "letter") return Paper::Letter;
  throw UsageError{"unknown paper '" + name + "' (a4 or letter)"};
}

}  // namespace

// Returns false when --help or --version was answered and nothing else is to be done.
bool parseOptions(const std::vector<std::string>& arguments, Options& options) {
  // getopt_long reorders the words it is given, so it gets copies.
  std::vector<std::string> words{kProgram};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // a leading colon: a missing argument is told apart as ':'
  for (const OptionRow& row : kOptions) {
    longOptions.push_back({row.longName, row.argument ? required_argument : no_argument, nullptr, row.id});
    if (!hasShortForm(row)) continue;
    shortOptions += char(row.id);
    if (row.argument) shortOptions += ':';
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;  // our own messages, the same on every platform
  optind = 1;
  bool standardOutput = false, info = false;
  const int argc = static_cast<int>(words.size());
  for (int answer; (answer = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
    switch (answer) {
      case kHelp:
        std::fputs(usage().c_str(), stdout);
        return false;
      case kVersion:
        std::printf("%s %s\n", kProgram, PLAINTEX_VERSION);
        return false;
      case kStdout:
        standardOutput = true;
        break;
      case kInfo:
        info = true;
        break;
      case kNoClobber:
        options.noClobber = true;
        break;
      case kOutputDir:
        options.hasOutputDir = true;
        options.outputDir = optarg;
        break;
      case kJobs:
        options.jobs = jobCount(optarg);
        break;
      case kEncoding:
        options.encoding = encodingNamed(optarg);
        break;
      case kTo:
        options.format = formatNamed(optarg);
        break;
      case kPaper:
        options.paper = paperNamed(optarg);
        break;
      default:
        throw getoptError(argv[optind - 1]);
    }
  }
  options.files.assign(argv.begin() + optind, argv.end() - 1);
  if (standardOutput && info) throw UsageError{"options --stdout and --info exclude each other"};
  const char* const noFiles = info ? "--info" : "--stdout";
  if (options.hasOutputDir && (standardOutput || info))
    throw UsageError{std::string("option --output-dir writes no files with ") + noFiles};
  if (options.noClobber && (standardOutput || info))
    throw UsageError{std::string("option --no-clobber writes no files with ") + noFiles};
  if (standardOutput && !options.format->toStandardOutput)
    throw UsageError{std::string("format ") + options.format->name + " is a zip package and does not go to --stdout"};
  if (options.encoding != Encoding::Utf8 && options.format->write)
    throw UsageError{std::string("option --encoding is for text; format ") + options.format->name + " is UTF-8"};
  if (options.files.empty()) throw UsageError{"no FILE given"};
  if (std::count(options.files.begin(), options.files.end(), kStandardInput) > 1)
    throw UsageError{"the standard input (-) can be read only once"};
  options.mode = standardOutput ? Mode::StandardOutput : info ? Mode::Info : Mode::Files;
  return true;
}
