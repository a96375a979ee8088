#pragma once
// The one entry point of the PDF writer's module (plaintex-pdf), which the batch converter loads
// only when it writes a PDF. The PDF is drawn with Qt's painter, and Qt Gui brings some forty
// libraries with it: linked into the converter, every run paid for loading them, a PDF or not.
//
// The document and the options cross as this program's own types: the module is built from the
// same sources as the converter and installed beside it, never anyone else's, and the version
// says so (a module of another interface or another release is refused before anything else is
// looked at). Nothing else crosses, and no exception does: the module catches whatever the
// writing throws and hands back its kind and message, and the bytes leave through a C function
// that says whether the sink took them, so that the converter throws again what it would have
// thrown with the writer linked in.
#include <cstddef>
#include <cstdint>

struct QuillDocument;
struct FormatOptions;

// Changed with every change of PdfModuleCall's fields or of what they mean.
inline constexpr std::uint32_t kPdfModuleInterface = 1;
// The symbol the module exports, of type PdfModuleEntry.
inline constexpr const char* kPdfModuleEntryName = "plaintex_write_pdf";

// The message of a failure that brought none of its own.
inline constexpr const char* kPdfWriterFailed = "the PDF writer failed";

enum PdfModuleStatus : int {
  kPdfWritten = 0,
  kPdfSinkFailed = 1,    // `write` said no: the caller's own failure is the reason
  kPdfOutOfMemory = 2,
  kPdfFailed = 3,        // `fail` was given the message
  kPdfOtherVersion = 4,  // the module was built for another interface or release; nothing done
};

extern "C" {

struct PdfModuleCall {
  // First, and where they are in every version: the module checks them before anything else.
  std::uint32_t interface;     // kPdfModuleInterface
  const char* programVersion;  // PLAINTEX_VERSION
  const QuillDocument* document;
  const FormatOptions* options;
  void* context;  // handed back to the two functions below
  // Takes the next bytes of the PDF; nonzero when they could not be taken, and the module stops.
  int (*write)(void* context, const char* bytes, std::size_t size) noexcept;
  // Takes the message of a failure (kPdfFailed) before the call returns.
  void (*fail)(void* context, const char* message) noexcept;
};

using PdfModuleEntry = int (*)(PdfModuleCall* call) noexcept;

}  // extern "C"
