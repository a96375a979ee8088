#pragma once
// A Quill document printed as Quill laid it out: the pages of laid_out_pages.h, painted with
// page_painting.h on the shared printer, through the same job as the text print (the PDF file's
// safe replacement included), or into a print preview.
#include <QPageSize>
#include <QString>

#include "page_layout.h"
#include "quill_document.h"

// Holds the shared printer in the set-up of the laid-out pages while it lives: upright, and drawn
// from the paper's corner, since the layout places everything from there; the text print's
// paper, orientation and margins come back afterwards.
class TLaidOutPrinterSetup {
 public:
  TLaidOutPrinterSetup();
  ~TLaidOutPrinterSetup();
  TLaidOutPrinterSetup(const TLaidOutPrinterSetup&) = delete;
  TLaidOutPrinterSetup& operator=(const TLaidOutPrinterSetup&) = delete;

 private:
  bool fullPage_;
  int orientation_;
  QPageSize pageSize_;
};

// The paper the laid-out pages go on: US letter when the shared printer's paper is letter and
// A4 otherwise (a page of A4 on smaller paper would be cut).
Paper LaidOutPaper();

// Prints every page of the document on the shared printer as it stands, on LaidOutPaper(), in
// the default fixed-pitch face, under `title`.
// Needs a TLaidOutPrinterSetup around it. Errors of the printer pass to the caller, after the job
// has been ended.
void PrintLaidOut(const QuillDocument& document, const QString& title);
