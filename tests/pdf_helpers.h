#pragma once
// Reading back a PDF that the printer wrote, with poppler-utils: pdfinfo for the page count and
// the title, pdftotext -bbox for where each word stands, gathered into the rows of each page.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cmath>
#include <map>
#include <ostream>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace testing_pdf {

// A printed line: the words of one baseline, left to right, joined by single blanks; the
// coordinates are in points from the page's top-left corner.
struct Row {
  double xMin, yMin, xMax;
  QString text;
};

// pdftotext writes the words as XHTML text.
inline QString unescaped(QString text) {
  return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
      .replace(QLatin1String("&gt;"), QLatin1String(">"))
      .replace(QLatin1String("&quot;"), QLatin1String("\""))
      .replace(QLatin1String("&apos;"), QLatin1String("'"))
      .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

inline QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    ADD_FAILURE() << qPrintable(program) << " failed: " << process.readAllStandardError().data();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString pdfInfo(const QString& file, const QString& field) {
  const QString info = run(QStringLiteral("pdfinfo"), {file});
  const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(field),
                                QRegularExpression::MultilineOption);
  return line.match(info).captured(1).trimmed();
}

// Rows of each page, top to bottom.
inline std::vector<std::vector<Row>> pdfRows(const QString& file) {
  const QString html = run(QStringLiteral("pdftotext"), {"-bbox", file, "-"});
  const QRegularExpression tag(QStringLiteral(
      "<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">"
      "([^<]*)</word>"));
  std::vector<std::map<long, Row>> byLine;
  for (const auto& m : tag.globalMatch(html)) {
    if (m.captured(0).startsWith(QLatin1String("<page"))) {
      byLine.emplace_back();
      continue;
    }
    const Row word{m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                   unescaped(m.captured(5))};
    auto [it, added] = byLine.back().try_emplace(std::lround(word.yMin * 10), word);
    if (!added) {
      it->second.text += QLatin1Char(' ') + word.text;
      it->second.xMax = word.xMax;
    }
  }
  std::vector<std::vector<Row>> pages;
  for (const auto& page : byLine) {
    pages.emplace_back();
    for (const auto& [y, row] : page) pages.back().push_back(row);
  }
  return pages;
}

// The text as read back from a PDF compares with the text drawn: no blanks (a tab prints as
// space), ligatures ("fi" drawn as one glyph) taken apart.
inline QString comparable(const QString& text) {
  QString plain = text.normalized(QString::NormalizationForm_KC);
  plain.remove(QRegularExpression(QStringLiteral("\\s")));
  return plain;
}

}  // namespace testing_pdf
