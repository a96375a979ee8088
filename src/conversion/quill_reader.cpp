#include "quill_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ql_charset.h"
#include "quill_body_scan.h"

namespace {

const std::string kNoHeader = "No header";
const std::string kNoFooter = "No footer";

constexpr std::size_t kInputBufferSize = QuillInput::kBufferSize;
// Text mode hands finished lines over once this many bytes of them are held.
constexpr std::size_t kHandOver = 64 * 1024;

}  // namespace

// The decoded body as it is built, by the body scan of the document's machine (quill_body_scan.h)
// on the path chosen for this processor. In line mode the buffer holds the current line, and each
// finished line goes to the line sink. In text mode it holds finished lines, each followed by the
// line end, then the current line; the finished ones go to the data sink many at a time.
class QuillBodyOutput {
 public:
  QuillBodyOutput(const LineSink* lines, const DataSink* text, std::string_view lineEnd, QuillMachine machine,
                  BodyScanPath path = chosenBodyScanPath())
      : QuillBodyOutput(lines, text, text != nullptr, lineEnd, machine, path) {}

  // Text mode that hands nothing over but keeps all it decodes: a chunk of a body decoded on a
  // thread of its own, whose text another thread hands over in order.
  struct Held {};
  QuillBodyOutput(Held, std::string_view lineEnd, QuillMachine machine)
      : QuillBodyOutput(nullptr, nullptr, true, lineEnd, machine, chosenBodyScanPath()) {}
  // What a held output decoded since it was cleared, and how much of it reaches up to the last
  // line end decoded.
  std::string_view held() const { return {buffer_.data(), used_}; }
  std::size_t heldUpToLineEnd() const { return complete_; }
  void clear() { used_ = complete_ = 0; }

 private:
  QuillBodyOutput(const LineSink* lines, const DataSink* text, bool textMode, std::string_view lineEnd,
                  QuillMachine machine, BodyScanPath path)
      : lines_(lines),
        text_(text),
        textMode_(textMode),
        // (Line mode writes no line end: the scan's is never used there.)
        scan_(plainTexts(machine), textMode ? lineEnd : std::string_view()),
        path_(path) {}

 public:
  // Decodes one block of body bytes, of at most QuillInput::kBufferSize.
  void decode(const char* in, std::size_t size) {
    const std::size_t needed = used_ + BodyScan::room(size);
    if (buffer_.size() < needed) buffer_.resize(std::max(buffer_.size() * 2, needed));
    if (textMode_) {
      decodeText(in, size);
      if (text_ && complete_ >= kHandOver) handOver();
    } else {
      decodeLines(in, size);
    }
  }

  // The finished lines not yet handed over; the text after the last line end is dropped.
  void finish() {
    if (text_ && complete_ > 0) handOver();
  }

 private:
  void handOver() {
    (*text_)(std::string_view(buffer_.data(), complete_));
    std::memmove(buffer_.data(), buffer_.data() + complete_, used_ - complete_);
    used_ -= complete_;
    complete_ = 0;
  }

  // Text mode: the whole block, line ends and all.
  void decodeText(const char* in, std::size_t size) {
    if (size == 0) return;
    char* const out = buffer_.data();
    const BodyScan::Text text = scan_.decodeText(in, size, out + used_, path_);
    if (text.afterLineEnd) complete_ = static_cast<std::size_t>(text.afterLineEnd - out);
    used_ = static_cast<std::size_t>(text.end - out);
  }

  // Line mode: each line up to its line end, then handed to the line sink.
  void decodeLines(const char* in, std::size_t size) {
    char* const out = buffer_.data();
    for (std::size_t i = 0; i < size;) {
      const BodyScan::Line line = scan_.decodeLine(in + i, size - i, out + used_, path_);
      used_ = static_cast<std::size_t>(line.end - out);
      i += line.read;
      if (i == size) return;
      (*lines_)(std::string_view(out, used_));
      used_ = 0;
      ++i;
    }
  }

