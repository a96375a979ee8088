#pragma once
// The heading and footing texts of a printed page, and the alignment choices of the defaults
// dialog turned into the even-page and odd-page alignments of the printing component.
#include <QString>
#include <QStringList>
#include <optional>

#include "alignment.h"
#include "quill_document.h"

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
// box acts on its own. A caption that carries its own page number ("Page: nnn") is not followed
// by a second one: it takes the total alone ("Page: 2 of 5"). A placeholder caption leaves the
// page part alone, without its leading blank ("Page 2 of 5").
QString ComposePageText(const TPageTextSource& source, int pageNumber, int totalPages);

// The document's header and footer as the window shows their captions, for everything drawn from
// the document itself (the laid-out pages, their preview, the exports): a caption as the document
// has it keeps the document's own text and styles; one the user changed takes their place, where
// the document puts its header (centred where Quill printed none); an empty caption, or the
// reader's placeholder of a missing one ("No header"), leaves the page without one.
void UseShownCaptions(QuillDocument& document, const TPageTextSource& heading, const TPageTextSource& footing);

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
