/*
 * Choices fixed at build time: PLAINTEX_PDF and PLAINTEX_ZIP decide whether PDF writing, the font
 * family check and zip reading are compiled in, and callers get null or nothing for the latter two
 * otherwise.
 */
#include "formats.h"

#include "zip_archive.h"
#ifdef PLAINTEX_ZIP
#include "zip_archive_reader.h"
#endif
#ifdef PLAINTEX_PDF
#include "system_faces.h"
#endif

void writeAs(const OutputFormat& format, const QuillDocument& document, const FormatOptions& options,
             const DataSink& sink) {
#ifdef PLAINTEX_PDF
  // Must precede the call through `format.write`, as the table names no PDF writer.
  if (format.place == WriterPlace::Pdf) return WritePdf(document, options, sink);
#endif
  format.write(document, options, sink);
}

const ZipReader* zipMediaReader() {
#ifdef PLAINTEX_ZIP
  return &libzipReader();
#else
  return nullptr;
#endif
}

std::optional<std::vector<std::string>> missingFamily(const OutputFormat& format, const Face& face) {
#ifdef PLAINTEX_PDF
  // The one-argument overload does the lookup, so this is no recursion.
  if (format.face == FaceUse::Embedded && !face.isDefault()) return missingFamily(face.family);
#else
  (void)format;
  (void)face;
#endif
  return std::nullopt;
}
