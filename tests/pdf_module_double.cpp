// A stand-in for the PDF writer's module: it answers each document as its title says (the file's
// name), with each failure a module can hand back, so that the converter's reading of them shows.
#include <string>

#include "formatted_output.h"
#include "pdf_module.h"

extern "C" __attribute__((visibility("default"))) int plaintex_write_pdf(PdfModuleCall* call) noexcept {
  const std::string& title = call->options->title;
  if (title == "message_doc") {
    call->fail(call->context, "the drawing failed");
    return kPdfFailed;
  }
  if (title == "silent_doc") return kPdfFailed;  // a failure without a message
  if (title == "memory_doc") return kPdfOutOfMemory;
  if (title == "other_doc") return kPdfOtherVersion;
  const std::string bytes = "%PDF-double " + title + "\n";
  return call->write(call->context, bytes.data(), bytes.size()) == 0 ? kPdfWritten : kPdfSinkFailed;
}
