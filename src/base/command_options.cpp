#include "command_options.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

namespace {

// A line of exactly 80 characters leaves some terminals' cursor on the next line.
constexpr std::size_t kHelpWidth = 79;

bool hasShortForm(const CommandOption& row) { return row.id < CommandOption::kLongOnly; }

std::string forms(const CommandOption& row) {
  std::string text = hasShortForm(row) ? std::string("  -") + char(row.id) + ", " : std::string(6, ' ');
  text += std::string("--") + row.longName;
  if (row.argument) text += std::string(" ") + row.argument;
  return text;
}

}  // namespace

CommandOptionReader::CommandOptionReader(std::span<const CommandOption> options, std::vector<std::string> words)
    : options_(options), words_(std::move(words)) {
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  for (const CommandOption& row : options_) {
    longOptions_.push_back({row.longName, row.argument ? required_argument : no_argument, nullptr, row.id});
    if (!hasShortForm(row)) continue;
    shortOptions_ += char(row.id);
    if (row.argument) shortOptions_ += ':';
  }
  // Each shared abbreviation spelled out as an option of its own for the first row that has it:
  // getopt_long takes a whole name before the abbreviations it would find ambiguous.
  for (std::size_t later = 0; later < options_.size(); ++later) {
    const std::string_view name = options_[later].longName;
    for (std::size_t length = 1; length < name.size(); ++length) {
      const std::string_view prefix = name.substr(0, length);
      const auto first = std::find_if(options_.begin(), options_.end(), [prefix](const CommandOption& row) {
        return std::string_view(row.longName).substr(0, prefix.size()) == prefix;
      });
      if (&*first != &options_[later] &&
          std::find(sharedAbbreviations_.begin(), sharedAbbreviations_.end(), prefix) == sharedAbbreviations_.end())
        sharedAbbreviations_.emplace_back(prefix);
    }
  }
  for (const std::string& abbreviation : sharedAbbreviations_) {
    const auto row = std::find_if(options_.begin(), options_.end(), [&abbreviation](const CommandOption& option) {
      return std::string_view(option.longName).substr(0, abbreviation.size()) == abbreviation;
    });
    longOptions_.push_back({abbreviation.c_str(), row->argument ? required_argument : no_argument, nullptr, row->id});
  }
  longOptions_.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;  // our own messages, the same on every platform
  // 0, not 1: the C libraries then forget where they were in the words of a reading before,
  // which may have stopped within a word ("-style" at its "s").
  optind = 0;
}

CommandOptionReader::~CommandOptionReader() = default;

int CommandOptionReader::next() {
  const int answer = getopt_long(static_cast<int>(words_.size()), argv_.data(), shortOptions_.c_str(),
                                 longOptions_.data(), nullptr);
  argument_ = optarg;
  return answer;
}

// A known option is wrong by its argument: missing, or given to an option without one (which the
// C libraries answer differently, so the row tells which). It is named as the user spelled it:
// by its long form when the word starts with two dashes, by its letter otherwise.
std::string CommandOptionReader::error() const {
  const std::string_view word = argv_[optind - 1];
  const auto row = std::find_if(options_.begin(), options_.end(),
                                [](const CommandOption& option) { return option.id == optopt; });
  if (row != options_.end()) {
    const std::string spelled = !hasShortForm(*row) || word.rfind("--", 0) == 0 ? std::string("--") + row->longName
                                                                                 : std::string("-") + char(row->id);
    return "option " + spelled + (row->argument ? " needs an argument" : " takes no argument");
  }
  if (optopt != 0) return std::string("unknown option -") + char(optopt);
  return "unknown option " + std::string(word.substr(0, word.find('=')));
}

std::vector<std::string> CommandOptionReader::operands() const {
  return std::vector<std::string>(argv_.begin() + optind, argv_.end() - 1);
}

std::string CommandOptionsHelp(std::span<const CommandOption> options) {
  std::size_t width = 0;
  for (const CommandOption& row : options) width = std::max(width, forms(row).size());
  std::string text;
  for (const CommandOption& row : options) {
    const std::string start = forms(row);
    text += WrappedHelp(start + std::string(width + 2 - start.size(), ' '), row.help);
  }
  return text;
}

std::string WrappedHelp(std::string start, std::string_view words) {
  const std::string indent(start.size(), ' ');
  std::string text, line = std::move(start);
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
