#pragma once
// Reading back a PDF that the printer wrote, with poppler-utils: pdfinfo for the page count and
// the title, pdftotext -bbox for where each word stands, gathered into the rows of each page.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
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

// The words of each page as pdftotext -bbox finds them, in its reading order.
inline std::vector<std::vector<Row>> pdfWords(const QString& file) {
  const QString html = run(QStringLiteral("pdftotext"), {"-bbox", file, "-"});
  const QRegularExpression tag(QStringLiteral(
      "<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">"
      "([^<]*)</word>"));
  std::vector<std::vector<Row>> pages;
  for (const auto& m : tag.globalMatch(html)) {
    if (m.captured(0).startsWith(QLatin1String("<page"))) {
      pages.emplace_back();
      continue;
    }
    pages.back().push_back(Row{m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                               unescaped(m.captured(5))});
  }
  return pages;
}

// A page's words (pdfWords) in rows by their top, each row left to right.
inline std::map<long, std::vector<Row>> rowsByTop(const std::vector<Row>& words) {
  std::map<long, std::vector<Row>> byTop;
  for (const Row& word : words) byTop[std::lround(word.yMin * 10)].push_back(word);
  for (auto& [top, row] : byTop)
    std::sort(row.begin(), row.end(), [](const Row& a, const Row& b) { return a.xMin < b.xMin; });
  return byTop;
}

// Rows of each page, top to bottom. The words of a row are put in order by their left edge:
// pdftotext lists them in reading order, which takes tab-separated columns one after another.
inline std::vector<std::vector<Row>> pdfRows(const QString& file) {
  const QString html = run(QStringLiteral("pdftotext"), {"-bbox", file, "-"});
  const QRegularExpression tag(QStringLiteral(
      "<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">"
      "([^<]*)</word>"));
  std::vector<std::map<long, std::vector<Row>>> byLine;
  for (const auto& m : tag.globalMatch(html)) {
    if (m.captured(0).startsWith(QLatin1String("<page"))) {
      byLine.emplace_back();
      continue;
    }
    const Row word{m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                   unescaped(m.captured(5))};
    byLine.back()[std::lround(word.yMin * 10)].push_back(word);
  }
  std::vector<std::vector<Row>> pages;
  for (auto& page : byLine) {
    pages.emplace_back();
    for (auto& [y, words] : page) {
      std::stable_sort(words.begin(), words.end(),
                       [](const Row& a, const Row& b) { return a.xMin < b.xMin; });
      Row row = words.front();
      for (std::size_t i = 1; i < words.size(); ++i) {
        row.text += QLatin1Char(' ') + words[i].text;
        row.xMax = words[i].xMax;
      }
      pages.back().push_back(row);
    }
  }
  return pages;
}

// A text read back from a PDF with its ligatures ("fi" drawn as one glyph) taken apart.
inline QString withoutLigatures(const QString& text) {
  return text.normalized(QString::NormalizationForm_KC);
}

// The text as read back from a PDF compares with the text drawn: no blanks (a tab prints as
// space), no ligatures.
inline QString comparable(const QString& text) {
  QString plain = withoutLigatures(text);
  plain.remove(QRegularExpression(QStringLiteral("\\s")));
  return plain;
}

// The pixels of a page, rendered by pdftoppm, that are clearly red and clearly black.
struct Ink {
  int red = 0;
  int black = 0;
};

inline Ink inkOnPage(const QString& file, int page) {
  const QString image = file + QStringLiteral("-page");
  run(QStringLiteral("pdftoppm"), {"-r", "100", "-singlefile", "-f", QString::number(page), "-l",
                                   QString::number(page), file, image});
  const QImage rendered(image + QStringLiteral(".ppm"));
  Ink ink;
  for (int y = 0; y < rendered.height(); ++y)
    for (int x = 0; x < rendered.width(); ++x) {
      const QColor c = rendered.pixelColor(x, y);
      if (c.red() > 160 && c.green() < 90 && c.blue() < 90) ++ink.red;
      if (c.red() < 90 && c.green() < 90 && c.blue() < 90) ++ink.black;
    }
  return ink;
}

}  // namespace testing_pdf
