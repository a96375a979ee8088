#include "composition.h"

#include <array>

#include "memoprint.h"

namespace {

const QString kPageWord = QStringLiteral(" Page ");
const QString kOfWord = QStringLiteral(" of ");

constexpr std::array<TAlignmentPair, 5> kChoicePairs = {{
    {TAlignment::Left, TAlignment::Left},
    {TAlignment::Center, TAlignment::Center},
    {TAlignment::Right, TAlignment::Right},
    {TAlignment::Left, TAlignment::Right},
    {TAlignment::Right, TAlignment::Left},
}};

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

QString ComposePageText(const QString& caption, int pageNumber, int totalPages, bool pageNumbers,
                        bool totalPagesBox) {
  QString text = caption;
  if (pageNumbers) text += kPageWord + QString::number(pageNumber);
  if (totalPagesBox) text += kOfWord + QString::number(totalPages);
  return text;
}

void ComposePageTexts(TMemoPrint& print, const TPageTextSource& header,
                      const TPageTextSource& footer, int pageNumber, int totalPages) {
  if (print.PrintHeader)
    print.HeaderText = ComposePageText(header.Caption, pageNumber, totalPages,
                                       header.PageNumbers, header.TotalPages);
  if (print.PrintFooter)
    print.FooterText = ComposePageText(footer.Caption, pageNumber, totalPages,
                                       footer.PageNumbers, footer.TotalPages);
}

std::optional<TAlignmentPair> AlignmentsOfChoice(int choice) {
  if (choice < 0 || choice >= int(kChoicePairs.size())) return std::nullopt;
  return kChoicePairs[std::size_t(choice)];
}

void MapAlignmentChoices(TMemoPrint& print, int headerChoice, int footerChoice) {
  mapChoice(headerChoice, print.EvenHeaderAlignment, print.OddHeaderAlignment);
  mapChoice(footerChoice, print.EvenFooterAlignment, print.OddFooterAlignment);
}
