/*
 * Takes lines or raw bytes from a producer and puts them into a file or onto the standard output.
 * Each public writer gives its producer a sink that feeds a TextOutput, whose one buffer drains
 * through a ByteSink into FileReplacement::write or the system's write call. A failed sink turns
 * into an ETextFileError that unwinds through the producer. The buffer is not flushed on
 * destruction, so writeLines and writeBytes flush it once the producer returns, and writeFile
 * commits only after that.
 */
#include "text_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "file_name.h"
#include "file_replacement.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

const std::string kCannotCreateFile = "Cannot create file ";
const std::string kCannotWriteFile = "Cannot write file ";
const std::string kExists = " exists";
const std::string kStandardOutput = "standard output";

constexpr std::size_t kOutputBufferSize = 128 * 1024;

// --- standard output ---

// Writes all of `data` to standard output; false when the output fails.
bool writeStandardOutput(const char* data, std::size_t size) {
  // One call may take fewer bytes than it was offered, so the loop goes on with the rest.
  while (size > 0) {
#ifdef _WIN32
    DWORD written = 0;
    // The count must fit a DWORD: 5 GiB takes at least five rounds of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, chunk, &written, nullptr) || written == 0) return false;
#else
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    // A signal came before any byte was written, so the same bytes are offered again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
#endif
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

using ByteSink = std::function<bool(const char* data, std::size_t size)>;

// Lines into a file through a buffer, each followed by CR LF; one system call per buffer, not
// per line.
class TextOutput {
 public:
  // `reason` tells, once the sink has failed, why the system refused it.
  TextOutput(ByteSink sink, std::string errorMessage, std::function<std::error_code()> reason = {})
      : sink_(std::move(sink)),
        errorMessage_(std::move(errorMessage)),
        reason_(std::move(reason)),
        buffer_(std::make_unique<char[]>(kOutputBufferSize)) {}

  void line(std::string_view text) {
    // The 2 is the CR LF. With 131,000 of the 131,072 bytes used, a line of 70 still fits exactly,
    // while one of 71 flushes first.
    if (used_ + text.size() + 2 > kOutputBufferSize) {
      flush();
      if (text.size() + 2 > kOutputBufferSize) {
        write(text.data(), text.size());  // too long for the buffer: only its CR LF goes there
        text = {};
      }
    }
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
  }

  // Whatever is buffered goes out before a piece written directly, which keeps the order. With
  // 100,000 bytes used, a piece of 40,000 causes a flush and is then copied; one of 70,000 is
  // flushed for and written straight from the caller's memory.
  void bytes(std::string_view data) {
    if (used_ + data.size() > kOutputBufferSize) {
      flush();
      // Large pieces (a reader's many lines at a time) go out as they are, without a copy.
      if (data.size() >= kOutputBufferSize / 2) {
        write(data.data(), data.size());
        return;
      }
    }
    if (!data.empty()) std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
  }

  void flush() {
    write(buffer_.get(), used_);
    used_ = 0;
  }

  [[noreturn]] void fail() const {
    // The reason is asked for only now, after the failure; without a callback the error code stays
    // empty.
    throw ETextFileError(errorMessage_, FileReplacementError::Write, reason_ ? reason_() : std::error_code());
  }

 private:
  void write(const char* data, std::size_t size) {
    // Nothing to write means no call to the sink, so flushing an empty buffer cannot fail.
    if (size > 0 && !sink_(data, size)) fail();
  }
  ByteSink sink_;
  std::string errorMessage_;
  std::function<std::error_code()> reason_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

void writeLines(TextOutput& output, const LineProducer& produce) {
  produce([&output](std::string_view line) { output.line(line); });
  // Skipped when the producer throws: what is still buffered is then dropped.
  output.flush();
}

void writeBytes(TextOutput& output, const DataProducer& produce) {
  produce([&output](std::string_view bytes) { output.bytes(bytes); });
  output.flush();
}

std::string failureMessage(const std::string& FileName, FileReplacementError error) {
  switch (error) {
    case FileReplacementError::Exists: return FileName + kExists;
    case FileReplacementError::Create: return kCannotCreateFile + FileName;
    default: return kCannotWriteFile + FileName;
  }
}

[[noreturn]] void throwFailure(const std::string& FileName, FileReplacementError error, std::error_code reason = {}) {
  throw ETextFileError(failureMessage(FileName, error), error, reason);
}

// Writes through `write` into a replacement of the named file, not yet put in place.
std::unique_ptr<FileReplacement> writeReplacement(const std::string& FileName,
                                                  const std::function<void(TextOutput&)>& write,
                                                  ExistingFile existing = ExistingFile::Replace) {
  std::filesystem::path path;
  try {
    path = pathFromUtf8(FileName);
  } catch (const std::exception&) {
    // a name that cannot be a file name here
    throwFailure(FileName, FileReplacementError::Create, std::make_error_code(std::errc::invalid_argument));
  }
  auto file = std::make_unique<FileReplacement>(path, FileReplacement::Temporary::Anonymous, existing);
  if (file->error() != FileReplacementError::None) throwFailure(FileName, file->error(), file->reason());
  // Both lambdas refer to the local `file`, so `output` must not be used once this function has
  // returned it.
  TextOutput output([&file](const char* data, std::size_t size) { return file->write(data, size); },
                    kCannotWriteFile + FileName, [&file] { return file->reason(); });
  write(output);
  return file;
}

// Writes through `write` into the named file by the replacement rules.
void writeFile(const std::string& FileName, const std::function<void(TextOutput&)>& write,
               ExistingFile existing = ExistingFile::Replace) {
  const std::unique_ptr<FileReplacement> file = writeReplacement(FileName, write, existing);
  // Reached only when every byte was accepted, since a failed write throws before this.
  if (!file->commit()) throwFailure(FileName, file->error(), file->reason());
}

}  // namespace

void WriteTextFile(const std::string& FileName, const LineProducer& produce) {
  writeFile(FileName, [&produce](TextOutput& output) { writeLines(output, produce); });
}

void WriteDataFile(const std::string& FileName, const DataProducer& produce, ExistingFile existing) {
  writeFile(FileName, [&produce](TextOutput& output) { writeBytes(output, produce); }, existing);
}

std::unique_ptr<FileReplacement> WriteDataFileUncommitted(const std::string& FileName, const DataProducer& produce,
                                                          ExistingFile existing) {
  return writeReplacement(FileName, [&produce](TextOutput& output) { writeBytes(output, produce); }, existing);
}

std::string CommitFailureMessage(const std::string& FileName, FileReplacementError error) {
  return failureMessage(FileName, error);
}

void WriteDataStandardOutput(const DataProducer& produce) {
  // There is no replacement here: what was flushed before a failure has already gone out and
  // cannot be taken back.
  TextOutput output(writeStandardOutput, kCannotWriteFile + kStandardOutput);
  writeBytes(output, produce);
}