  const LineSink* lines_;
  const DataSink* text_;
  const bool textMode_;
  const BodyScan scan_;
  const BodyScanPath path_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::size_t complete_ = 0;  // text mode: the bytes up to the last line end
};

// Where a body ended: the bytes it was read from, and those after its last line end.
struct QuillBodyRead {
  std::int64_t read = 0, leftOut = 0;
};

namespace {

using BodyRead = QuillBodyRead;

// Converts at most `length` body bytes (fewer when the data ends) into `output`, and counts the
// bytes after the last line end among them, which no line takes. Returns nothing when reading
// failed part-way.
std::optional<BodyRead> ReadQuillBody(QuillInput& file, std::int64_t length, QuillBodyOutput& output) {
  BodyRead body;
  while (length > 0) {
    const std::string_view block =
        file.getBlock(static_cast<std::size_t>(std::min<std::int64_t>(length, kInputBufferSize)));
    if (block.empty()) break;
    length -= static_cast<std::int64_t>(block.size());
    body.read += static_cast<std::int64_t>(block.size());
    output.decode(block.data(), block.size());
    std::size_t end = block.size();
    while (end > 0 && !isLineEndByte(static_cast<unsigned char>(block[end - 1]))) --end;
    body.leftOut = end > 0 ? static_cast<std::int64_t>(block.size() - end) : body.leftOut + static_cast<std::int64_t>(block.size());
  }
  output.finish();
  if (file.failed()) return std::nullopt;
  return body;
}

// --- a large body on several threads ---
//
// Decoding is a byte at a time, each byte's text its own, so a chunk of the body decodes to the
// same text wherever it starts. A body of a source that can be read at any offset from several
// threads is read and decoded in chunks by workers, each chunk into a slot of a ring; the calling
// thread hands the slots' text to the sink in the chunks' order, whole lines only, as the loop
// of one thread does: a line that runs over a chunk's end is carried over to the next chunk.

struct BodySlot {
  BodySlot(std::size_t chunk, std::string_view lineEnd, QuillMachine machine)
      : input(std::make_unique<char[]>(chunk)), output(QuillBodyOutput::Held{}, lineEnd, machine) {}
  std::unique_ptr<char[]> input;
  QuillBodyOutput output;
  // Each slot has its own lock, so that a chunk made ready wakes the one thread waiting for it.
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t turn = 0;    // the chunk this slot takes next
  bool ready = false;       // it holds chunk `turn`, read and decoded
  std::size_t size = 0;     // the bytes read of its chunk: fewer than the chunk's where the data ended
  int error = 0;            // errno of a failed read, 0 when it did not fail
  bool lineEnd = false;     // whether the chunk holds a line end
  std::size_t head = 0;     // the text up to and with its first line end
  std::size_t tail = 0;     // its bytes after the last line end
};

class BodyOnThreads {
 public:
  BodyOnThreads(ByteSource& source, std::int64_t start, std::int64_t length, std::size_t chunk)
      : source_(source), start_(start), length_(length), chunk_(chunk),
        chunks_((length + static_cast<std::int64_t>(chunk) - 1) / static_cast<std::int64_t>(chunk)) {}

  // Reads the body on `workers` threads into `sink`; nothing, with the reason in `error`, when a
  // read failed.
  std::optional<BodyRead> read(unsigned workers, std::string_view lineEnd, QuillMachine machine,
                               const DataSink& sink, std::error_code& error) {
    // Slots enough that the workers go on while the calling thread waits to be run: on two
    // processors, with two workers, four slots left them waiting for it half the time.
    const std::size_t count = std::min<std::size_t>(std::max(2 * workers, 8u), static_cast<std::size_t>(chunks_));
    for (std::size_t i = 0; i < count; ++i) {
      slots_.push_back(std::make_unique<BodySlot>(chunk_, lineEnd, machine));
      slots_.back()->turn = static_cast<std::int64_t>(i);
    }
    std::vector<std::thread> threads;
    // The workers stop and are joined however the hand-over ends, a sink's exception included.
    struct Join {
      BodyOnThreads& body;
      std::vector<std::thread>& threads;
      ~Join() {
        body.stop();
        for (std::thread& thread : threads) thread.join();
      }
    } join{*this, threads};
    for (unsigned i = 0; i < workers && i < count; ++i) threads.emplace_back([this] { work(); });
    return handOver(sink, error);
  }

