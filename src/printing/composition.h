#pragma once
// The heading and footing texts of a printed page, and the alignment choices of the defaults
// dialog turned into the even-page and odd-page alignments of the printing component.
#include <QString>
#include <QStringList>
#include <optional>

#include "alignment.h"

class TMemoPrint;

// What one document window says about its heading or its footing.
struct TPageTextSource {
  QString Caption;
  bool PageNumbers = false;
  bool TotalPages = false;
  // The caption is the reader's stand-in for a document without a header or footer ("No
  // header"), not a text of the document's or the user's: it is not printed.
  bool Placeholder = false;
};

// The caption with each "nnn" (Quill's page number) as the page number, then " Page " and the
// page number when PageNumbers is set, then " of " and the total when TotalPages is set; each
// box acts on its own. A placeholder caption leaves the page part alone, without its leading
// blank ("Page 2 of 5").
QString ComposePageText(const TPageTextSource& source, int pageNumber, int totalPages);

// The new-page composition: sets HeaderText when the heading is printed and FooterText when the
// footing is; a text that is not printed keeps what it held.
void ComposePageTexts(TMemoPrint& print, const TPageTextSource& header,
                      const TPageTextSource& footer, int pageNumber, int totalPages);

// The five alignment choices, in the order of their indexes 0 to 4; -1 is no choice.
extern const QStringList kAlignmentChoices;

struct TAlignmentPair {
  TAlignment Even;
  TAlignment Odd;
  friend bool operator==(const TAlignmentPair&, const TAlignmentPair&) = default;
};

// The even-page and odd-page alignments of a choice; none for a value outside 0 to 4.
std::optional<TAlignmentPair> AlignmentsOfChoice(int choice);

// Maps the header choice onto the component's heading alignments, then the footer choice onto
// its footing alignments; a choice outside 0 to 4 leaves its pair as it was.
void MapAlignmentChoices(TMemoPrint& print, int headerChoice, int footerChoice);
