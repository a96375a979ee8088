// The batch converter's options and --help.
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "command_options.h"
#include "folder_documents.h"

namespace {

// The options, one row each: getopt_long's table, the short option letters and --help are all
// made from these rows, so an option is added by adding a row and its case in parseOptions.
enum OptionId : int {
  // An option with a short form has its letter as its value, so the answer next() gives in
  // parseOptions is that letter and the switch there can name it. Two options must not share a
  // value, or their case labels would clash; 'o' and 'O' differ by case alone.
  kStdout = 'c',
  kHelp = 'h',
  kNoClobber = 'n',
  kOutputDir = 'o',
  kOutputFile = 'O',
  kJobs = 'j',
  kRecursive = 'r',
  kVerbose = 'v',
  // Options without a short form take numbers beyond any letter.
  kInfo = CommandOption::kLongOnly,
  // From here the values count up from kLongOnly: kVersion is one more, kEncoding two more. The
  // code uses the names and not the numbers, so a new long-only option may go anywhere after
  // kInfo.
  kVersion,
  kEncoding,
  kTo,
  kPaper,
  kLayout,
  kFont,
  kList,
  kDeleted,
  kProgress,
  kNoProgress,
  kRecover,
};

// The help of the options that name formats, from the formats of this build (output_format.h).
template <class Which>
std::vector<const OutputFormat*> builtFormatsWhere(Which which) {
  // The pointers keep the order of builtFormats(), which is therefore the order in which the help
  // names the formats.
  std::vector<const OutputFormat*> formats;
  for (const OutputFormat* format : builtFormats())
    if (which(*format)) formats.push_back(format);
  return formats;
}

// Gathers the built formats by how several documents share one output, and makes one clause of
// each group. A format whose `several` is none of the three values in the table below goes
// unnamed.
std::string standardOutputHelp() {
  struct Several {
    SeveralOnOneOutput several;
    const char* how;
  };
  // The order of these rows is the order of the clauses in the help.
  static constexpr Several kSeveral[] = {{SeveralOnOneOutput::OneAfterAnother, "one after another"},
                                         {SeveralOnOneOutput::SectionsOfOnePage, "as one page of a section each"},
                                         {SeveralOnOneOutput::OneFileWithOutline, "as one with an outline entry each"}};
  std::string help = "write to standard output, no files:";
  // A space follows the colon before the first clause, and ", " stands before later ones. It
  // changes once a clause has been added, so when the first group is empty the second still begins
  // with a space and not with a comma.
  const char* between = " ";
  for (const Several& several : kSeveral) {
    const auto formats =
        builtFormatsWhere([&several](const OutputFormat& format) { return format.several == several.several; });
    // A build may lack all formats of a group; without this skip the help would have a clause with
    // no names in it.
    if (formats.empty()) continue;
    help += between + formatNameList(formats, "and") + " " + several.how;
    between = ", ";
  }
  return help;
}

// Uses two selections: the formats that use a font family in some way, and among them those that
// embed it. The second gives a further clause, left out when this build has no such format, and
// its verb follows the number of names: one format "embeds", two "embed".
std::string fontHelp() {
  const auto named = builtFormatsWhere([](const OutputFormat& format) { return format.face != FaceUse::Unused; });
  const auto embedded = builtFormatsWhere([](const OutputFormat& format) { return format.face == FaceUse::Embedded; });
  std::string help = "set " + formatNameList(named, "and") + " in FAMILY instead of the fixed-pitch Liberation Mono";
  if (!embedded.empty())
    help += "; for " + formatNameList(embedded, "and") + (embedded.size() == 1 ? ", which embeds" : ", which embed") +
            " it, a family installed here or a generic one (monospace)";
  return help;
}

// These three strings must stay above kOptions, which keeps their c_str() pointers: objects of one
// source file are initialised from top to bottom, so further down they would not exist yet when
// the table is filled. Being const and living until the program ends, they keep those pointers
// valid. They are made before main runs, so builtFormats() has to work that early.
const std::string kToHelp = "write " + formatNameList(builtFormats(), "or", true);
const std::string kStandardOutputHelp = standardOutputHelp();
const std::string kFontHelp = fontHelp();
// A build without libzip reads no zip as a medium.
#ifdef PLAINTEX_ZIP
constexpr const char* kListHelp =
    "write no text; each FILE is a QL floppy image, QXL.WIN, microdrive cartridge or zip of QL files: print its "
    "files, one a line";
#else
constexpr const char* kListHelp =
    "write no text; each FILE is a QL floppy image, QXL.WIN or microdrive cartridge: print its files, one a line";
#endif

// A row holds the option's id, its long name, the name of its argument and its help. A nullptr in
// the third place marks an option without an argument; parseOptions calls reader.argument() just
// for rows that name one, so changing that column means changing the case too.
const CommandOption kOptions[] = {
    {kOutputDir, "output-dir", "DIR", "write the text files into DIR (made when missing)"},
    // After --output-dir, which --output and its abbreviations keep meaning.
    {kOutputFile, "output-file", "FILE",
     "write the one document's output into FILE (- for standard output): a file, -, or one document of a medium"},
    {kStdout, "stdout", nullptr, kStandardOutputHelp.c_str()},
    {kRecursive, "recursive", nullptr,
     "a FILE that is a folder stands for every Quill document and medium under it, its tree mirrored under -o DIR"},
    {kNoClobber, "no-clobber", nullptr, "replace no file: skip each FILE whose text file exists"},
    {kJobs, "jobs", "N", "convert N documents at a time; each file is the same as with one"},
    {kInfo, "info", nullptr,
     "write no text; print each document's header, footer, line count, paragraph and bold run counts and page layout"},
    {kList, "list", nullptr, kListHelp},
    {kDeleted, "deleted", nullptr,
     "the deleted files a medium still holds too: listed (marked) with --list, else each deleted Quill document "
     "converted into the folder deleted/ of the medium's folder"},
    {kRecover, "recover", nullptr,
     "read a document whose file header says its text ends before its paragraphs do up to their end, as its "
     "paragraph table says (without it, such a document is converted as far as its header says, with a warning)"},
    {kEncoding, "encoding", "NAME", "write the text as utf-8 (the default) or windows-1252"},
    {kTo, "to", "FORMAT", kToHelp.c_str()},
    {kPaper, "paper", "PAPER", "lay the pages out on a4 (the default) or letter paper"},
    {kLayout, "layout", nullptr,
     "write the text laid out as its pages are: margins, justified lines, tabs, headers, page numbers"},
    {kFont, "font", "FAMILY", kFontHelp.c_str()},
    {kVerbose, "verbose", nullptr, "say each document and the file it became on standard error"},
    {kProgress, "progress", nullptr,
     "show the progress on standard error even where that is no terminal (it is shown on one)"},
    {kNoProgress, "no-progress", nullptr, "show no progress, not even on a terminal"},
    {kHelp, "help", nullptr, "show this help and exit"},
    {kVersion, "version", nullptr, "show the version and exit"},
};

// Every format's, also those of other builds, which may have made the files.
std::string outputExtensions() {
  // The separator is left out while the string is still empty, so the list neither starts nor ends
  // with a comma.
  std::string extensions;
  for (const OutputFormat& format : allFormats())
    extensions += (extensions.empty() ? "" : ", ") + std::string(format.extension);
  return extensions;
}

// Zips are media where the build reads them; the zip packages it writes are none.
std::string zipMediaHelp() {
  // An empty string adds nothing when usage() joins its paragraphs, so a build that cannot read
  // zips shows no trace of this one.
  if (!zipMediaReader()) return {};
  // These are the formats whose own files are zips. They are named as an exception in the text,
  // and the parenthesis goes away when the build has none.
  const auto packages =
      builtFormatsWhere([](const OutputFormat& format) { return format.place == WriterPlace::ZipPackages; });
  return WrappedHelp("", "A zip archive that holds a Quill document, a file with a QDOS header or a QL medium is a "
                         "medium too" +
                             (packages.empty() ? std::string()
                                               : " (the " + formatNameList(packages, "and") +
                                                     " files this program writes are not)") +
                             ": its folders as folders, a medium in it (a zip of floppy images, a zip in a zip; three "
                             "levels at most) into a folder of its own, arch.zip/disk.img/letter_doc a path into it. "
                             "An entry that is encrypted, packed in a way not read here or unpacks to more than 512 "
                             "MiB is named and fails the run.");
}

// Puts the help together when it is asked for, from the option table, fixed paragraphs and lists
// taken from the format tables. The fixed paragraphs repeat rules that are enforced elsewhere,
// such as the refusal of a second "-", so a change of such a rule needs a change here as well.
std::string usage() {
  return "Usage: plaintex-convert [OPTIONS] FILE...\n" +
         WrappedHelp("", "Converts Quill documents (Sinclair QL) into plain text files, or formatted documents.") +
         "\n" + CommandOptionsHelp(kOptions) + "\n" +
         WrappedHelp("",
                     "Each FILE's text goes into a file named after it with the extension .txt (letter_doc becomes "
                     "letter.txt), every line ended by CR LF; an existing file is replaced, unless -n skips it. The "
                     "QL's characters are written as they are, in UTF-8 unless --encoding says otherwise. The other "
                     "formats keep the bold, underline, sub- and superscript, margins, alignment, tabs, page breaks, "
                     "header and footer, in a file with their extension (letter.html); -c writes " +
                         formatNameList(builtFormatsWhere([](const OutputFormat& format) {
                                          // The same toStandardOutput() test makes parseOptions
                                          // refuse a format for -c, so the formats named here are
                                          // ones it lets through.
                                          return format.formatted() && format.toStandardOutput();
                                        }),
                                        "and") +
                         ".") +
         WrappedHelp("",
                     "A FILE that is a QL floppy image, QXL.WIN or microdrive cartridge (told by its content) "
                     "converts every Quill document in it into a folder named after it without its extension "
                     "(disk.img gives disk/; floppy gives floppy.d/, and two media that would share a folder get "
                     "their whole name and .d), its directories as folders (disk/docs/amuse.txt), each dated as on "
                     "the medium; the other files are left alone and counted. A FILE that is a path through a "
                     "medium, disk.img/docs/amuse_doc, converts that document alone into the same place. A "
                     "medium whose directories could not be read whole fails the run, as its documents may be "
                     "missing; damage that hides no file is a warning.") +
         zipMediaHelp() +
         WrappedHelp("",
                     "Deleted files are read from floppies alone: a floppy keeps a deleted file's name and blocks "
                     "until they are used again, but not its exact length, so --deleted cuts a deleted Quill "
                     "document where its own header says it ends (disk/deleted/letter.txt), and names one that its "
                     "blocks no longer hold whole instead. A QXL.WIN keeps no name of a deleted file, and what a "
                     "microdrive keeps of one is not known: neither lists any, and --deleted says so.") +
         WrappedHelp("",
                     "A FILE of - reads one document from standard input; its text goes to standard output, or "
                     "into the file -O names. A medium must be given as a file.") +
         WrappedHelp("",
                     "A FILE that is no Quill document by its content is no document of the run, and an output may "
                     "replace it: one with an output's extension (" +
                         outputExtensions() +
                         "), from an earlier conversion, is left alone and counted in one line; any other is named, "
                         "and fails the run.") +
         WrappedHelp("",
                     "On a terminal a run that takes more than a second shows its progress on one line: documents "
                     "done of all, MB/s, the time left, the document under way (and its page, as it is laid out).") +
         WrappedHelp("",
                     "Ctrl+C, SIGTERM or SIGHUP stop the run and keep what it finished: each output written whole is "
                     "put in place, the one under way leaves nothing, one line says how many were converted, and "
                     "the run ends by the signal; a second Ctrl+C ends it at once.") +
         WrappedHelp("",
                     "Exit status: 0 when every file was converted, 1 when any failed or was skipped, 2 for a usage "
                     "error.");
}

// strtoul alone is too lenient, so the rest is checked here. It stops at the first character that
// is no digit, which *end shows: "8x" leaves end at the x and is refused. It accepts a minus sign
// and wraps the value round, hence the test of the first character. A number too large for it
// comes back as ULONG_MAX, which the upper limit of 1024 catches, and "0" falls to the lower
// limit.
unsigned jobCount(const std::string& text) {
  char* end = nullptr;
  const unsigned long count = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || text[0] == '-' || count < 1 || count > 1024)
    throw UsageError{"invalid number of jobs '" + text + "' (1 to 1024)"};
  // The cast loses nothing, as the count is between 1 and 1024 here.
  return static_cast<unsigned>(count);
}

