// The PDF writer's module through its one entry point, loaded as the converter loads it: the
// version checked before anything else, the PDF handed out through the C function, and a sink
// that refuses ending the writing at once. The test links the conversion library as the converter
// does, so the module's own copy of it must stay apart.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "formatted_output.h"
#include "pdf_module.h"

namespace {

struct Sink {
  std::string bytes;
  int calls = 0;
  bool refuse = false;
  std::string message;
};

extern "C" {
static int take(void* context, const char* bytes, std::size_t size) noexcept {
  Sink& sink = *static_cast<Sink*>(context);
  ++sink.calls;
  if (sink.refuse) return 1;
  sink.bytes.append(bytes, size);
  return 0;
}
static void fail(void* context, const char* message) noexcept { static_cast<Sink*>(context)->message = message; }
}

PdfModuleEntry entry() {
  static void* const module = dlopen(PLAINTEX_PDF_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return module ? reinterpret_cast<PdfModuleEntry>(dlsym(module, kPdfModuleEntryName)) : nullptr;
}

QuillDocument letter() {
  QuillDocument document;
  document.Header.Runs = {TextRun{"Letter", 0}};
  document.Paragraphs = {Paragraph{{TextRun{"Dear QL user,", 0}}, {}, false},
                         Paragraph{{TextRun{"thanks", 0}, TextRun{"!", kBold}}, {}, false}};
  return document;
}

TEST(PdfModule, WritesThePdfThroughTheCallersFunction) {
  const PdfModuleEntry write = entry();
  ASSERT_NE(write, nullptr);
  const QuillDocument document = letter();
  const FormatOptions options;
  Sink sink;
  PdfModuleCall call{kPdfModuleInterface, PLAINTEX_VERSION, &document, &options, &sink, take, fail};
  EXPECT_EQ(write(&call), kPdfWritten);
  EXPECT_EQ(sink.bytes.rfind("%PDF-", 0), 0u);
  EXPECT_NE(sink.bytes.find("%%EOF"), std::string::npos);
  EXPECT_EQ(sink.message, "");
}

TEST(PdfModule, ARefusingSinkEndsTheWritingAtItsFirstPiece) {
  const PdfModuleEntry write = entry();
  ASSERT_NE(write, nullptr);
  const QuillDocument document = letter();
  const FormatOptions options;
  Sink sink;
  sink.refuse = true;
  PdfModuleCall call{kPdfModuleInterface, PLAINTEX_VERSION, &document, &options, &sink, take, fail};
  EXPECT_EQ(write(&call), kPdfSinkFailed);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.message, "");
}

// Another interface or another release is refused before the document or the functions are
// looked at: here they are null, and nothing may touch them.
TEST(PdfModule, AnotherVersionIsRefusedBeforeAnythingElse) {
  const PdfModuleEntry write = entry();
  ASSERT_NE(write, nullptr);
  struct Row {
    std::uint32_t interface;
    const char* version;
  };
  for (const Row row : {Row{kPdfModuleInterface + 1, PLAINTEX_VERSION}, Row{0, PLAINTEX_VERSION},
                        Row{kPdfModuleInterface, "1.9.9"}, Row{kPdfModuleInterface, PLAINTEX_VERSION "-other"}}) {
    SCOPED_TRACE(std::to_string(row.interface) + " " + row.version);
    PdfModuleCall call{row.interface, row.version, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(write(&call), kPdfOtherVersion);
  }
}

}  // namespace
