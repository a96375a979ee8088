#pragma once
// The laid-out pages (laid_out_pages.h) as a PDF file, written by this program itself: each page's
// content stream made straight from its lines (one text object, a font change only where a run's
// face or size changes, every run at the place the layout gave it, in points, a line's runs one
// array of strings, an underline one bar under the runs it joins), packed with zlib and written
// as soon as the page is laid out, so that a document of any length is written in the memory of
// a few pages (all the file keeps of each is where its objects were written); the fonts, the page
// tree and the cross-reference table at the end.
//
// The faces come from whoever calls (PdfFaces): this side only needs, for each weight and slant,
// the glyph of a character, its advance, a few metrics and the face's bytes cut down to the glyphs
// used. SystemFaces finds them with fontconfig and reads and cuts them with FreeType and HarfBuzz
// (system_faces.h); a test may hand in a face of its own. Each face is embedded as that subset,
// its characters numbered in the order the pages first use them (one byte a character, 255 to a
// font of the file), with a ToUnicode map so that the text can be searched and copied.
//
// The same document gives the same bytes: nothing depends on an address or a hash's order, the
// date is the caller's (none by default), and the file's /ID is made from its content.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formatted_output.h"
#include "laid_out_pages.h"

// What the file says of a face: its name and metrics, in the face's own units.
struct PdfFaceInfo {
  std::string postScriptName;  // "LiberationMono-Bold"
  int unitsPerEm = 1000;
  int ascent = 800, descent = -200, capHeight = 700;  // descent below the baseline: negative
  int box[4] = {0, -200, 1000, 800};                   // x min, y min, x max, y max
  int underlinePosition = -100, underlineThickness = 50;  // the line's centre, below the baseline
  double italicAngle = 0;
  bool fixedPitch = true, italic = false;
};

class PdfFace {
 public:
  virtual ~PdfFace() = default;
  virtual const PdfFaceInfo& info() const = 0;
  // The glyph of the character; 0 (the face's "missing" glyph) when it has none.
  virtual unsigned glyph(char32_t character) const = 0;
  // How far the glyph advances, in the face's units.
  virtual int advance(unsigned glyph) const = 0;
  // The face's file (TrueType) holding the glyphs given, each under its own number, and none of
  // the others.
  virtual std::string subset(const std::vector<unsigned>& glyphs) const = 0;
};

// The faces of a family, by weight and slant. A family without its bold or italic may give its
// regular face for them.
class PdfFaces {
 public:
  virtual ~PdfFaces() = default;
  virtual const PdfFace& face(bool bold, bool italic) const = 0;
};

// The widths the pages are laid out by in these faces at the frame's size: a column a character
// when the regular face is fixed-pitch, otherwise the faces' own advances as the file states them.
std::unique_ptr<TextMeasure> pdfMeasure(const PageFrame& frame, const PdfFaces& faces);

struct PdfFileInfo {
  std::string title;     // the document's (documentTitle), UTF-8
  std::string producer;  // "Plaintex 2.0.0"
  // Seconds since 1970 UTC, or no creation date at all.
  std::optional<std::int64_t> created;
};

// One PDF file of one or more documents, each starting on a page of its own.
class PdfFile {
 public:
  PdfFile(const PdfFaces& faces, const DataSink& sink, PdfFileInfo info);
  ~PdfFile();
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;

  // Lays the document out on the paper of the options and writes its pages one at a time, each
  // page numbered as the document numbers it. A `bookmark` that is not empty is the document's
  // entry in the file's outline, leading to its first page.
  void addDocument(const QuillDocument& document, const FormatOptions& options, const std::string& bookmark = {});
  // The fonts, the page tree, the outline and the cross-reference table; nothing may be added
  // after.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The document as a PDF in the faces given: a PdfFile of it alone.
void writePdfFile(const QuillDocument& document, const FormatOptions& options, const PdfFaces& faces,
                  const DataSink& sink);