 private:
  void stop() {
    stopped_ = true;
    for (const std::unique_ptr<BodySlot>& slot : slots_) {
      { const std::lock_guard<std::mutex> lock(slot->mutex); }  // no waiter misses the news
      slot->changed.notify_all();
    }
  }

  BodySlot& slotOf(std::int64_t chunk) { return *slots_[static_cast<std::size_t>(chunk) % slots_.size()]; }

  void work() {
    try {
      for (;;) {
        const std::int64_t chunk = next_++;
        if (stopped_ || chunk >= chunks_) return;
        BodySlot& slot = slotOf(chunk);
        {
          std::unique_lock<std::mutex> lock(slot.mutex);
          slot.changed.wait(lock, [&] { return stopped_ || (slot.turn == chunk && !slot.ready); });
          if (stopped_) return;
        }
        fill(slot, chunk);
        {
          const std::lock_guard<std::mutex> lock(slot.mutex);
          slot.ready = true;
        }
        slot.changed.notify_all();
      }
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(failureMutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      stop();
    }
  }

  // Reads and decodes one chunk into its slot.
  void fill(BodySlot& slot, std::int64_t chunk) {
    const std::int64_t offset = chunk * static_cast<std::int64_t>(chunk_);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(chunk_, length_ - offset));
    slot.size = 0;
    slot.error = 0;
    while (slot.size < wanted) {
      const std::ptrdiff_t got =
          source_.readAt(start_ + offset + static_cast<std::int64_t>(slot.size), slot.input.get() + slot.size, wanted - slot.size);
      if (got < 0) slot.error = errno != 0 ? errno : EIO;
      if (got <= 0) break;
      slot.size += static_cast<std::size_t>(got);
    }
    const char* const in = slot.input.get();
    const auto endsLine = [](char byte) { return isLineEndByte(static_cast<unsigned char>(byte)); };
    const char* const first = std::find_if(in, in + slot.size, endsLine);
    slot.lineEnd = first != in + slot.size;
    slot.tail = 0;
    while (slot.lineEnd && !endsLine(in[slot.size - 1 - slot.tail])) ++slot.tail;
    // The text up to the first line end apart, so that the hand-over can join it to the line
    // carried over from the chunk before.
    slot.output.clear();
    const std::size_t headBytes = slot.lineEnd ? static_cast<std::size_t>(first - in) + 1 : slot.size;
    decode(slot.output, in, headBytes);
    slot.head = slot.output.held().size();
    decode(slot.output, in + headBytes, slot.size - headBytes);
  }

  static void decode(QuillBodyOutput& output, const char* in, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kInputBufferSize)
      output.decode(in + at, std::min(kInputBufferSize, size - at));
  }

  std::optional<BodyRead> handOver(const DataSink& sink, std::error_code& error) {
    BodyRead body;
    std::string carried;  // the start of a line that runs over a chunk's end
    for (std::int64_t chunk = 0; chunk < chunks_; ++chunk) {
      BodySlot& slot = slotOf(chunk);
      {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.changed.wait(lock, [&] { return stopped_ || (slot.turn == chunk && slot.ready); });
      }
      if (stopped_) {  // a worker failed
        const std::lock_guard<std::mutex> lock(failureMutex_);
        std::rethrow_exception(failure_);
      }
      if (slot.error != 0) {
        error = {slot.error, std::generic_category()};
        return std::nullopt;
      }
      const std::string_view text = slot.output.held();
      if (!slot.lineEnd) {
        carried += text;
        body.leftOut += static_cast<std::int64_t>(slot.size);
      } else {
        const std::size_t upToLineEnd = slot.output.heldUpToLineEnd();
        std::size_t from = 0;
        if (!carried.empty()) {
          carried += text.substr(0, slot.head);
          sink(carried);
          from = slot.head;
        }
        if (upToLineEnd > from) sink(text.substr(from, upToLineEnd - from));
        carried.assign(text.substr(upToLineEnd));
        body.leftOut = static_cast<std::int64_t>(slot.tail);
      }
      body.read += static_cast<std::int64_t>(slot.size);
      // The data ended within this chunk (a file that shrank while it was read): the rest is not there.
      const std::int64_t offset = chunk * static_cast<std::int64_t>(chunk_);
      const bool ended = static_cast<std::int64_t>(slot.size) < std::min<std::int64_t>(chunk_, length_ - offset);
      {
        const std::lock_guard<std::mutex> lock(slot.mutex);
        slot.ready = false;
        slot.turn = chunk + static_cast<std::int64_t>(slots_.size());
      }
      slot.changed.notify_all();
      if (ended) break;
    }
    return body;
  }

