// The PDF writer's module, loaded by the batch converter when it writes a PDF: page painting's
// WritePdf behind the one C entry point of pdf_module.h. Everything else in the module is its own
// (hidden, and the static libraries' symbols kept local), so that nothing here meets the
// converter's copies of the same code.
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <type_traits>

#include "page_painting.h"
#include "pdf_module.h"

namespace {

// Thrown through the writing when the converter's sink said no; the converter knows why.
struct SinkRefused {};

}  // namespace

extern "C" __attribute__((visibility("default"))) int plaintex_write_pdf(PdfModuleCall* call) noexcept {
  if (call->interface != kPdfModuleInterface || std::strcmp(call->programVersion, PLAINTEX_VERSION) != 0)
    return kPdfOtherVersion;
  try {
    WritePdf(*call->document, *call->options, [call](std::string_view bytes) {
      if (call->write(call->context, bytes.data(), bytes.size()) != 0) throw SinkRefused{};
    });
    return kPdfWritten;
  } catch (const SinkRefused&) {
    return kPdfSinkFailed;
  } catch (const std::bad_alloc&) {
    return kPdfOutOfMemory;
  } catch (const std::exception& error) {
    call->fail(call->context, error.what());
  } catch (...) {
    call->fail(call->context, kPdfWriterFailed);
  }
  return kPdfFailed;
}

// The entry point has the type the converter looks it up by.
static_assert(std::is_same_v<decltype(&plaintex_write_pdf), PdfModuleEntry>);
