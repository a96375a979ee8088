#include "pdf_module_loader.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#include <climits>
#include <cstdlib>
#else
#include <unistd.h>
#endif

#include "pdf_module.h"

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

// Where the module lies: the same way from the program's folder in the build and installed
// (bin/ and lib/.../plaintex/, both under one prefix).
fs::path moduleFile() { return (executableFile().parent_path() / PLAINTEX_PDF_MODULE).lexically_normal(); }

std::string cannotLoad(const std::string& file, const char* loaderReason) {
  std::string reason = loaderReason ? loaderReason : "the loader gives no reason";
  // dlerror() starts with the file's name, which the message already has.
  if (reason.compare(0, file.size() + 2, file + ": ") == 0) reason.erase(0, file.size() + 2);
  return "cannot load the PDF writer " + file + ": " + reason;
}

struct LoadedModule {
  PdfModuleEntry entry = nullptr;
  std::string file;
  std::string error;  // why there is no entry
};

LoadedModule load() {
  LoadedModule loaded;
  try {
    loaded.file = moduleFile().string();
  } catch (const std::exception& error) {
    loaded.error = "cannot find the PDF writer: " + std::string(error.what());
    return loaded;
  }
  // An absolute name, so that the loader searches nowhere; every symbol bound now, so that a
  // module that lacks one fails here and not in the middle of a document. It stays loaded for the
  // rest of the run (its Qt application lives until the end).
  void* module = dlopen(loaded.file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    loaded.error = cannotLoad(loaded.file, dlerror());
    return loaded;
  }
  void* entry = dlsym(module, kPdfModuleEntryName);
  if (!entry) {
    loaded.error = cannotLoad(loaded.file, dlerror());
    return loaded;
  }
  loaded.entry = reinterpret_cast<PdfModuleEntry>(entry);
  return loaded;
}

// Loaded at the first PDF of a run, once, whichever thread asks first.
const LoadedModule& module() {
  static const LoadedModule loaded = load();
  return loaded;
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

}  // extern "C"

}  // namespace

void WritePdfThroughModule(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const LoadedModule& loaded = module();
  if (!loaded.entry) throw std::runtime_error(loaded.error);
  CallState state{sink, nullptr, {}};
  PdfModuleCall call{kPdfModuleInterface, PLAINTEX_VERSION, &document, &options, &state, writeToSink, takeMessage};
  switch (loaded.entry(&call)) {
    case kPdfWritten: return;
    case kPdfSinkFailed:
      if (state.sinkFailure) std::rethrow_exception(state.sinkFailure);
      break;
    case kPdfOutOfMemory: throw std::bad_alloc();
    case kPdfOtherVersion:
      throw std::runtime_error(cannotLoad(loaded.file, "it belongs to another version of plaintex-convert"));
    default: break;
  }
  throw std::runtime_error(state.message.empty() ? kPdfWriterFailed : state.message);
}
