#pragma once
// The PDF's faces as this system has them: fontconfig finds the file of each weight and slant of
// the family asked for (else Courier New, else any monospace face, as a reader of the file would
// look for them), FreeType reads its glyphs and metrics, and HarfBuzz's subsetter cuts it down to
// the glyphs a file uses. A face once read is kept for the rest of the run, never changed, so that
// the documents of -j share it from their threads. TrueType faces only (the PDF embeds them as
// they are); a family without one is passed over for the next.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formatted_output.h"
#include "pdf_file.h"

class SystemFaces : public PdfFaces {
 public:
  // Throws std::runtime_error when the system has no face at all to set the pages in.
  explicit SystemFaces(const Face& face);
  const PdfFace& face(bool bold, bool italic) const override;

 private:
  std::array<std::shared_ptr<const PdfFace>, 4> faces_;  // by bold + 2 * italic
};

// The document as a PDF, laid out on the paper of the options in their face, each face embedded
// as the subset of its glyphs the pages use.
void WritePdf(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);

// Whether the system lacks the family for a PDF: nothing when it has a TrueType face of that name
// (in any case), or when the name is a generic one (monospace), which any face serves; else the
// fixed-pitch families it has, by name, for the message that says so. A face found for a family
// of the system's is that family's own, never another put in its place.
std::optional<std::vector<std::string>> missingFamily(const std::string& family);
