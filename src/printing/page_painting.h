#pragma once
// Laid-out pages (laid_out_pages.h) drawn with Qt, on the screen and on the printer (a PDF file of
// them is the converter's own, pdf_file.h).
//
// The layout itself knows no Qt: a page is lines of runs at places given in points from the
// paper's top-left corner. This side gives it the face (PageFonts: the fonts of each style at the
// frame's size, which also measure text when the face is not fixed-pitch) and draws the runs.
//
// To paint a document's pages onto any QPainter, on any QPagedPaintDevice (a QPrinter for
// printing or a print preview, or a print to a PDF file), in the device's full-page coordinates
// (a QPrinter with setFullPage(true)), one page after another:
//
//   const PageFrame frame(Paper::A4, document);
//   const PageFonts fonts(frame, face);                 // Face{} is the default fixed-pitch face
//   PageLayouter pages(document, frame, fonts.measure());
//   QPainter painter(&device);
//   bool first = true;
//   for (LaidOutPage page; pages.nextPage(page); first = false) {
//     if (!first) device.newPage();
//     paintPage(painter, page, frame, fonts);
//   }
//
// paintDocument() does just that. Everything here needs a QGuiApplication.
#include <QFont>
#include <array>
#include <memory>

#include "formatted_output.h"
#include "laid_out_pages.h"

class QPagedPaintDevice;
class QPainter;

// The face at the frame's size in each style, and the measure of text the layout takes from it.
class PageFonts {
 public:
  PageFonts(const PageFrame& frame, const Face& face);
  ~PageFonts();
  // The fixed-pitch measure of the frame's columns when the face is fixed-pitch, else the face's
  // own widths.
  const TextMeasure& measure() const { return *measure_; }
  bool fixedPitch() const { return fixedPitch_; }
  // The font of a run's style (bold, italic; a sub- or superscript smaller).
  const QFont& font(unsigned char style) const;

 private:
  QFont base_;
  std::array<QFont, 32> fonts_;  // by style bits
  bool fixedPitch_ = true;
  std::unique_ptr<TextMeasure> measure_;
};

// Paints one page with `painter`, whose device's full page is the paper.
void paintPage(QPainter& painter, const LaidOutPage& page, const PageFrame& frame, const PageFonts& fonts);

// Paints every page of the document onto the device, a new page before each but the first.
void paintDocument(QPagedPaintDevice& device, QPainter& painter, const QuillDocument& document, const PageFrame& frame,
                   const PageFonts& fonts);
