#include "page_painting.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QScreen>
#include <QString>
#include <array>
#include <cmath>


namespace {

// Sub- and superscripts are set smaller and off the line, as word processors do.
constexpr double kScriptSize = 0.7;
constexpr double kSuperscriptRise = 0.33, kSubscriptDrop = 0.15;
// Qt measures at the screen's resolution in whole pixels; measuring at a large size keeps
// the rounding out of the widths.
constexpr double kMeasureScale = 16;
// A run drawn whole may end this far (points) from where the layout measured it, on the longest
// line a page holds.
constexpr double kDrift = 0.25, kLongestLine = 132;

class FaceMeasure : public TextMeasure {
 public:
  explicit FaceMeasure(const PageFonts& fonts) : fonts_(fonts) {}
  double width(std::string_view text, unsigned char style) const override {
    QFont font = fonts_.font(style);
    const double size = font.pointSizeF();
    font.setPointSizeF(size * kMeasureScale);
    const QFontMetricsF metrics(font);
    const double pixels = metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Pixels at the screen's resolution back to points at the real size.
    return pixels * 72.0 / QGuiApplication::primaryScreen()->logicalDotsPerInchX() / kMeasureScale;
  }
  double cellWidth() const override { return 0; }

 private:
  const PageFonts& fonts_;
};

// Each word of a run at the place the layout measured for it: a device rounds the face's size
// to its own pixels, which would carry a long run's later words off their columns.
void paintWords(QPainter& painter, const PlacedRun& run, double y, const TextMeasure& measure, double dotsX,
                double dotsY) {
  const std::string_view text = run.text;
  for (std::size_t start = 0; start < text.size();) {
    if (text[start] == ' ') {
      ++start;
      continue;
    }
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const double x = run.x + (start == 0 ? 0 : measure.width(text.substr(0, start), run.style));
    const std::string_view word = text.substr(start, end - start);
    painter.drawText(QPointF(x * dotsX, y * dotsY), QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())));
    start = end;
  }
}

// A fixed-pitch face's sub- or superscript as Quill's printer set it: each character a column
// wide, its smaller glyph centred in it, so that the columns after it hold.
void paintColumns(QPainter& painter, const PlacedRun& run, double y, double cell, double dotsX, double dotsY) {
  const QFontMetricsF metrics(painter.font(), painter.device());
  const QString text = QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size()));
  double x = run.x;
  for (qsizetype i = 0; i < text.size(); x += cell) {
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, length);
    i += length;
    if (character == QLatin1String(" ")) continue;
    const double advance = metrics.horizontalAdvance(character) / dotsX;
    painter.drawText(QPointF((x + (cell - advance) / 2) * dotsX, y * dotsY), character);
  }
}

}  // namespace

PageFonts::PageFonts(const PageFrame& frame, const Face& face) {
  base_.setFamilies({QString::fromStdString(face.family), QString::fromLatin1(kFallbackFace),
                     QStringLiteral("monospace")});
  base_.setStyleHint(QFont::Monospace);
  base_.setPointSizeF(frame.fontSize());
  base_.setKerning(false);
  for (unsigned style = 0; style < fonts_.size(); ++style) {
    QFont& font = fonts_[style];
    font = base_;
    font.setBold(style & kBold);
    font.setItalic(style & kItalic);
    if (style & (kSubscript | kSuperscript)) font.setPointSizeF(base_.pointSizeF() * kScriptSize);
  }
  fixedPitch_ = QFontInfo(base_).fixedPitch();
  if (fixedPitch_)
    measure_ = std::make_unique<FixedPitchMeasure>(frame.pitch());
  else
    measure_ = std::make_unique<FaceMeasure>(*this);
}

PageFonts::~PageFonts() = default;

const QFont& PageFonts::font(unsigned char style) const { return fonts_[style & 31]; }

void paintPage(QPainter& painter, const LaidOutPage& page, const PageFrame& frame, const PageFonts& fonts) {
  QPaintDevice* device = painter.device();
  const double dotsX = device->logicalDpiX() / 72.0, dotsY = device->logicalDpiY() / 72.0;
  const QFontMetricsF plain(fonts.font(0), device);
  // The baseline lies where the face's ascent and descent are centred in the line.
  const double ascent = plain.ascent() / dotsY, descent = plain.descent() / dotsY;
  const double size = fonts.font(0).pointSizeF();
  // A run is drawn whole where the device sets the face's characters a column wide (a size in
  // whole pixels of it); elsewhere each word at its own place.
  std::array<int, 32> whole{};  // 0 not yet known, 1 whole, -1 by words
  const auto drawnWhole = [&](unsigned char style) {
    if (whole[style] == 0) {
      const double cell = fonts.measure().cellWidth();
      const double advance = QFontMetricsF(fonts.font(style), device).horizontalAdvance(QLatin1Char('M')) / dotsX;
      whole[style] = cell > 0 && std::abs(advance - cell) * kLongestLine < kDrift ? 1 : -1;
    }
    return whole[style] > 0;
  };
  painter.save();
  painter.setPen(Qt::black);
  int current = -1;
  for (const PlacedLine& line : page.lines) {
    const double baseline = frame.rowY(line.row) + (frame.lineHeight() + ascent - descent) / 2;
    for (const PlacedRun& run : line.runs) {
      const QFont& font = fonts.font(run.style);
      double y = baseline;
      if (run.style & kSuperscript) y -= size * kSuperscriptRise;
      else if (run.style & kSubscript) y += size * kSubscriptDrop;
      if (run.style != current) painter.setFont(font);
      current = run.style;
      const double cell = fonts.measure().cellWidth();
      if ((run.style & (kSubscript | kSuperscript)) && cell > 0)
        paintColumns(painter, run, y, cell, dotsX, dotsY);
      else if (drawnWhole(run.style))
        painter.drawText(QPointF(run.x * dotsX, y * dotsY),
                         QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size())));
      else
        paintWords(painter, run, y, fonts.measure(), dotsX, dotsY);
      if (run.style & kUnderline) {
        // Drawn by hand: a padded blank is wider than the character Qt would underline.
        const QFontMetricsF metrics(font, device);
        const double under = y * dotsY + metrics.underlinePos();
        painter.save();
        painter.setPen(QPen(Qt::black, std::max(metrics.lineWidth(), 1.0)));
        painter.drawLine(QPointF(run.x * dotsX, under), QPointF((run.x + run.width) * dotsX, under));
        painter.restore();
      }
    }
  }
  painter.restore();
}

void paintDocument(QPagedPaintDevice& device, QPainter& painter, const QuillDocument& document, const PageFrame& frame,
                   const PageFonts& fonts) {
  PageLayouter pages(document, frame, fonts.measure());
  bool first = true;
  for (LaidOutPage page; pages.nextPage(page); first = false) {
    if (!first) device.newPage();
    paintPage(painter, page, frame, fonts);
  }
}
