// The PDF writer's module, loaded by the batch converter when it writes a PDF: WritePdf (our own
// PDF file in the system's faces) behind the one C entry point of writer_module.h, so that the
// converter links none of the font libraries. Everything else in the module is its own (hidden,
// and the static libraries' symbols kept local), so that nothing here meets the converter's copies
// of the same code.
//
// Several documents on the standard output (-c) make one PDF: "pdf-first" starts it with the
// first document, "pdf-next" adds each other one, "pdf-end" finishes it (the document it is handed
// is not looked at). Each starts on a page of its own, numbers its pages as it does alone and has
// an outline entry named as the options' title names it. The calls of one PDF come one after
// another from the converter's main thread, each with a sink of its own; the file between them is
// kept here.
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "system_faces.h"
#include "writer_module.h"

namespace {

// The PDF being made of several documents, and the sink of the call that is writing to it.
struct SeveralDocuments {
  explicit SeveralDocuments(const FormatOptions& options, const QuillDocument& first)
      : faces(options.face),
        file(faces, forward, PdfFileInfo{documentTitle(first, options), "Plaintex " PLAINTEX_VERSION, options.date}) {}
  SystemFaces faces;
  const DataSink* sink = nullptr;
  DataSink forward = [this](std::string_view bytes) { (*sink)(bytes); };
  PdfFile file;
};

std::unique_ptr<SeveralDocuments> several;

// Runs `step` on the PDF of several documents with this call's sink; a step that fails leaves no
// PDF to go on with.
template <class Step>
void onSeveral(const DataSink& sink, Step step) {
  if (!several) throw std::runtime_error("the PDF of several documents broke off at an earlier one");
  several->sink = &sink;
  try {
    step(*several);
  } catch (...) {
    several.reset();
    throw;
  }
  if (several) several->sink = nullptr;
}

void firstOfSeveral(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  several = std::make_unique<SeveralDocuments>(options, document);
  onSeveral(sink, [&](SeveralDocuments& pdf) { pdf.file.addDocument(document, options, options.title); });
}

void nextOfSeveral(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  onSeveral(sink, [&](SeveralDocuments& pdf) { pdf.file.addDocument(document, options, options.title); });
}

void endOfSeveral(const QuillDocument&, const FormatOptions&, const DataSink& sink) {
  onSeveral(sink, [](SeveralDocuments& pdf) { pdf.file.finish(); });
  several.reset();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int plaintex_write_document(WriterModuleCall* call) noexcept {
  return answerWriterCall(call, {{"pdf", WritePdf},
                                 {"pdf-first", firstOfSeveral},
                                 {"pdf-next", nextOfSeveral},
                                 {"pdf-end", endOfSeveral}});
}

extern "C" __attribute__((visibility("default"))) int plaintex_check_family(WriterModuleFamilyQuery* query) noexcept {
  return answerFamilyQuery(query, missingFamily);
}

// The entry points have the types the converter looks them up by.
static_assert(std::is_same_v<decltype(&plaintex_write_document), WriterModuleEntry>);
static_assert(std::is_same_v<decltype(&plaintex_check_family), WriterModuleFamilyCheck>);
