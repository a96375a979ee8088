/*
 * Composes header and footer text for two ways of printing, and turns a dialog index into
 * alignments through one table. For the memo print, ComposePageText builds a finished string for
 * each page, with the numbers already in it. For the laid-out pages, UseShownCaptions edits the
 * document itself, once, and stores a changed caption as it stands. Both take their input from the
 * same TPageTextSource, so a placeholder caption is printed by neither.
 */
#include "composition.h"

#include <array>

#include "formatted_output.h"
#include "memoprint.h"

namespace {

const QString kPageWord = QStringLiteral(" Page ");
const QString kOfWord = QStringLiteral(" of ");

// Even pages come first in each pair. The rows must keep the order of kAlignmentChoices, since the
// index into one is used on the other: index 3 gives left on even pages and right on odd ones.
constexpr std::array<TAlignmentPair, 5> kChoicePairs = {{
    {TAlignment::Left, TAlignment::Left},
    {TAlignment::Center, TAlignment::Center},
    {TAlignment::Right, TAlignment::Right},
    {TAlignment::Left, TAlignment::Right},
    {TAlignment::Right, TAlignment::Left},
}};

void useShownCaption(PageText& text, const std::string& own, const TPageTextSource& shown) {
  if (shown.Placeholder || shown.Caption.isEmpty()) {
    text.Runs.clear();
    return;
  }
  const std::string caption = shown.Caption.toStdString();
  // Both sides are UTF-8, so an untouched caption compares equal and returns before its styled
  // runs are replaced by one plain run.
  if (caption == own) return;
  text.Runs = {TextRun{caption, 0}};
  if (text.Align == PageTextAlignment::None) text.Align = PageTextAlignment::Centre;
}

void mapChoice(int choice, TAlignment& even, TAlignment& odd) {
  if (const auto pair = AlignmentsOfChoice(choice)) {
    even = pair->Even;
    odd = pair->Odd;
  }
}

}  // namespace

const QStringList kAlignmentChoices = {
    QStringLiteral("Left - all pages"),
    QStringLiteral("Centre - all pages"),
    QStringLiteral("Right - all pages"),
    QStringLiteral("Left - even pages and right - odd pages"),
    QStringLiteral("Right - even pages and left - odd pages"),
};

QString ComposePageText(const TPageTextSource& source, int pageNumber, int totalPages) {
  const QString number = QString::number(pageNumber);
  QString text;
  bool ownNumber = false;
  if (!source.Placeholder) {
    // The pieces are views into these bytes, so the array has to live until the loop has decoded
    // the last one.
    const QByteArray caption = source.Caption.toUtf8();
    const std::vector<std::string_view> pieces =
        splitAtPageNumbers(std::string_view(caption.constData(), std::size_t(caption.size())));
    // "Page: nnn" splits into "Page: " and an empty piece. The number goes between neighbours,
    // giving "Page: 2".
    ownNumber = pieces.size() > 1;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) text += number;
      text += QString::fromUtf8(pieces[i].data(), qsizetype(pieces[i].size()));
    }
  }
  if (source.PageNumbers && !ownNumber) text += kPageWord + number;
  if (source.TotalPages) text += kOfWord + QString::number(totalPages);
  // With the caption left out, " of 5" would otherwise begin with the blank meant to separate it.
  if (source.Placeholder && text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
  return text;
}

void UseShownCaptions(QuillDocument& document, const TPageTextSource& heading, const TPageTextSource& footing) {
  useShownCaption(document.Header, document.HeaderCaption, heading);
  useShownCaption(document.Footer, document.FooterCaption, footing);
}

void ComposePageTexts(TMemoPrint& print, const TPageTextSource& header,
                      const TPageTextSource& footer, int pageNumber, int totalPages) {
  if (print.PrintHeader) print.HeaderText = ComposePageText(header, pageNumber, totalPages);
  if (print.PrintFooter) print.FooterText = ComposePageText(footer, pageNumber, totalPages);
}

std::optional<TAlignmentPair> AlignmentsOfChoice(int choice) {
  // Tested before the cast, which would turn -1 into a huge index.
  if (choice < 0 || choice >= int(kChoicePairs.size())) return std::nullopt;
  return kChoicePairs[std::size_t(choice)];
}

void MapAlignmentChoices(TMemoPrint& print, int headerChoice, int footerChoice) {
  mapChoice(headerChoice, print.EvenHeaderAlignment, print.OddHeaderAlignment);
  mapChoice(footerChoice, print.EvenFooterAlignment, print.OddFooterAlignment);
}