  ByteSource& source_;
  const std::int64_t start_, length_;
  const std::size_t chunk_;
  const std::int64_t chunks_;
  std::vector<std::unique_ptr<BodySlot>> slots_;
  std::atomic<std::int64_t> next_{0};  // the next chunk a worker takes
  std::atomic<bool> stopped_{false};
  std::mutex failureMutex_;
  std::exception_ptr failure_;  // what a worker threw
};

// How many of the `length` body bytes from `start` reach up to the last line end among them in
// the source's first `size` bytes, read backwards from there block by block: the bytes after it
// are never part of a line, so a body that never ends a line need not be held in memory to be
// dropped. Nothing when the source cannot seek (its size is -1) or a read fails.
std::optional<std::int64_t> BytesUpToLastLineEnd(ByteSource& source, std::int64_t size, std::int64_t start,
                                                 std::int64_t length) {
  if (size < 0) return std::nullopt;
  std::vector<char> block(kInputBufferSize);
  // A text end beyond the end of the file: the body ends with the file.
  for (std::int64_t end = std::min(start + length, size); end > start;) {
    const std::int64_t blockStart = std::max(start, end - static_cast<std::int64_t>(block.size()));
    const std::size_t wanted = static_cast<std::size_t>(end - blockStart);
    for (std::size_t got = 0; got < wanted;) {
      const std::ptrdiff_t n = source.readAt(blockStart + static_cast<std::int64_t>(got), block.data() + got, wanted - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = wanted; i-- > 0;)
      if (isLineEndByte(static_cast<unsigned char>(block[i])))
        return blockStart + static_cast<std::int64_t>(i) + 1 - start;
    end = blockStart;
  }
  return 0;
}

// Sets the failure of `document`: its kind, its message, and the source's reason when the data
// ended by a failed read rather than by its end.
void fail(TQuillDocument& document, QuillFailure kind, const std::string& fileName, QuillInput& file,
          const char* reason = nullptr) {
  document.Failure = kind;
  document.ErrorMessage = quillFailureMessage(kind, fileName);
  if (file.failed()) document.SystemError = file.source().error();
  document.FailureReason = reason;
}

}  // namespace

std::string headerCaption(const std::string& bytes, QuillMachine machine) {
  return bytes.empty() ? kNoHeader : captionToUtf8(bytes, characterTable(machine));
}

std::string footerCaption(const std::string& bytes, QuillMachine machine) {
  return bytes.empty() ? kNoFooter : captionToUtf8(bytes, characterTable(machine));
}

