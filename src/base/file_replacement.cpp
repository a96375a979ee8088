/*
 * Supplies temporary names, flushes several files from a few threads, records failures and runs a
 * batch's commit. A batch owns its replacements until commit() passes the usable ones to the
 * platform's commitTogether. A failure stays in its own replacement, so one bad file does not stop
 * the others.
 */
#include "file_replacement.h"
#include "file_replacement_parts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// The parts of a file replacement that are the same on every platform; the rest is in
// file_replacement_posix.cpp and file_replacement_win32.cpp.

namespace fs = std::filesystem;

namespace file_replacement_parts {

fs::path folderOf(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::string temporaryLeaf() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device random;
    return std::mt19937_64((std::uint64_t{random()} << 32) ^ random());
  }();
  char name[kTemporaryNameSize];
  // 10 characters, 16 hex digits and 4 more make 30, which with the final NUL fits the 32 bytes.
  std::snprintf(name, sizeof name, ".plaintex-%016llx.tmp", static_cast<unsigned long long>(generator()));
  return name;
}

void syncEach(const std::vector<FileReplacement*>& files, const std::function<bool(FileReplacement&)>& sync) {
  const std::size_t threads = std::min<std::size_t>(files.size(), 8);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter gives each index to one thread; a failed sync shows only in the
    // replacement's own error.
    for (std::size_t i; (i = next++) < files.size();) sync(*files[i]);
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the caller works too: three files need two extra threads.
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace file_replacement_parts

std::error_code NotARegularFile() {
  class Category : public std::error_category {
   public:
    const char* name() const noexcept override { return "file replacement"; }
    std::string message(int) const override { return "Not a regular file"; }
  };
  // Static because an error_code keeps a pointer to its category.
  static const Category category;
  return std::error_code(1, category);
}

void FileReplacement::fail(FileReplacementError error, std::error_code reason) {
  error_ = error;
  reason_ = reason;
  discard();
}

// --- many replacements at once ---

void FileReplacementBatch::add(std::unique_ptr<FileReplacement> replacement) {
  replacements_.push_back(std::move(replacement));
}

std::vector<std::unique_ptr<FileReplacement>> FileReplacementBatch::commit() {
  std::vector<std::unique_ptr<FileReplacement>> done = std::move(replacements_);
  replacements_.clear();
  std::vector<FileReplacement*> open;
  // Replacements that failed earlier are skipped here but still returned.
  for (const std::unique_ptr<FileReplacement>& replacement : done)
    if (replacement->error() == FileReplacementError::None && !replacement->committed_) open.push_back(replacement.get());
  commitTogether(open);
  return done;
}
