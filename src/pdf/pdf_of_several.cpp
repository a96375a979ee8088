#include "pdf_of_several.h"

#include <memory>
#include <stdexcept>

#include "system_faces.h"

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
// Whether the PDF of several documents was started (and so is to be finished, or said broken).
bool started = false;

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

}  // namespace

void writePdfOfSeveral(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  if (!started) {
    started = true;
    several = std::make_unique<SeveralDocuments>(options, document);
  }
  onSeveral(sink, [&](SeveralDocuments& pdf) { pdf.file.addDocument(document, options, options.title); });
}

void finishPdfOfSeveral(const DataSink& sink) {
  if (!started) return;
  onSeveral(sink, [](SeveralDocuments& pdf) { pdf.file.finish(); });
  several.reset();
}
