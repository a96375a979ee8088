// The batch: which documents become which files, written a wave at a time on several threads,
// put in place together so that the disk makes them durable at once, and the messages of it
// all in the documents' order.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "caption_text.h"
#include "file_identity.h"
#include "file_name.h"
#include "file_replacement.h"
#include "folder_documents.h"
#include "html_writer.h"
#include "interruption.h"
#include "laid_out_pages.h"
#include "medium_documents.h"
#include "medium_listing.h"
#include "quill_document.h"
#include "ql_medium.h"
#include "quill_reader.h"
#include "run_monitor.h"
#include "text_encoding.h"
#include "output_name.h"
#include "text_writer.h"
#ifdef PLAINTEX_PDF
#include "pdf_of_several.h"
#endif

#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// The folder a run starts in never changes.
fs::path normalName(const std::string& name) {
  static const fs::path folder = fs::current_path();
  try {
    return (folder / pathFromUtf8(name)).lexically_normal();
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// Where a document converted on a thread of its own keeps its messages, to be printed in the
// documents' order; nothing on the main thread, whose messages go out at once.
thread_local std::string* heldMessages = nullptr;

// The run's messages and progress on standard error, and what its signals do, while it runs.
RunMonitor* monitor = nullptr;

// Ctrl+C, SIGTERM or SIGHUP came while a document was written into its file: carried out of the
// writer, so that what was written of it goes, and the run stops.
struct RunInterrupted {};

// How long a finished file may wait to be put in place with others: the batch that makes a
// run fast (one synchronisation of the disk for many files) must not keep a finished file from
// the disk for long, where a crash or a kill -9 would lose it.
constexpr auto kLongestWait = std::chrono::seconds(1);

// Prints a line on standard error as it is, its control characters escaped; on a thread of a
// wave, kept as printError keeps its messages.
void printLine(const std::string& text) {
  const std::string line = terminalText(text) + "\n";
  if (heldMessages)
    *heldMessages += line;
  else if (monitor)
    monitor->write(line);
  else
    std::fputs(line.c_str(), stderr);
}

// -v: "DJTK.doc -> out/DJTK.pdf", as cp -v says each file.
void sayWritten(const std::string& file, const std::string& output, const Options& options) {
  if (options.verbose) printLine(file + " -> " + output);
}

// A failed body read, carried out of the writer so that the text written so far is dropped.
struct BodyReadFailed {};

// Feeds the body of an opened document into a text writer as text whose lines end in CR LF, in
// the encoding asked for; `replaced` counts the characters that encoding could not hold.
DataProducer bodyProducer(QuillReader& reader, Encoding encoding, std::size_t& replaced) {
  return [&reader, encoding, &replaced](const DataSink& sink) {
    const bool complete = encoding == Encoding::Utf8
                              ? reader.readBodyText(kTextLineEnd, sink)
                              : reader.readBodyText(kTextLineEnd, [&sink, &replaced](std::string_view lines) {
                                  // Line ends are ASCII: the text converts as its lines would.
                                  sink(utf8ToWindows1252(lines, replaced));
                                });
    if (!complete) throw BodyReadFailed{};
  };
}

// The bytes `produce` makes, for a file of the run: a signal stops them (RunInterrupted), and
// `meanwhile` runs between their pieces, for what must not wait until the document is done.
DataProducer stoppable(const DataProducer& produce, const std::function<void()>& meanwhile) {
  return [&produce, &meanwhile](const DataSink& sink) {
    produce([&sink, &meanwhile](std::string_view bytes) {
      if (interruptingSignal()) throw RunInterrupted{};
      if (meanwhile) meanwhile();
      sink(bytes);
    });
  };
}

// A caption the file holds is shown byte by byte; "No header" and "No footer" as they are.
std::string shownCaption(const std::string& bytes, const std::string& caption, QuillMachine machine) {
  return bytes.empty() ? caption : captionText(bytes, machine);
}

void reportReplaced(const std::string& file, std::size_t replaced) {
  if (replaced == 0) return;
  printError(file + ": " + std::to_string(replaced) + (replaced == 1 ? " character" : " characters") +
             " not in windows-1252, written as ?");
}

// The files of this run, by file identity: no text file may replace one of the documents, nor a
// text file that this run already wrote, under whatever name (a hard link, a symbolic link).
class RunFiles {
 public:
  explicit RunFiles(const std::vector<std::string>& documents) {
    for (const std::string& document : documents)
      if (document != kStandardInput)
        if (const std::optional<FileIdentity> identity = identityOf(document)) documents_.insert(*identity);
  }
  // What the name leads to now, looked up once for both questions.
  std::optional<FileIdentity> identityOf(const std::string& name) const {
    try {
      return identityOfFile(pathFromUtf8(name));
    } catch (const std::exception&) {
      return std::nullopt;  // not a name that can exist here
    }
  }
  bool isDocument(const std::optional<FileIdentity>& file) const { return file && documents_.count(*file) > 0; }
  bool isWritten(const std::optional<FileIdentity>& file) const { return file && written_.count(*file) > 0; }
  // A written file is a new file: its identity is known only after the write.
  void addWritten(const std::string& name) { addWritten(identityOf(name)); }
  void addWritten(const std::optional<FileIdentity>& identity) {
    if (identity) written_.insert(*identity);
  }

 private:
  std::set<FileIdentity> documents_, written_;
};

// A failure's message with the system's reason after it, when it gave one: "Cannot create file
// out: Is a directory". (Windows ends its reasons with a full stop and a line end: both go.)
std::string withReason(const std::string& message, std::error_code reason) {
  if (!reason) return message;
  std::string text = reason.message();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? message : message + ": " + text;
}

// Under -n, a file found under the output's name: when the document is reached, or when its text
// is put in place (it appeared meanwhile), it is kept and the document skipped.
std::string notReplacedText(const std::string& file, const std::string& output, const Options& options) {
  const std::string what = options.format->formatted() ? std::string(options.format->name) + " file " : "text file ";
  return file + ": its " + what + output + " exists, not replaced";
}

// Files written in this run (text files and formatted documents) but not yet in place. They are
// put in place together, so that the disk makes all of them durable at once instead of one after
// the other: when the batch is full or the first of them has waited long enough, when a name
// that one of them will take comes up again, and at the end of the run, an interrupted one too.
class PendingTexts {
 public:
  void add(std::unique_ptr<FileReplacement> file, const std::string& document, const std::string& output,
           const std::optional<FileIdentity>& old) {
    if (batch_.size() == 0) since_ = std::chrono::steady_clock::now();
    identities_.push_back(file->identity());
    documents_.push_back(document);
    outputs_.push_back(output);
    names_.insert(normalName(output));
    if (old) old_.insert(*old);
    batch_.add(std::move(file));
    holdForTests("documents", static_cast<long>(++added_));
  }
  bool full(const Options& options) const { return batch_.size() >= options.batch || overdue(); }
  bool overdue() const { return batch_.size() > 0 && std::chrono::steady_clock::now() - since_ >= kLongestWait; }
  // Whether one of them will take the name `output`, which leads to `existing` now.
  bool takes(const std::string& output, const std::optional<FileIdentity>& existing) const {
    return (existing && old_.count(*existing) > 0) || names_.count(normalName(output)) > 0;
  }
  // Puts them in place; false when any failed (each one's message printed).
  bool commit(RunFiles& files, const Options& options) {
    bool allPlaced = true;
    const std::vector<std::unique_ptr<FileReplacement>> done = batch_.commit();
    for (std::size_t i = 0; i < done.size(); ++i) {
      const FileReplacementError error = done[i]->error();
      if (error == FileReplacementError::None) {
        files.addWritten(identities_[i]);
        stampMediumDate(documents_[i], outputs_[i]);
        if (monitor) monitor->converted();
      } else {
        printError(error == FileReplacementError::Exists
                       ? notReplacedText(documents_[i], outputs_[i], options)
                       : withReason(CommitFailureMessage(outputs_[i], error), done[i]->reason()));
        allPlaced = false;
      }
    }
    identities_.clear();
    documents_.clear();
    outputs_.clear();
    names_.clear();
    old_.clear();
    return allPlaced;
  }

 private:
  FileReplacementBatch batch_;
  std::chrono::steady_clock::time_point since_;  // when the first of them was added
  std::size_t added_ = 0;                        // in the whole run
  std::vector<std::optional<FileIdentity>> identities_;
  std::vector<std::string> documents_, outputs_;
  std::set<fs::path> names_;
  std::set<FileIdentity> old_;
};

// Whether the document's output goes to the standard output: with -c, and for the standard input,
// which has no name to make a file name of, unless -O names the file.
bool toStandardOutput(const std::string& file, const Options& options) {
  return options.mode == Mode::StandardOutput || (file == kStandardInput && !options.hasOutputFile);
}

// Any directory entry counts, a symbolic link to nothing too: the writer would replace it.
bool exists(const std::string& name) {
  std::error_code error;
  return fs::symlink_status(pathFromUtf8(name), error).type() != fs::file_type::not_found;
}

// A name's last component, by the delimiters the output names are made with.
std::string lastComponent(const std::string& name) {
  const std::size_t separator = name.find_last_of(kHostDelimiters.substr(1));
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::string outputName(const std::string& file, const Options& options) {
  if (options.hasOutputFile) return options.outputFile;
  if (const MediumDocument* inside = mediumDocument(file)) return inside->output;
  const std::string suggested = MakeOutputFileName(file, options.format->extension);
  if (!options.hasOutputDir) return suggested;
  const std::string* mirror = mirroredFolder(file);
  return utf8FromPath(pathFromUtf8(mirror ? *mirror : options.outputDir) / pathFromUtf8(lastComponent(suggested)));
}

// The reader's message, and after it the system's reason where there is one, as GNU tools say
// it: "Cannot open notes_doc: No such file or directory"; or the reader's own reason, for a file
// too short to hold an identifier ("...: the file is empty").
template <typename Result>
std::string failureText(const Result& result) {
  const std::string reason = failureReason(result);
  return reason.empty() ? result.ErrorMessage : result.ErrorMessage + ": " + reason;
}

// A document cut short is written as far as it goes and then fails the run, as gzip -d does on a
// cut file; false for one.
bool reportCutShort(const std::string& name, std::int64_t dataEnd, std::int64_t textEnd) {
  if (dataEnd >= textEnd) return true;
  printError(name + ": " + cutShortText(dataEnd, textEnd));
  return false;
}

// A text end that stops short of the document's paragraphs, said for every format: the text
// read as far as the file header says, or with --recover as far as the paragraphs go.
void reportShortTextEnd(const std::string& name, std::int64_t statedTextEnd, std::int64_t paragraphsEnd,
                        bool recovered) {
  if (paragraphsEnd == 0) return;
  printError(name + ": warning: " + shortTextEndText(statedTextEnd, paragraphsEnd) +
             (recovered ? "; the whole text read (--recover)" : "; --recover reads the whole text"));
}

// Text after the last line end, in no format; said unless the document is cut short, whose
// message says it all (its last line is cut with it).
void reportLeftOut(const std::string& name, bool cutShort, std::int64_t leftOut) {
  if (!cutShort && leftOut > 0) printError(name + ": warning: " + leftOutText(leftOut));
}

// What a document's plain text lacks, said once it was written; false for a document cut short.
bool reportShortfall(const std::string& name, const TQuillDocument& document, const Options& options) {
  reportShortTextEnd(name, document.StatedTextEnd, document.ParagraphsEnd, options.recover);
  reportLeftOut(name, document.cutShort(), document.LeftOut);
  return reportCutShort(name, document.DataEnd, document.TextEnd);
}

// What a writer's failure for the document `file` says.
std::string writeFailureText(const ETextFileError& error, const std::string& file, const Options& options) {
  if (error.Kind() == FileReplacementError::Exists) return notReplacedText(file, outputName(file, options), options);
  return withReason(error.what(), error.Reason());
}

ExistingFile existingFile(const Options& options) {
  return options.noClobber ? ExistingFile::Keep : ExistingFile::Replace;
}

// Makes the output folder with its parents when it is missing; false, with the message printed,
// when it cannot be made or the name is something else.
bool makeOutputDir(const std::string& dir) {
  const fs::path path = pathFromUtf8(dir);
  std::error_code error;
  if (fs::is_directory(path, error)) return true;
  if (fs::exists(fs::symlink_status(path, error)))
    error = std::make_error_code(std::errc::not_a_directory);
  else
    fs::create_directories(path, error);
  if (!error) return true;
  printError("Cannot create folder " + dir + ": " + error.message());
  return false;
}

// Checks that `output` may be written in this run; prints why not.
bool mayWrite(const std::string& file, const std::string& output, const Options& options, const RunFiles& files,
              const std::optional<FileIdentity>& existing) {
  const std::string what = options.format->formatted() ? std::string(options.format->name) + " file " : "text file ";
  if (files.isDocument(existing)) {
    printError(file + ": its " + what + output + " would replace a document of this run");
    return false;
  }
  if (files.isWritten(existing)) {
    printError(file + ": its " + what + output + " was already written in this run");
    return false;
  }
  if (options.noClobber && exists(output)) {
    printError(notReplacedText(file, output, options));
    return false;
  }
  return true;
}

// The formatted document of a file (or of the standard input), with its warnings said once, on
// one line, when `warn` asks for them: the reader's, and a header or footer cut to its line on
// pages of `paper`. Nothing when it cannot be read (the message printed). `whole` tells whether
// the data reached the text end. `kept` says what is kept of the body: a file's (or a medium's
// document's) text is read again as it is written, the standard input's kept.
std::optional<QuillDocument> readFormatted(const std::string& file, const std::string& name, const Options& options,
                                           bool warn, bool& whole, QuillBodyKept kept) {
  const Paper paper = options.paper;
  const QuillTextEnd textEnd = options.recover ? QuillTextEnd::Paragraphs : QuillTextEnd::Stated;
  QuillDocumentResult result;
  if (file == kStandardInput) {
    const std::unique_ptr<ByteSource> input = StandardInputRefusingMedia();
    if (!input) return std::nullopt;
    result = ReadQuillDocument(*input, name, kept, textEnd);
  } else if (const MediumDocument* inside = mediumDocument(file)) {
    std::optional<std::vector<unsigned char>> bytes = readMediumDocument(file, *inside);
    if (!bytes) return std::nullopt;
    result = ReadQuillDocument(std::make_shared<MemorySource>(std::move(*bytes)), name, kept, textEnd);
  } else {
    result = ReadQuillDocument(file, kept, textEnd);
  }
  if (!result.ErrorMessage.empty()) {
    printError(failureText(result));
    return std::nullopt;
  }
  if (warn && pageTextsCut(result.Document, PageFrame(paper, result.Document)))
    result.Warnings.push_back(QuillWarning::PageTextCut);
  if (warn && !result.Warnings.empty()) {
    std::string warning = name + ": warning: ";
    for (std::size_t i = 0; i < result.Warnings.size(); ++i)
      warning += (i > 0 ? "; " : "") + std::string(warningText(result.Warnings[i]));
    printError(warning);
  }
  if (warn) {
    reportShortTextEnd(name, result.StatedTextEnd, result.ParagraphsEnd, options.recover);
    reportLeftOut(name, result.cutShort(), result.LeftOut);
  }
  whole = reportCutShort(name, result.DataEnd, result.TextEnd);
  return std::move(result.Document);
}

const char* pluralS(long long count) { return count == 1 ? "" : "s"; }

// --info: the captions, the counts and the page layout, on one line.
void printInfo(const std::string& name, const QuillDocument& document) {
  const PageLayout& layout = document.Layout;
  const long long lines = countLines(document);
  const long long paragraphs = document.QuillParagraphs, bold = countBoldRuns(document);
  // A page length of 0 is one page without end.
  const std::string page = layout.PageLength > 0
                               ? "page of " + std::to_string(layout.PageLength) + " line" + pluralS(layout.PageLength)
                                                 : std::string("one endless page");
  const char* machine = document.Machine == QuillMachine::PC ? "PC document, " : "";
  std::printf("%s: %sheader \"%s\", footer \"%s\", %lld line%s, %lld paragraph%s, %lld bold run%s, "
              "%s from page %d, margins %d top and %d bottom\n",
              terminalText(name).c_str(), machine,
              shownCaption(document.HeaderBytes, document.HeaderCaption, document.Machine).c_str(),
              shownCaption(document.FooterBytes, document.FooterCaption, document.Machine).c_str(), lines, pluralS(lines),
              paragraphs,
              pluralS(paragraphs), bold, pluralS(bold), page.c_str(), layout.FirstPageNumber, layout.TopMargin,
              layout.BottomMargin);
}

// The date a formatted document records: SOURCE_DATE_EPOCH's, else its file's on the medium it
// comes from, else none (a Quill document holds no date of its own), so that the same document
// gives the same file in every run.
std::optional<std::int64_t> documentDate(const std::string& file, const Options& options) {
  if (options.sourceDate) return options.sourceDate;
  if (const MediumDocument* document = mediumDocument(file); document && document->dated) return document->updateTime;
  return std::nullopt;
}

// The formatted document's bytes, in the encoding asked for, handed to `write` (a file or the
// standard output); the characters that encoding could not hold are counted and said after.
void writeFormatted(const QuillDocument& document, const std::string& name, const Options& options,
                    const std::function<void(const DataProducer&)>& write) {
  FormatOptions formatOptions;
  formatOptions.paper = options.paper;
  formatOptions.face = options.face;
  formatOptions.title = lastComponent(name);  // when the header gives no title
  formatOptions.date = documentDate(name, options);
  formatOptions.pageLaidOut = [](int page) {
    if (monitor) monitor->pageLaidOut(page);
    holdForTests("pages", page);
  };
  std::size_t replaced = 0;
  const DataProducer produce = [&](const DataSink& sink) {
    if (options.htmlSections) return WriteHtmlSection(document, formatOptions, sink);
#ifdef PLAINTEX_PDF
    if (options.pdfOfSeveral) return writePdfOfSeveral(document, formatOptions, sink);
#endif
    if (options.encoding == Encoding::Utf8) return writeAs(*options.format, document, formatOptions, sink);
    // The laid-out text in the encoding asked for, as the plain text is.
    writeAs(*options.format, document, formatOptions,
            [&sink, &replaced](std::string_view text) { sink(utf8ToWindows1252(text, replaced)); });
  };
  write(produce);
  reportReplaced(name, replaced);
}

// The formatted document of `file` written into `output` but not yet in place; nothing when it
// may not be written there (the message printed). `existing` is what the name leads to now;
// `meanwhile` runs between the pieces of the document. Throws what the writers and the file
// throw, and RunInterrupted.
std::unique_ptr<FileReplacement> writeFormattedFile(const std::string& file, const QuillDocument& document,
                                                    const std::string& output,
                                                    const std::optional<FileIdentity>& existing,
                                                    const Options& options, const RunFiles& files,
                                                    const std::function<void()>& meanwhile = {}) {
  if (!mayWrite(file, output, options, files, existing)) return nullptr;
  std::unique_ptr<FileReplacement> written;
  const std::string& name = file == kStandardInput ? kStandardInputName : file;
  writeFormatted(document, name, options, [&](const DataProducer& produce) {
    written = WriteDataFileUncommitted(output, stoppable(produce, meanwhile), existingFile(options));
  });
  return written;
}

// Runs `write`, the writing of a formatted document; false when that failed (the message
// printed) or `write` says so.
template <class Write>
bool reportingWriteFailure(const std::string& file, const std::string& name, const Options& options, Write write) {
  try {
    return write();
  } catch (const ETextFileError& error) {
    printError(writeFailureText(error, file, options));
  } catch (const QuillTextChanged& error) {
    // The document's file no longer holds the text it was read with: the reader's read error.
    printError(error.what());
  } catch (const std::runtime_error& error) {
    printError(name + ": " + error.what());
  } catch (const std::bad_alloc&) {
    // A document too large for the memory there is fails as it does when it is read.
    printError(quillFailureMessage(QuillFailure::OutOfMemory, name));
  }
  return false;
}

// --info, or a conversion into one of the formatted documents; false when it failed (the
// message printed).
bool convertFormatted(const std::string& file, const Options& options, RunFiles& files, PendingTexts& pending) {
  const std::string& name = file == kStandardInput ? kStandardInputName : file;  // in messages
  // --info shows the layout it found and says nothing more, and keeps none of the text it counts;
  // a document written with defaults for a table it could not use says so.
  const bool info = options.mode == Mode::Info;
  bool whole = true;
  const std::optional<QuillDocument> document =
      readFormatted(file, name, options, !info, whole, info ? QuillBodyKept::Figures : QuillBodyKept::Source);
  if (!document) return false;
  if (options.mode == Mode::Info) {
    printInfo(name, *document);
    return whole;
  }
  return reportingWriteFailure(file, name, options, [&] {
    if (toStandardOutput(file, options)) {
      std::fflush(stdout);
      writeFormatted(*document, name, options, WriteDataStandardOutput);
      sayWritten(name, kStandardOutputName, options);
      return whole;
    }
    // Into the run's pending files, to be put in place and made durable with the others, as the
    // text files are: one file at a time, each waiting for the disk, took most of a batch's time.
    bool placed = true;  // false when putting earlier files in place failed
    const std::string output = outputName(file, options);
    std::optional<FileIdentity> existing = files.identityOf(output);
    if (pending.takes(output, existing)) {
      // The same name again: the file written for it first must be in place to be seen.
      if (!pending.commit(files, options)) placed = false;
      existing = files.identityOf(output);
    }
    // The files finished before it wait no longer than they would between documents.
    std::unique_ptr<FileReplacement> written = writeFormattedFile(file, *document, output, existing, options, files, [&] {
      if (pending.overdue() && !pending.commit(files, options)) placed = false;
    });
    if (!written) return false;
    sayWritten(file, output, options);
    pending.add(std::move(written), file, output, existing);
    if (pending.full(options) && !pending.commit(files, options)) placed = false;
    return whole && placed;
  });
}

// The text file of an opened document, written but not yet in place; nothing when it may not
// be written or writing failed (the message printed). `existing` is what the name leads to now;
// `meanwhile` runs between the pieces of the text.
std::unique_ptr<FileReplacement> writeText(const std::string& file, QuillReader& reader, const std::string& output,
                                           const std::optional<FileIdentity>& existing, const Options& options,
                                           const RunFiles& files, const std::function<void()>& meanwhile = {}) {
  if (!mayWrite(file, output, options, files, existing)) return nullptr;
  std::size_t replaced = 0;
  const DataProducer body = bodyProducer(reader, options.encoding, replaced);
  std::unique_ptr<FileReplacement> text =
      WriteDataFileUncommitted(output, stoppable(body, meanwhile), existingFile(options));
  reportReplaced(file, replaced);
  return text;
}

// The threads a document converted alone reads a large body on: one for each processor the
// program may run on (taskset, a container's share), up to four; beyond four the reads of the
// file and the hand-over of the text are what it waits for.
unsigned bodyThreads() {
  static const unsigned threads = [] {
    unsigned processors = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::clamp(processors, 1u, 4u);
  }();
  return threads;
}

// Opens `file` (or the standard input) for its plain text and has `write` write it; false when
// the document could not be read or its text not written (the message printed).
template <class Write>
bool writePlainText(const std::string& file, const Options& options, unsigned threads, Write write) {
  std::unique_ptr<ByteSource> input;
  std::optional<std::vector<unsigned char>> bytes;  // of a document inside a medium
  std::optional<QuillReader> opened;
  if (file == kStandardInput) {
    input = StandardInputRefusingMedia();
    if (!input) return false;
    opened.emplace(*input, kStandardInputName);
  } else if (const MediumDocument* inside = mediumDocument(file)) {
    bytes = readMediumDocument(file, *inside);
    if (!bytes) return false;
    input = std::make_unique<MemorySource>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    opened.emplace(*input, file);
  } else {
    opened.emplace(file);
  }
  QuillReader& reader = *opened;
  reader.readOnThreads(threads);
  if (options.recover) reader.readWholeText();
  const auto readFailed = [&reader] {
    printError(failureText(reader.document()));
    return false;
  };
  if (!reader.preambleRead()) return readFailed();
  try {
    return write(reader);
  } catch (const BodyReadFailed&) {
    return readFailed();
  } catch (const ETextFileError& error) {
    printError(writeFailureText(error, file, options));
  }
  return false;
}

// Converts one file as the options say; returns false when it failed (the message printed).
// The standard input's text goes to the standard output unless --info asks for its figures.
// A text file goes into `pending`, to be put in place with others.
bool convert(const std::string& file, const Options& options, RunFiles& files, PendingTexts& pending) {
  if (options.mode == Mode::Info || options.format->formatted()) return convertFormatted(file, options, files, pending);
  if (toStandardOutput(file, options)) {
    return writePlainText(file, options, bodyThreads(), [&](QuillReader& reader) {
      std::fflush(stdout);
      std::size_t replaced = 0;
      WriteDataStandardOutput(bodyProducer(reader, options.encoding, replaced));
      const std::string& name = file == kStandardInput ? kStandardInputName : file;
      sayWritten(name, kStandardOutputName, options);
      reportReplaced(name, replaced);
      return reportShortfall(name, reader.document(), options);
    });
  }
  return writePlainText(file, options, bodyThreads(), [&](QuillReader& reader) {
    bool converted = true;  // false when putting earlier text files in place failed
    const std::string output = outputName(file, options);
    std::optional<FileIdentity> existing = files.identityOf(output);
    if (pending.takes(output, existing)) {
      // The same name again: the text written for it first must be in place to be seen.
      if (!pending.commit(files, options)) converted = false;
      existing = files.identityOf(output);
    }
    // The files finished before it wait no longer than they would between documents.
    std::unique_ptr<FileReplacement> text = writeText(file, reader, output, existing, options, files, [&] {
      if (pending.overdue() && !pending.commit(files, options)) converted = false;
    });
    if (!text) return false;
    sayWritten(file, output, options);
    if (!reportShortfall(file, reader.document(), options)) converted = false;
    pending.add(std::move(text), file, output, existing);
    if (pending.full(options) && !pending.commit(files, options)) converted = false;
    return converted;
  });
}

// The size of a document, for the progress: of its file, or of its data on its medium.
std::uint64_t documentBytes(const std::string& file) {
  if (!monitor || !monitor->progressShown() || file == kStandardInput) return 0;
  if (const MediumDocument* inside = mediumDocument(file)) return inside->medium->files()[inside->index].Length;
  std::error_code error;
  try {
    const std::uintmax_t size = fs::file_size(pathFromUtf8(file), error);
    return error ? 0 : size;
  } catch (const std::exception&) {
    return 0;  // not a name that can exist here
  }
}

// One document of the run on this thread, as the progress shows it; false when it failed. The
// standard input may keep the run waiting for as long as its writer likes: what is finished is
// put in place before it is read, and a signal meanwhile ends the run at once. Throws
// RunInterrupted.
bool convertStep(const std::string& file, const Options& options, RunFiles& files, PendingTexts& pending) {
  const bool standardInput = file == kStandardInput;
  monitor->started(standardInput ? kStandardInputName : file);
  bool placed = true;  // false when putting earlier files in place failed
  if (standardInput && options.mode == Mode::Files) {
    placed = pending.commit(files, options);
    monitor->setEndsAtOnce(true);
  }
  const bool converted = convert(file, options, files, pending);
  if (standardInput && options.mode == Mode::Files) monitor->setEndsAtOnce(false);
  // A file's output counts once it is in place; what goes to the standard output, once written.
  if (converted && (standardInput || options.mode != Mode::Files)) monitor->converted();
  monitor->finished(documentBytes(file));
  return converted && placed;
}

// One document of a wave: what it is to become, and what became of it.
struct WaveItem {
  std::string file, output;
  std::optional<FileIdentity> existing;
  std::unique_ptr<FileReplacement> text;
  std::string messages;
  bool whole = true;  // false for a document cut short, whose text is written all the same
  bool interrupted = false;  // stopped by a signal: nothing of it is kept, nothing said
};

// Reads a document and writes its text file or formatted document, not yet in place; on a
// thread of the wave, with the messages kept in the item. It says what it would say alone, in
// the same order.
void convertWaveItem(WaveItem& item, const Options& options, const RunFiles& files) {
  heldMessages = &item.messages;
  monitor->started(item.file);
  try {
    if (options.format->formatted()) {
      const std::optional<QuillDocument> document =
          readFormatted(item.file, item.file, options, true, item.whole, QuillBodyKept::Source);
      if (document)
        reportingWriteFailure(item.file, item.file, options, [&] {
          item.text = writeFormattedFile(item.file, *document, item.output, item.existing, options, files);
          if (item.text) sayWritten(item.file, item.output, options);
          return item.text != nullptr;
        });
    } else {
      // The wave's documents are on threads of their own already.
      writePlainText(item.file, options, 1, [&](QuillReader& reader) {
        item.text = writeText(item.file, reader, item.output, item.existing, options, files);
        if (item.text) {
          sayWritten(item.file, item.output, options);
          item.whole = reportShortfall(item.file, reader.document(), options);
        }
        return item.text != nullptr;
      });
    }
  } catch (const RunInterrupted&) {
    item.interrupted = true;
  }
  monitor->finished(documentBytes(item.file));
  heldMessages = nullptr;
}

// The files of a run on `options.jobs` threads, a wave of documents at a time: as many as a
// batch holds, and none whose file another of the wave writes too (the wave ends before
// it); no document is begun once the wave has taken a second, so that what is finished waits
// no longer for its place than on one thread. A wave's messages are printed in the documents'
// order and its files put in place before the next wave is read, so the run reads and ends as it
// does on one thread. The standard input is read between waves. A signal ends the wave where
// it is: the documents under way leave nothing, the ones finished are put in place.
bool convertInWaves(const Options& options, RunFiles& files, PendingTexts& pending) {
  bool allConverted = true;
  const std::vector<std::string>& documents = options.files;
  for (std::size_t next = 0; next < documents.size() && !interruptingSignal();) {
    if (documents[next] == kStandardInput) {
      allConverted = convertStep(documents[next++], options, files, pending) && allConverted;
      continue;
    }
    std::vector<WaveItem> wave;
    std::set<fs::path> names;
    std::set<FileIdentity> identities;
    while (next < documents.size() && documents[next] != kStandardInput &&
           wave.size() < options.batch) {
      WaveItem item;
      item.file = documents[next];
      item.output = outputName(item.file, options);
      item.existing = files.identityOf(item.output);
      if (!names.insert(normalName(item.output)).second) break;
      if (item.existing && !identities.insert(*item.existing).second) break;
      wave.push_back(std::move(item));
      ++next;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    std::atomic<std::size_t> taken{0};
    auto work = [&] {
      for (std::size_t i; (i = taken++) < wave.size();) {
        convertWaveItem(wave[i], options, files);
        if (interruptingSignal() || std::chrono::steady_clock::now() >= deadline) break;
      }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < options.jobs && i < wave.size(); ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    // The documents no thread began are the next wave's.
    const std::size_t begun = std::min(taken.load(), wave.size());
    next -= wave.size() - begun;
    wave.resize(begun);
    for (WaveItem& item : wave) {
      if (item.interrupted) continue;
      std::fputs(item.messages.c_str(), stderr);
      if (!item.text || !item.whole) allConverted = false;
      if (item.text) pending.add(std::move(item.text), item.file, item.output, item.existing);
    }
    allConverted = pending.commit(files, options) && allConverted;
  }
  return allConverted;
}


}  // namespace

// Messages name files, and a name may hold anything a terminal takes for a command.
void printError(const std::string& message) { printLine(std::string(kProgram) + ": " + message); }

namespace {

// The run's monitor for printError and the conversions while it is in use.
struct MonitorInUse {
  explicit MonitorInUse(RunMonitor& inUse) { monitor = &inUse; }
  ~MonitorInUse() { monitor = nullptr; }
};

bool isTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream));
#else
  return ::isatty(::fileno(stream));
#endif
}

// Room in the descriptor table for the files the batch will hold, made before the monitor's
// thread starts: once threads share the table, Linux waits for an RCU grace period (tens of
// milliseconds) each time it grows it, which took a third of a run of small documents.
void makeRoomForTheBatch(const Options& options) {
#ifdef __linux__
  constexpr std::size_t kForTheProgram = 16;
  const std::size_t held = std::min(options.batch, options.files.size()) * kDescriptorsPerReplacement;
  const int any = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (any < 0) return;
  const std::size_t highest = std::min<std::size_t>(any + kForTheProgram + held + options.jobs * 4, 1 << 20);
  const int far = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (far >= 0) ::close(far);
  ::close(any);
#else
  (void)options;
#endif
}

// The progress is for a terminal, and never for one that the texts go to as well: it would cut
// into their lines.
bool progressShown(const Options& options) {
  if (options.progress != ProgressLine::OnATerminal) return options.progress == ProgressLine::Always;
  return isTerminal(stderr) && (options.mode == Mode::Files || !isTerminal(stdout));
}

}  // namespace

// The threads and the batch the descriptors this process may still open allow, so that any -j
// writes what -j 1 writes: a thread converting a document holds a few descriptors of its own
// while it works (the document, a probe of its text file's name, a folder or two), the program a
// few more; fewer threads where they would leave no room for a batch as large as they are.
void sizeBatch(Options& options) {
  constexpr std::size_t kPerThread = 4, kForTheProgram = 8;
  for (;;) {
    options.batch = RoomForReplacements(kForTheProgram + options.jobs * kPerThread);
    if (options.jobs == 1 || options.batch >= options.jobs) return;
    options.jobs /= 2;
  }
}

// A FILE with the extension of an output that is no Quill document by its content (nor a medium)
// was left by an earlier conversion: it is no document of the run, and the output of its name may
// replace it, so that a run over a folder that holds the outputs of an earlier one (--to pdf *
// beside the PDFs it made) converts every document again. Such files are taken out of the run
// and counted in one line, a run's leftovers rather than a mistake. Any other file that is no
// Quill document stays, for the reader to say what it is and fail the run, so that a mistyped
// name never passes as success; no output takes its name, whose extension is no output's. Only
// the names with an output's extension are opened here: a run of documents pays nothing.
void leaveAloneEarlierOutputs(Options& options) {
  std::size_t leftAlone = 0;
  std::vector<std::string> documents;
  for (std::string& file : options.files) {
    if (file != kStandardInput && hasOutputExtension(file) && contentOf(file) == FileContent::Other) {
      ++leftAlone;
      continue;
    }
    documents.push_back(std::move(file));
  }
  options.files = std::move(documents);
  if (leftAlone > 0)
    printError(std::to_string(leftAlone) +
               (leftAlone == 1 ? " file of an earlier conversion left alone" : " files of earlier conversions left alone"));
}

// What the command line asks of its documents that no output can give, told once the media and
// folders have given theirs and before anything is written: a usage error. The one place that
// says which formats take several documents on the standard output.
void refuseOutputsThatCannotBe(const Options& options) {
  const std::size_t documents = options.files.size();
  if (documents < 2) return;
  const std::string given = ", and the FILEs give " + std::to_string(documents);
  if (options.hasOutputFile) throw UsageError{"option --output-file takes one document" + given};
}

// The start of the one html page that several documents on the standard output make, titled
// after the first of them.
void startHtmlPage(const Options& options) {
  const std::size_t others = options.files.size() - 1;
  const std::string& first = options.files.front() == kStandardInput ? kStandardInputName : options.files.front();
  const std::string title =
      lastComponent(first) + " and " + std::to_string(others) + (others == 1 ? " other document" : " other documents");
  FormatOptions formatOptions;
  formatOptions.paper = options.paper;
  formatOptions.face = options.face;
  WriteDataStandardOutput([&](const DataSink& sink) { WriteHtmlPageStart(title, formatOptions, sink); });
}

#ifdef PLAINTEX_PDF
// The end of the one PDF that several documents on the standard output make; false when it could
// not be written (the message printed).
bool finishSeveralPdfs(const Options& options) {
  return reportingWriteFailure(options.files.back(), kStandardInputName, options, [] {
    WriteDataStandardOutput(finishPdfOfSeveral);
    return true;
  });
}
#endif

// A face the format embeds must be there to embed: a family this system lacks would be replaced
// by another in every file, without a word. The families it has are named to choose from.
void refuseMissingFamily(const Options& options) {
  if (options.mode != Mode::Files && options.mode != Mode::StandardOutput) return;
  const std::optional<std::vector<std::string>> instead = missingFamily(*options.format, options.face);
  if (!instead) return;
  std::string families;
  for (const std::string& family : *instead) families += (families.empty() ? "" : ", ") + family;
  throw UsageError{"font family '" + options.face.family + "' is not installed here, and " + options.format->name +
                   " embeds its face" + (families.empty() ? "" : "; the fixed-pitch families installed: " + families)};
}

bool convertAll(Options options) {
  if (options.mode == Mode::List) {
    RunMonitor runMonitor(false);  // nothing to keep: a signal ends the run at once
    const MonitorInUse inUse(runMonitor);
    return listMedia(options);
  }
  refuseMissingFamily(options);
  const bool writesIntoDir = options.mode == Mode::Files && options.hasOutputDir &&
                             std::any_of(options.files.begin(), options.files.end(),
                                         [](const std::string& file) { return file != kStandardInput; });
  if (writesIntoDir && !makeOutputDir(options.outputDir)) return false;
  bool allConverted = true;
  leaveAloneEarlierOutputs(options);
  if (options.recursive) expandFolders(options, allConverted);
  RunFiles files(options.files);  // the media among them too: no output replaces one
  expandMedia(options, allConverted);
  refuseOutputsThatCannotBe(options);
  const bool several = options.mode == Mode::StandardOutput && options.files.size() > 1;
  options.htmlSections = several && options.format->several == SeveralOnOneOutput::SectionsOfOnePage;
  if (options.htmlSections) startHtmlPage(options);
  // Text and Markdown follow one another, html puts them in sections of one page and a PDF's
  // pages one document after another.
  options.pdfOfSeveral = several && options.format->several == SeveralOnOneOutput::OneFileWithOutline;
  sizeBatch(options);
  // A signal until here, with nothing finished yet, ends the run as soon as the monitor is there.
  makeRoomForTheBatch(options);
  RunMonitor runMonitor(progressShown(options));
  const MonitorInUse inUse(runMonitor);
  std::uint64_t bytes = 0;
  for (const std::string& file : options.files) bytes += documentBytes(file);
  runMonitor.setRun(options.files.size(), bytes);
  // From here on finished files may wait for their place: a signal lets the run put them there.
  // What goes to the standard output has nothing to wait for.
  if (options.mode == Mode::Files) runMonitor.setEndsAtOnce(false);
  PendingTexts pending;
  try {
    if (options.jobs > 1 && options.mode == Mode::Files && options.format->onThreads) {
      allConverted = convertInWaves(options, files, pending) && allConverted;
    } else {
      for (const std::string& file : options.files) {
        if (interruptingSignal()) break;
        allConverted = convertStep(file, options, files, pending) && allConverted;
      }
    }
  } catch (const RunInterrupted&) {
    // The document under way left nothing; the ones before it go in place below.
  }
  allConverted = pending.commit(files, options) && allConverted;
  if (const int signal = interruptingSignal()) {
    std::fflush(stdout);
    runMonitor.endInterrupted(signal);
  }
  if (options.htmlSections) WriteDataStandardOutput([](const DataSink& sink) { WriteHtmlPageEnd(sink); });
#ifdef PLAINTEX_PDF
  if (options.pdfOfSeveral) allConverted = finishSeveralPdfs(options) && allConverted;
#endif
  return allConverted;
}
