// The PDF writer's module, loaded by the batch converter when it writes a PDF: WritePdf (our own
// PDF file in the system's faces) behind the one C entry point of writer_module.h, so that the
// converter links none of the font libraries. Everything else in the module is its own (hidden,
// and the static libraries' symbols kept local), so that nothing here meets the converter's copies
// of the same code.
#include <type_traits>

#include "system_faces.h"
#include "writer_module.h"

extern "C" __attribute__((visibility("default"))) int plaintex_write_document(WriterModuleCall* call) noexcept {
  return answerWriterCall(call, {{"pdf", WritePdf}});
}

// The entry point has the type the converter looks it up by.
static_assert(std::is_same_v<decltype(&plaintex_write_document), WriterModuleEntry>);
