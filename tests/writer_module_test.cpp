// The converter's writer modules through their one entry point, loaded as the converter loads
// them: the version checked before anything else, the document handed out through the C
// function, a sink that refuses ending the writing at once, and a format the module does not hold
// refused with a message. The test links the conversion library as the converter does, so each
// module's own copy of it must stay apart. The identity a call carries is the one the build makes
// of the headers as they are, and changes with any header the call carries, and with no other.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formatted_output.h"
#include "process.h"
#include "quill_fixture.h"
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
      WriterModuleCall call{kWriterModuleInterface, PLAINTEX_VERSION, kWriterModuleIdentity, format.c_str(), &document,
                            &options, &sink, take, fail};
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
      WriterModuleCall call{kWriterModuleInterface, PLAINTEX_VERSION, kWriterModuleIdentity, format.c_str(), &document,
                            &options, &sink, take, fail};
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
    WriterModuleCall call{kWriterModuleInterface, PLAINTEX_VERSION, kWriterModuleIdentity, "html", &document, &options,
                          &sink, take, fail};
    EXPECT_EQ(write(&call), kModuleFailed);
    EXPECT_EQ(sink.message, "no writer of html here");
    EXPECT_EQ(sink.calls, 0);
  }
}

// Another interface, another release or another identity (a converter built from other text of
// the document's types, with the same version) is refused before the document or the functions
// are looked at: here they are null, and nothing may touch them.
TEST(WriterModule, AnotherVersionIsRefusedBeforeAnythingElse) {
  struct Row {
    std::uint32_t interface;
    const char* version;
    std::string identity;
  };
  std::string otherIdentity = kWriterModuleIdentity;
  otherIdentity.back() = otherIdentity.back() == '0' ? '1' : '0';
  const std::vector<Row> rows{
      {kWriterModuleInterface + 1, PLAINTEX_VERSION, kWriterModuleIdentity},
      {0, PLAINTEX_VERSION, kWriterModuleIdentity},
      {kWriterModuleInterface, "1.9.9", kWriterModuleIdentity},
      {kWriterModuleInterface, PLAINTEX_VERSION "-other", kWriterModuleIdentity},
      {kWriterModuleInterface, PLAINTEX_VERSION, otherIdentity},
      {kWriterModuleInterface, PLAINTEX_VERSION, std::string(kWriterModuleIdentity, 12)},
      {kWriterModuleInterface, PLAINTEX_VERSION, ""},
  };
  for (const Module& module : modules()) {
    const WriterModuleEntry write = entry(module);
    ASSERT_NE(write, nullptr) << module.file;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(module.file) + " " + std::to_string(row.interface) + " " + row.version + " " +
                   row.identity);
      WriterModuleCall call{row.interface, row.version, row.identity.c_str(), nullptr, nullptr,
                            nullptr,       nullptr,     nullptr,             nullptr};
      EXPECT_EQ(write(&call), kModuleOtherVersion);
    }
  }
}

// The identity the build's script makes of the headers under `source` (src/ of a tree).
std::string identityOf(const std::filesystem::path& source) {
  const process::Result result = process::run(
      PLAINTEX_CMAKE, {"-DENTRY=" + (source / "conversion/writer_module.h").string(),
                       "-DSEARCH=" + (source / "conversion").string() + ";" + (source / "base").string() + ";" +
                           (source / "media").string(),
                       "-P",
                       PLAINTEX_IDENTITY_SCRIPT});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// The build made the identity of the headers as they are now: one it did not make again after a
// header changed would let a module of the old layout in.
TEST(WriterModule, TheCallsIdentityIsTheOneOfTheHeadersAsTheyAreNow) {
  EXPECT_EQ(identityOf(PLAINTEX_SOURCE_DIR "/src"), std::string(kWriterModuleIdentity) + "\n");
}

// Every header the call carries counts, however deep; one it does not carry (a writer's own) does
// not, nor where the sources are.
TEST(WriterModule, TheIdentityChangesWithEachHeaderTheCallCarriesAndNoOther) {
  namespace fs = std::filesystem;
  struct Row {
    const char* change;
    const char* header;  // under src/
    std::function<void(std::string& text)> edit;
    bool changes;
  };
  const std::vector<Row> rows{
      {"a member added to the paragraph list", "conversion/quill_document.h",
       [](std::string& text) {
         const std::string list = "class ParagraphList {\n public:\n";
         const std::size_t at = text.find(list);
         ASSERT_NE(at, std::string::npos);
         text.insert(at + list.size(), "  int addedMember = 0;\n");
       },
       true},
      {"the call's own header", "conversion/writer_module.h", [](std::string& text) { text += "\n"; }, true},
      {"a header of the base, includes down", "base/ql_charset.h", [](std::string& text) { text += "// more\n"; }, true},
      {"the zip reader's interface, in the media library", "media/zip_archive.h",
       [](std::string& text) { text += "// more\n"; }, true},
      {"a writer's own header", "conversion/odt_writer.h", [](std::string& text) { text += "// more\n"; }, false},
      {"nothing, in another folder", "conversion/writer_module.h", [](std::string&) {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    quill_fixture::TempDir folder;
    const fs::path source = fs::path(folder.name()) / "src";
    fs::create_directories(source);
    for (const char* part : {"conversion", "base", "media"})
      fs::copy(fs::path(PLAINTEX_SOURCE_DIR) / "src" / part, source / part, fs::copy_options::recursive);
    const fs::path header = source / row.header;
    std::string text = quill_fixture::readFile(header);
    row.edit(text);
    quill_fixture::writeFile(header, text);
    EXPECT_EQ(identityOf(source) != std::string(kWriterModuleIdentity) + "\n", row.changes);
  }
}

}  // namespace
