#include "writer_module_loader.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#include <climits>
#include <cstdlib>
#endif

namespace fs = std::filesystem;

namespace {

// The running program's own file, every link resolved: the module is looked for beside it and
// nowhere else. Never from the current folder, PATH or a variable of the environment: a library
// loaded from a place someone else can write runs their code unchecked.
fs::path executableFile() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> name(size + 1);
  if (_NSGetExecutablePath(name.data(), &size) != 0) throw std::runtime_error("its own file is unknown");
  char resolved[PATH_MAX];
  if (!realpath(name.data(), resolved)) throw std::runtime_error(std::strerror(errno));
  return resolved;
#else
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error(error.message());
  return self;
#endif
}

std::string cannotLoad(const std::string& description, const std::string& file, const char* loaderReason) {
  std::string reason = loaderReason ? loaderReason : "the loader gives no reason";
  // dlerror() starts with the file's name, which the message already has.
  if (reason.compare(0, file.size() + 2, file + ": ") == 0) reason.erase(0, file.size() + 2);
  return "cannot load the " + description + " " + file + ": " + reason;
}

// A module refuses a call of another version, or of another build whose document types may differ:
// the reason names this converter's, the start of its identity too, so that the two can be
// told apart when the version numbers are the same.
std::string otherVersion() {
  return "it belongs to another version or build of plaintex-convert (this one is " PLAINTEX_VERSION
         ", its document types " +
         std::string(kWriterModuleIdentity, 12) + ")";
}

// What one call leaves behind for the converter to throw.
struct CallState {
  const DataSink& sink;
  std::exception_ptr sinkFailure;
  std::string message;
};

extern "C" {

static int writeToSink(void* context, const char* bytes, std::size_t size) noexcept {
  CallState& state = *static_cast<CallState*>(context);
  try {
    state.sink(std::string_view(bytes, size));
    return 0;
  } catch (...) {
    state.sinkFailure = std::current_exception();
    return 1;
  }
}

static void takeMessage(void* context, const char* message) noexcept {
  try {
    static_cast<CallState*>(context)->message = message;
  } catch (...) {
    // No memory for the message: the failure is still reported, in the words below.
  }
}

static void takeFamily(void* context, const char* family) noexcept {
  try {
    static_cast<std::vector<std::string>*>(context)->emplace_back(family);
  } catch (...) {
    // No memory for the list: the family is still said to be missing.
  }
}

}  // extern "C"

}  // namespace

WriterModule::WriterModule(std::string description, const char* fromExecutable)
    : description_(std::move(description)) {
  try {
    // The same way from the program's folder in the build and installed (bin/ and
    // lib/.../plaintex/, both under one prefix).
    file_ = (executableFile().parent_path() / fromExecutable).lexically_normal().string();
  } catch (const std::exception& error) {
    error_ = "cannot find the " + description_ + ": " + error.what();
    return;
  }
  // An absolute name, so that the loader searches nowhere; every symbol bound now, so that a
  // module that lacks one fails here and not in the middle of a document. It stays loaded for the
  // rest of the run (the PDF writer keeps the faces it read until the end).
  void* module = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    error_ = cannotLoad(description_, file_, dlerror());
    return;
  }
  module_ = module;
  void* entry = dlsym(module, kWriterModuleEntryName);
  if (!entry) {
    error_ = cannotLoad(description_, file_, dlerror());
    return;
  }
  entry_ = reinterpret_cast<WriterModuleEntry>(entry);
  // Only a module that embeds faces has it.
  familyCheck_ = reinterpret_cast<WriterModuleFamilyCheck>(dlsym(module, kWriterModuleFamilyCheckName));
}

std::optional<std::vector<std::string>> WriterModule::missingFamily(const std::string& family) const {
  if (!entry_ || !familyCheck_) return std::nullopt;
  std::vector<std::string> instead;
  WriterModuleFamilyQuery query{kWriterModuleInterface, PLAINTEX_VERSION, kWriterModuleIdentity, family.c_str(),
                                &instead, takeFamily};
  if (familyCheck_(&query) != kModuleFamilyMissing) return std::nullopt;
  return instead;
}

void WriterModule::write(const char* format, const QuillDocument& document, const FormatOptions& options,
                         const DataSink& sink) const {
  if (!entry_) throw std::runtime_error(error_);
  CallState state{sink, nullptr, {}};
  WriterModuleCall call{kWriterModuleInterface, PLAINTEX_VERSION, kWriterModuleIdentity, format,     &document,
                        &options,               &state,           writeToSink,           takeMessage};
  switch (entry_(&call)) {
    case kModuleWritten: return;
    case kModuleSinkFailed:
      if (state.sinkFailure) std::rethrow_exception(state.sinkFailure);
      break;
    case kModuleOutOfMemory: throw std::bad_alloc();
    case kModuleOtherVersion:
      throw std::runtime_error(cannotLoad(description_, file_, otherVersion().c_str()));
    default: break;
  }
  throw std::runtime_error(state.message.empty() ? "the " + description_ + " failed" : state.message);
}

const ZipReader* WriterModule::zipReader() const {
  if (!module_) return nullptr;
  void* entry = dlsym(module_, kZipReaderEntryName);
  if (!entry) return nullptr;
  return reinterpret_cast<ZipReaderEntry>(entry)(kWriterModuleInterface, PLAINTEX_VERSION, kWriterModuleIdentity);
}
