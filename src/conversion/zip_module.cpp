// The zip packages' module, loaded by the batch converter when it writes an OpenDocument or Word
// file, or reads a zip archive as a QL medium: the writers behind the C entry point of
// writer_module.h and the zip reader behind the other, with libzip. Everything else
// in the module is its own (hidden, and the static libraries' symbols kept local), so that nothing
// here meets the converter's copies of the same code.
#include <cstring>
#include <type_traits>

#include "docx_writer.h"
#include "odt_writer.h"
#include "writer_module.h"
#include "zip_archive_reader.h"

extern "C" __attribute__((visibility("default"))) int plaintex_write_document(WriterModuleCall* call) noexcept {
  return answerWriterCall(call, {{"odt", WriteOdt}, {"docx", WriteDocx}});
}

extern "C" __attribute__((visibility("default"))) const ZipReader* plaintex_zip_reader(
    std::uint32_t interface, const char* programVersion, const char* identity) noexcept {
  if (interface != kWriterModuleInterface || std::strcmp(programVersion, PLAINTEX_VERSION) != 0 ||
      std::strcmp(identity, kWriterModuleIdentity) != 0)
    return nullptr;
  return &libzipReader();
}

// The entry points have the types the converter looks them up by.
static_assert(std::is_same_v<decltype(&plaintex_write_document), WriterModuleEntry>);
static_assert(std::is_same_v<decltype(&plaintex_zip_reader), ZipReaderEntry>);
