// The converter's writer modules through their one entry point, loaded as the converter loads
// them: the version checked before anything else, the document handed out through the C
// function, a sink that refuses ending the writing at once, and a format the module does not hold
// refused with a message. The test links the conversion library as the converter does, so each
// module's own copy of it must stay apart.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formatted_output.h"
#include "writer_module.h"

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

struct Module {
  const char* file;
  std::vector<std::string> formats;  // that it holds
  std::string signature;             // how each of its documents starts
};

const std::vector<Module>& modules() {
  static const std::vector<Module> all{
#ifdef PLAINTEX_PDF_MODULE_FILE
      {PLAINTEX_PDF_MODULE_FILE, {"pdf"}, "%PDF-"},
#endif
#ifdef PLAINTEX_ZIP_MODULE_FILE
      {PLAINTEX_ZIP_MODULE_FILE, {"odt", "docx"}, "PK\x03\x04"},
#endif
  };
  return all;
}

WriterModuleEntry entry(const Module& module) {
  void* const loaded = dlopen(module.file, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(loaded, nullptr) << dlerror();
  return loaded ? reinterpret_cast<WriterModuleEntry>(dlsym(loaded, kWriterModuleEntryName)) : nullptr;
}

QuillDocument letter() {
  QuillDocument document;
  document.Header.Runs = {TextRun{"Letter", 0}};
  document.Paragraphs = {Paragraph{{TextRun{"Dear QL user,", 0}}, {}, false},
                         Paragraph{{TextRun{"thanks", 0}, TextRun{"!", kBold}}, {}, false}};
  return document;
}

TEST(WriterModule, WritesEachOfItsFormatsThroughTheCallersFunction) {
  for (const Module& module : modules()) {
    const WriterModuleEntry write = entry(module);
    ASSERT_NE(write, nullptr) << module.file;
    const QuillDocument document = letter();
    const FormatOptions options;
    for (const std::string& format : module.formats) {
      SCOPED_TRACE(format);
      Sink sink;
      WriterModuleCall call{kWriterModuleInterface, PLAINTEX_VERSION, format.c_str(), &document, &options, &sink,
                            take, fail};
      EXPECT_EQ(write(&call), kModuleWritten);
      EXPECT_EQ(sink.bytes.rfind(module.signature, 0), 0u);
      EXPECT_GT(sink.bytes.size(), 1000u);
      EXPECT_EQ(sink.message, "");
    }
  }
}

TEST(WriterModule, ARefusingSinkEndsTheWritingAtItsFirstPiece) {
  for (const Module& module : modules()) {
    const WriterModuleEntry write = entry(module);
    ASSERT_NE(write, nullptr) << module.file;
    const QuillDocument document = letter();
    const FormatOptions options;
    for (const std::string& format : module.formats) {
      SCOPED_TRACE(format);
      Sink sink;
      sink.refuse = true;
      WriterModuleCall call{kWriterModuleInterface, PLAINTEX_VERSION, format.c_str(), &document, &options, &sink,
                            take, fail};
      EXPECT_EQ(write(&call), kModuleSinkFailed);
      EXPECT_EQ(sink.calls, 1);
      EXPECT_EQ(sink.message, "");
    }
  }
}

TEST(WriterModule, AFormatItDoesNotHoldIsRefusedWithAMessage) {
  for (const Module& module : modules()) {
    const WriterModuleEntry write = entry(module);
    ASSERT_NE(write, nullptr) << module.file;
    const QuillDocument document = letter();
    const FormatOptions options;
    Sink sink;
    WriterModuleCall call{kWriterModuleInterface, PLAINTEX_VERSION, "html", &document, &options, &sink, take, fail};
    EXPECT_EQ(write(&call), kModuleFailed);
    EXPECT_EQ(sink.message, "no writer of html here");
    EXPECT_EQ(sink.calls, 0);
  }
}

// Another interface or another release is refused before the document or the functions are
// looked at: here they are null, and nothing may touch them.
TEST(WriterModule, AnotherVersionIsRefusedBeforeAnythingElse) {
  struct Row {
    std::uint32_t interface;
    const char* version;
  };
  for (const Module& module : modules()) {
    const WriterModuleEntry write = entry(module);
    ASSERT_NE(write, nullptr) << module.file;
    for (const Row row : {Row{kWriterModuleInterface + 1, PLAINTEX_VERSION}, Row{0, PLAINTEX_VERSION},
                          Row{kWriterModuleInterface, "1.9.9"}, Row{kWriterModuleInterface, PLAINTEX_VERSION "-other"}}) {
      SCOPED_TRACE(std::string(module.file) + " " + std::to_string(row.interface) + " " + row.version);
      WriterModuleCall call{row.interface, row.version, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
      EXPECT_EQ(write(&call), kModuleOtherVersion);
    }
  }
}

}  // namespace
