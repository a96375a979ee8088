// A stand-in for a writer module: it answers each document as its title says (the file's name),
// with each failure a module can hand back, so that the converter's reading of them shows.
#include <string>

#include "writer_module.h"

extern "C" __attribute__((visibility("default"))) int plaintex_write_document(WriterModuleCall* call) noexcept {
  const std::string& title = call->options->title;
  if (title == "message_doc") {
    call->fail(call->context, "the drawing failed");
    return kModuleFailed;
  }
  if (title == "silent_doc") return kModuleFailed;  // a failure without a message
  if (title == "memory_doc") return kModuleOutOfMemory;
  if (title == "other_doc") return kModuleOtherVersion;
  const std::string bytes = "double " + std::string(call->format) + " of " + title + "\n";
  return call->write(call->context, bytes.data(), bytes.size()) == 0 ? kModuleWritten : kModuleSinkFailed;
}
