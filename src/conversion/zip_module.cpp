// The zip packages' module, loaded by the batch converter when it writes an OpenDocument or Word
// file: their writers behind the one C entry point of writer_module.h, with libzip. Everything else
// in the module is its own (hidden, and the static libraries' symbols kept local), so that nothing
// here meets the converter's copies of the same code.
#include <type_traits>

#include "docx_writer.h"
#include "odt_writer.h"
#include "writer_module.h"

extern "C" __attribute__((visibility("default"))) int plaintex_write_document(WriterModuleCall* call) noexcept {
  return answerWriterCall(call, {{"odt", WriteOdt}, {"docx", WriteDocx}});
}

// The entry point has the type the converter looks it up by.
static_assert(std::is_same_v<decltype(&plaintex_write_document), WriterModuleEntry>);