// Built by appending: GCC 12 at -O3 takes an insert into the digits for an overlapping copy.
std::string withThousands(std::int64_t count) {
  const std::string digits = std::to_string(count < 0 ? 0 : count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string cutShortText(std::int64_t dataEnd, std::int64_t textEnd) {
  return "the document ends before its text does (" + withThousands(dataEnd) + " of " + withThousands(textEnd) +
         " bytes)";
}

std::string shortTextEndText(std::int64_t statedTextEnd, std::int64_t paragraphsEnd) {
  return "the document says its text ends at byte " + withThousands(statedTextEnd) + ", but its paragraphs run to byte " +
         withThousands(paragraphsEnd);
}

std::string leftOutText(std::int64_t bytes) {
  return withThousands(bytes) + (bytes == 1 ? " byte" : " bytes") + " after the last line end " +
         (bytes == 1 ? "is" : "are") + " not in the text";
}

struct QuillReader::Input {
  explicit Input(ByteSource& source) : buffer(source) {}
  std::unique_ptr<ByteSource> file;  // when the reader opened the file itself
  QuillInput buffer;
  std::optional<QuillPreamble> preamble;  // until the body was read
};

QuillReader::QuillReader(const std::string& fileName) : fileName_(fileName) {
  std::unique_ptr<ByteSource> file = OpenQuillFile(fileName, document_.SystemError);
  if (!file) {
    document_.Failure = QuillFailure::CannotOpen;
    document_.ErrorMessage = quillFailureMessage(QuillFailure::CannotOpen, fileName);
    return;
  }
  input_ = std::make_unique<Input>(*file);
  input_->file = std::move(file);
  readPreamble();
}

QuillReader::QuillReader(ByteSource& source, const std::string& fileName)
    : fileName_(fileName), input_(std::make_unique<Input>(source)) {
  readPreamble();
}

QuillReader::~QuillReader() = default;

void QuillReader::readPreamble() {
  QuillPreambleResult result = readQuillPreamble(input_->buffer);
  const QuillPreamble& preamble = result.Preamble;
  document_.Machine = preamble.Machine;
  // The header's caption stays when the footer's failed.
  if (result.read() || result.Failure == QuillFailure::FooterReadError) {
    document_.HeaderBytes = preamble.HeaderBytes;
    document_.HeaderCaption = headerCaption(preamble.HeaderBytes, preamble.Machine);
  }
  if (!result.read()) {
    fail(document_, result.Failure, fileName_, input_->buffer, result.Reason);
    return;
  }
  document_.FooterBytes = preamble.FooterBytes;
  document_.FooterCaption = footerCaption(preamble.FooterBytes, preamble.Machine);
  input_->preamble = std::move(result.Preamble);
}

bool QuillReader::preambleRead() const { return input_ && input_->preamble.has_value(); }

void QuillReader::readOnThreads(unsigned threads, std::size_t chunk) {
  threads_ = std::max(threads, 1u);
  chunk_ = std::max<std::size_t>(chunk, 1);
}

bool QuillReader::readBody(const LineSink& sink) {
  if (!preambleRead()) return false;
  const QuillMachine machine = input_->preamble->Machine;
  QuillBodyOutput output(&sink, nullptr, {}, machine);
  return readBodyInto([&](std::int64_t, std::int64_t length, bool, std::error_code&) {
    return ReadQuillBody(input_->buffer, length, output);
  });
}

bool QuillReader::readBodyText(std::string_view lineEnd, const DataSink& sink) {
  if (!preambleRead()) return false;
  const QuillMachine machine = input_->preamble->Machine;
  return readBodyInto([&](std::int64_t start, std::int64_t length, bool wholeLines, std::error_code& error) {
    ByteSource& source = input_->buffer.source();
    // Threads pay where a body is several chunks long.
    if (threads_ > 1 && wholeLines && length >= 4 * static_cast<std::int64_t>(chunk_) && source.readsAtFromThreads())
      return BodyOnThreads(source, start, length, chunk_).read(threads_, lineEnd, machine, sink, error);
    QuillBodyOutput output(nullptr, &sink, lineEnd, machine);
    return ReadQuillBody(input_->buffer, length, output);
  });
}

bool QuillReader::readBodyInto(const BodyReading& readBody) {
  QuillPreamble preamble = std::move(*input_->preamble);
  input_->preamble.reset();
  ByteSource& source = input_->buffer.source();
  // Where the source can seek, the text after the last line end, which is dropped, is not even
  // read: a body without a line end of any size costs no memory. The file's size is taken once,
  // for the searches and for the data end alike: a file still being written (copied in, saved by
  // an emulator) is as long as it was when its reading started.
  const std::int64_t size = source.size();
  // A text end that stops short of the paragraphs the paragraph table lists is said, and the
  // text read to their end when asked.
  if (const std::optional<QuillTablesFound> found = findParagraphTable(source, preamble)) {
    document_.StatedTextEnd = preamble.TextEnd;
    document_.ParagraphsEnd = found->TextEnd;
    if (wholeText_) preamble.TextEnd = found->TextEnd;
  }
  const std::int64_t length = preamble.bodyLength();
  const std::optional<std::int64_t> upToLastLineEnd =
      BytesUpToLastLineEnd(source, size, preamble.BodyStart, length);
  std::error_code error;
  const std::optional<BodyRead> body =
      readBody(preamble.BodyStart, upToLastLineEnd.value_or(length), upToLastLineEnd.has_value(), error);
  if (!body) {
    // A text cut short by a read error must not pass for the whole document.
    fail(document_, QuillFailure::ReadError, fileName_, input_->buffer);
    if (error) document_.SystemError = error;
    return false;
  }
  if (length == 0) return true;
  document_.TextEnd = preamble.TextEnd;
  // A file whose text grew or shrank while it was read has no one text to give: the lines
  // handed over are those of neither the file that was nor the file that is. (Bytes added or
  // taken after the text end do not matter.)
  if (size >= 0 && std::min(source.size(), preamble.TextEnd) != std::min(size, preamble.TextEnd)) {
    fail(document_, QuillFailure::ReadError, fileName_, input_->buffer, kChangedWhileRead);
    return false;
  }
  if (upToLastLineEnd) {
    // The bytes not read are there as far as the file reached: one whose reads ended early
    // is as short as they say.
    const bool shrank = body->read < *upToLastLineEnd;
    const std::int64_t read = preamble.BodyStart + body->read;
    document_.DataEnd = shrank ? read : std::clamp<std::int64_t>(size, read, preamble.TextEnd);
    document_.LeftOut = body->leftOut + document_.DataEnd - read;
  } else {
    document_.DataEnd = preamble.BodyStart + body->read;
    document_.LeftOut = body->leftOut;
  }
  return true;
}

namespace {

// A body held in memory through `output`, in blocks of the reader's size, so that lines run
// over block ends as they do from a file.
void decodeForTesting(QuillBodyOutput& output, std::string_view body) {
  for (std::size_t start = 0; start < body.size(); start += kInputBufferSize)
    output.decode(body.data() + start, std::min(kInputBufferSize, body.size() - start));
  output.finish();
}

void mustRun(BodyScanPath path) {
  if (!bodyScanPathRuns(path)) throw std::invalid_argument(std::string("no ") + bodyScanPathName(path) + " here");
}

}  // namespace

std::string ConvertQuillBodyForTesting(std::string_view body, std::string_view lineEnd, BodyScanPath path,
                                       QuillMachine machine) {
  mustRun(path);
  std::string text;
  const DataSink append = [&text](std::string_view lines) { text += lines; };
  QuillBodyOutput output(nullptr, &append, lineEnd, machine, path);
  decodeForTesting(output, body);
  return text;
}

std::string ConvertQuillBodyLinesForTesting(std::string_view body, BodyScanPath path, QuillMachine machine) {
  mustRun(path);
  std::string lines;
  const LineSink append = [&lines](std::string_view line) { (lines += line) += '\n'; };
  QuillBodyOutput output(&append, nullptr, {}, machine, path);
  decodeForTesting(output, body);
  return lines;
}

namespace {

TQuillDocument collectLines(QuillReader& reader) {
  TQuillDocument& document = reader.document();
  const bool complete = reader.preambleRead() && reader.readBody([&document](std::string_view line) {
    document.Lines.emplace_back(line);
  });
  if (!complete) document.Lines.clear();
  return std::move(document);
}

}  // namespace

TQuillDocument ConvertQuillSource(ByteSource& source, const std::string& fileName) {
  QuillReader reader(source, fileName);
  return collectLines(reader);
}

TQuillDocument ConvertQuillFile(const std::string& FileName) {
  QuillReader reader(FileName);
  return collectLines(reader);
}
