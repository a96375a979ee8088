#pragma once
// The options of a command line, for both programs: one table of rows, from which getopt_long's
// options and the --help lines are made, and GNU's wording for an option used wrongly.
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct option;  // getopt_long's, from <getopt.h>

struct CommandOption {
  // An option's letter is its id; an option without a short form has an id of kLongOnly or more.
  static constexpr int kLongOnly = 0x100;
  int id;
  const char* longName;
  const char* argument;  // the argument's name in --help; nullptr for an option without one
  const char* help;
};

// getopt_long over the words of a command line, the program's name first. It reorders the words
// it is given, so it works on copies; an option's argument and the operands stay valid for as
// long as the reader. A long option may be abbreviated; an abbreviation that several long names
// share means the first of them in the table, so that a row added later never makes a spelling
// that scripts use ambiguous (--output stays --output-dir beside a later --output-file).
class CommandOptionReader {
 public:
  CommandOptionReader(std::span<const CommandOption> options, std::vector<std::string> words);
  CommandOptionReader(const CommandOptionReader&) = delete;
  CommandOptionReader& operator=(const CommandOptionReader&) = delete;
  ~CommandOptionReader();
  // The next option's id; -1 after the last one; any other number for a word that is wrong, which
  // error() then names.
  int next();
  // The argument of the option next() returned.
  const char* argument() const { return argument_; }
  // Why the word next() stopped at is wrong: "unknown option -x", "option --help takes no
  // argument", "option -o needs an argument".
  std::string error() const;
  // The words after the options, in their order.
  std::vector<std::string> operands() const;

 private:
  std::span<const CommandOption> options_;
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  std::vector<std::string> sharedAbbreviations_;
  std::vector<option> longOptions_;
  std::string shortOptions_{":"};  // a leading colon: a missing argument is told apart as ':'
  const char* argument_ = nullptr;
};

// The options' lines for --help: each option's forms, then its text in one column.
std::string CommandOptionsHelp(std::span<const CommandOption> options);

// `start` (an option's forms, or nothing) and `words` after it, broken into lines that fit a
// terminal of 80 columns; each line after the first indented to where `words` began.
std::string WrappedHelp(std::string start, std::string_view words);
