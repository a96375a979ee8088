#pragma once
// The one entry point of a writer module, which the batch converter loads only when it writes a
// format that the module holds: the PDF writer (plaintex-pdf, with fontconfig, FreeType and
// HarfBuzz and what they bring) and the zip packages' (plaintex-zip, OpenDocument and
// Word, with libzip and the compression and crypto libraries it brings). Linked into the
// converter, every run paid for loading them, whatever it wrote.
//
// The document and the options cross as this program's own types: a module is built from the
// same sources as the converter and installed beside it, never anyone else's, and the call says
// so (a module of another interface, another release or other text of the headers the call
// carries, whose identity the build makes, is refused before anything else is looked at: a
// module built before a member was added to a document's type would read the document with the
// old layout). Nothing else crosses, and no exception does: the module catches whatever the
// writing throws and hands back its kind and message, and the bytes leave through a C function
// that says whether the sink took them, so that the converter throws again what it would have
// thrown with the writer linked in.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "formatted_output.h"
#include "writer_module_identity.h"  // kWriterModuleIdentity, made by the build
#include "zip_archive.h"

// Changed with every change of WriterModuleCall's fields or of what they mean.
inline constexpr std::uint32_t kWriterModuleInterface = 3;
// The symbol every writer module exports, of type WriterModuleEntry.
inline constexpr const char* kWriterModuleEntryName = "plaintex_write_document";

enum WriterModuleStatus : int {
  kModuleWritten = 0,
  kModuleSinkFailed = 1,    // `write` said no: the caller's own failure is the reason
  kModuleOutOfMemory = 2,
  kModuleFailed = 3,        // `fail` was given the message, when there is one
  kModuleOtherVersion = 4,  // the module was built for another interface, release or identity; nothing done
  kModuleFamilyMissing = 5,  // a family query's answer: the system has no face of the family
};

extern "C" {

struct WriterModuleCall {
  // First, and where they are in every version: the module checks them before anything else.
  std::uint32_t interface;     // kWriterModuleInterface
  const char* programVersion;  // PLAINTEX_VERSION
  const char* identity;        // kWriterModuleIdentity
  const char* format;          // as --to names it: "pdf", "odt", "docx"
  const QuillDocument* document;
  const FormatOptions* options;
  void* context;  // handed back to the two functions below
  // Takes the next bytes of the document; nonzero when they could not be taken, and the module
  // stops.
  int (*write)(void* context, const char* bytes, std::size_t size) noexcept;
  // Takes the message of a failure (kModuleFailed) before the call returns.
  void (*fail)(void* context, const char* message) noexcept;
};

using WriterModuleEntry = int (*)(WriterModuleCall* call) noexcept;

// The zip module reads the zip archives of QL media as well (zip_archive.h): its reader, or null
// when the module was built for another interface, release or identity (the same check as a
// call's), so that the converter reads no zip through a module that lays the entries out
// otherwise. The reader lives as long as the module stays loaded.
inline constexpr const char* kZipReaderEntryName = "plaintex_zip_reader";
using ZipReaderEntry = const ZipReader* (*)(std::uint32_t interface, const char* programVersion,
                                            const char* identity) noexcept;

// The symbol a module that embeds the system's faces exports besides (the PDF writer's), of type
// WriterModuleFamilyCheck, so that a family the system lacks is said before anything is written
// instead of being replaced in every file: kModuleWritten when the system has a face of the
// family, kModuleFamilyMissing when not (the families it has to choose from each handed to
// `listed` first), kModuleOtherVersion, or kModuleFailed.
inline constexpr const char* kWriterModuleFamilyCheckName = "plaintex_check_family";

struct WriterModuleFamilyQuery {
  std::uint32_t interface;     // as in WriterModuleCall, and checked first too
  const char* programVersion;
  const char* identity;
  const char* family;
  void* context;  // handed back to `listed`
  void (*listed)(void* context, const char* family) noexcept;
};

using WriterModuleFamilyCheck = int (*)(WriterModuleFamilyQuery* query) noexcept;

}  // extern "C"

// The module's side: a format it holds, and the answer to a call with the writer of the format
// the call names, every exception caught and turned into its status.
struct ModuleFormat {
  const char* name;
  void (*write)(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
};
int answerWriterCall(WriterModuleCall* call, std::initializer_list<ModuleFormat> formats) noexcept;

// The module's side of a family query: `missing` tells whether the system lacks the family and
// gives the families it has instead; every exception caught and turned into its status.
int answerFamilyQuery(WriterModuleFamilyQuery* query,
                      std::optional<std::vector<std::string>> (*missing)(const std::string& family)) noexcept;