// The names must match exactly, case included: "UTF-8" is refused like any unknown name.
Encoding encodingNamed(const std::string& name) {
  if (name == "utf-8") return Encoding::Utf8;
  if (name == "windows-1252") return Encoding::Windows1252;
  throw UsageError{"unknown encoding '" + name + "' (utf-8 or windows-1252)"};
}

// Does not return null: an unknown name throws, and the message lists the formats of this build.
// With the default in Options this keeps options.format set, so parseOptions can use it without a
// check.
const OutputFormat* formatNamed(const std::string& name) {
  if (const OutputFormat* format = findFormat(name)) return format;
  throw UsageError{"unknown format '" + name + "' (" + formatNameList(builtFormats()) + ")"};
}

// As with the encodings, the match is exact, so "A4" is refused.
Paper paperNamed(const std::string& name) {
  if (name == "a4") return Paper::A4;
  if (name == "letter") return Paper::Letter;
  throw UsageError{"unknown paper '" + name + "' (a4 or letter)"};
}

}  // namespace

// Returns false when --help or --version was answered and nothing else is to be done.
bool parseOptions(const std::vector<std::string>& arguments, Options& options) {
  // The word list has the form of argv, whose first element is the program's name and not an
  // argument. Without it the first real argument would be taken for that name.
  std::vector<std::string> words{kProgram};
  words.insert(words.end(), arguments.begin(), arguments.end());
  CommandOptionReader reader(kOptions, std::move(words));
  // These four are gathered first and judged after the loop, because what they mean depends on the
  // other options. That way a conflict is found whichever of the two options comes first.
  bool standardOutput = false, info = false, layout = false, list = false;
  // The answer -1 means that no option is left, as with getopt_long. An option given twice simply
  // assigns its field again, so its last value counts.
  for (int answer; (answer = reader.next()) != -1;) {
    switch (answer) {
      // Answers at once, so words after --help are not looked at and no FILE is needed. A faulty
      // option before it has already thrown.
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
      case kList:
        list = true;
        break;
      case kDeleted:
        options.deleted = true;
        break;
      case kRecursive:
        options.recursive = true;
        break;
      case kNoClobber:
        options.noClobber = true;
        break;
      case kRecover:
        options.recover = true;
        break;
      case kOutputDir:
        options.hasOutputDir = true;
        options.outputDir = reader.argument();
        break;
      case kOutputFile:
        // An empty name, as an unset shell variable gives (-O "$name"), is refused here, before it
        // could count as a given output file.
        if (*reader.argument() == '\0') throw UsageError{"option --output-file needs a file name"};
        options.hasOutputFile = true;
        options.outputFile = reader.argument();
        break;

      case kJobs:
        options.jobs = jobCount(reader.argument());
        break;
      case kEncoding:
        options.encoding = encodingNamed(reader.argument());
        break;
      case kTo:
        options.format = formatNamed(reader.argument());
        break;
      case kPaper:
        options.paper = paperNamed(reader.argument());
        break;
      // Noted as a flag and not written to options.format at once, since a --to further on would
      // overwrite it: "--layout --to html" and "--to html --layout" have to end in the same
      // refusal.
      case kLayout:
        layout = true;
        break;
      case kVerbose:
        options.verbose = true;
        break;
      // --progress and --no-progress set the same field and are no conflict: the later one on the
      // command line wins.
      case kProgress:
        options.progress = ProgressLine::Always;
        break;
      case kNoProgress:
        options.progress = ProgressLine::Never;
        break;
      case kFont:
        if (*reader.argument() == '\0') throw UsageError{"option --font needs a family name"};
        options.face = Face{reader.argument(), false};
        break;
      // Anything without a case above ends here, with the reader's own message. A row added to
      // kOptions without its case would end here too.
      default:
        throw UsageError{reader.error()};
    }
  }
  options.files = reader.operands();
  if (layout) {
    // Formats are compared by address, which works because textFormat() refers to one object. From
    // the switch to laidOutTextFormat() on, the checks below see the laid-out format, so this
    // block has to come before them.
    if (options.format != &textFormat())
      throw UsageError{std::string("option --layout is for text; format ") + options.format->name + " has its own"};
    options.format = &laidOutTextFormat();
  }
  // These refusals must come before standardOutput is assigned at the end of the block: "-c -O
  // letter.txt" would otherwise lose its -c without a word. Afterwards "-O -" counts as standard
  // output, and the checks below treat it as they do -c.
  if (options.hasOutputFile) {
    if (standardOutput) throw UsageError{"options --output-file and --stdout exclude each other"};
    if (info || list) throw UsageError{std::string("option --output-file writes no files with ") + (info ? "--info" : "--list")};
    if (options.hasOutputDir) throw UsageError{"options --output-file and --output-dir exclude each other"};
    // Named -, the one output goes to the standard output, as -c sends it.
    standardOutput = options.outputFile == kStandardInput;
  }
  // The messages name the option the user gave for the standard output.
  const std::string toStandardOutput = options.hasOutputFile ? "--output-file -" : "--stdout";
  // After this check and the next, at most one of standardOutput, info and list is true. The
  // choice of noFiles and of options.mode relies on that.
  if (standardOutput && info) throw UsageError{"options " + toStandardOutput + " and --info exclude each other"};
  if (list && (standardOutput || info))
    throw UsageError{"options --list and " + (info ? std::string("--info") : toStandardOutput) + " exclude each other"};
  // With none of the three set this holds the name of the standard output option, but then it is
  // not printed: both messages that use it are thrown when one of the three is set.
  const std::string noFiles = list ? "--list" : info ? "--info" : toStandardOutput;
  if (options.hasOutputDir && (standardOutput || info || list))
    throw UsageError{"option --output-dir writes no files with " + noFiles};
  if (options.noClobber && (standardOutput || info || list))
    throw UsageError{"option --no-clobber writes no files with " + noFiles};
  // A folder's name that another tool would take for the output file's (pandoc -o out.pdf) would
  // give a folder out.pdf/ holding the file; a folder of that name made by an earlier run is
  // taken as it is.
  if (options.hasOutputDir && endsInExtension(options.outputDir, options.format->extension) &&
      !isFolder(options.outputDir))
    throw UsageError{"option --output-dir takes a folder, and " + options.outputDir + " names a " +
                     options.format->name + " file: name the output file with -O (--output-file)"};
  // Text under a PDF's name (-O letter.pdf without --to pdf) is a file no program of that format
  // opens: the name and the format must agree, and a name of no format's is the user's own.
  if (options.hasOutputFile && !standardOutput) {
    // Null means that the name has no known format's extension, and it is then accepted as it is.
    // The extensions are compared and not the formats, so that two formats with the same extension
    // agree with each other's file names.
    const OutputFormat* named = formatOfFile(options.outputFile);
    if (named && !endsInExtension(options.outputFile, options.format->extension))
      throw UsageError{"option --output-file names a " + std::string(named->name) + " file, " + options.outputFile +
                       ", and the format is " + options.format->name + ": choose it with --to"};
  }
  // --info is left out because it prints facts about the document and writes no output in the
  // chosen format; --list refuses "-" further down.
  const bool readsStandardInput =
      std::count(options.files.begin(), options.files.end(), kStandardInput) > 0 && !info && !list;
  // Three ways lead a document to standard output: -c, "-O -" (both in standardOutput by now) and
  // a FILE of "-" without -O. The last holds even beside --output-dir, so "-o out -" is refused
  // for a zip package, while "-O" with a file's name lets "-" through.
  if (!options.format->toStandardOutput() &&
      (standardOutput || (readsStandardInput && !options.hasOutputFile)))
    throw UsageError{std::string("format ") + options.format->name +
                     " is a zip package and does not go to standard output: name its file with -O"};
  // The laid-out text is excepted explicitly, as it can be written in either encoding. Since the
  // test looks at the value and not at whether the option was given, "--encoding utf-8" passes
  // with any format.
  if (options.encoding != Encoding::Utf8 && options.format->formatted() && options.format != &laidOutTextFormat())
    throw UsageError{std::string("option --encoding is for text; format ") + options.format->name + " is UTF-8"};
  // Comes after the checks of the options, so a command line with both faults hears of the
  // conflicting options first.
  if (options.files.empty()) throw UsageError{"no FILE given"};
  // This count applies in the --info mode too: the first reading uses the input up, and a second
  // would find nothing.
  if (std::count(options.files.begin(), options.files.end(), kStandardInput) > 1)
    throw UsageError{"the standard input (-) can be read only once"};
  if (list && std::count(options.files.begin(), options.files.end(), kStandardInput) > 0)
    throw UsageError{"option --list reads media from files, not from the standard input (-)"};
  // The order of the tests does not matter, as at most one flag is set. A FILE of "-" alone does
  // not change the mode: it stays Mode::Files unless -c, "-O -", --info or --list was given. The
  // mode is set last, so after a UsageError `options` is only partly filled and its mode is still
  // the caller's.
  options.mode = standardOutput ? Mode::StandardOutput : info ? Mode::Info : list ? Mode::List : Mode::Files;
  return true;
}

// Null, which getenv gives for a variable that is not set, means no date. A variable set to an
// empty string is an error instead.
std::optional<std::int64_t> sourceDateEpoch(const char* value) {
  if (!value) return std::nullopt;
  const std::string_view text(value);
  std::int64_t seconds = 0;
  // from_chars takes neither leading spaces nor a plus sign and does not depend on the locale. It
  // reads as far as it can, so `end` must be compared with the end of the text: "12x" parses as 12
  // but stops before the x.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // A number too large for 64 bits is caught through `error`. A minus sign does parse, so "-5"
  // needs the test for a negative value, while "0" is valid and gives 1970-01-01.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0)
    throw UsageError{"SOURCE_DATE_EPOCH is not a number of seconds since 1970: '" + std::string(text) + "'"};
  return seconds;
}
