// Makes the desktop icons from our own picture: PNG files in the sizes icon themes use, and an
// SVG of the same pixels for any other size. Run by the build.
//
//     make-icons PICTURE OUTPUT-FOLDER
//
// writes OUTPUT-FOLDER/hicolor/SIZExSIZE/apps/plaintex.png and .../scalable/apps/plaintex.svg.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Whole multiples keep the pixels square and sharp; other sizes are smoothed.
QImage scaled(const QImage& picture, int size) {
  const bool whole = size % picture.width() == 0;
  return picture.scaled(size, size, Qt::IgnoreAspectRatio,
                        whole ? Qt::FastTransformation : Qt::SmoothTransformation);
}

// One rectangle for each run of equal pixels in a row; transparent pixels stay empty.
QString svgOf(const QImage& picture) {
  QString svg;
  QTextStream out(&svg);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture.width() << "\" height=\""
      << picture.height() << "\" viewBox=\"0 0 " << picture.width() << ' ' << picture.height()
      << "\" shape-rendering=\"crispEdges\">\n";
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width();) {
      const QRgb colour = picture.pixel(x, y);
      int end = x + 1;
      while (end < picture.width() && picture.pixel(end, y) == colour) ++end;
      if (qAlpha(colour) != 0)
        out << "  <rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x << "\" height=\"1\" fill=\""
            << QColor(colour).name() << "\"/>\n";
      x = end;
    }
  }
  out << "</svg>\n";
  return svg;
}

bool write(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: make-icons PICTURE OUTPUT-FOLDER\n", stderr);
    return 2;
  }
  const QImage picture = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32);
  if (picture.isNull()) {
    std::fprintf(stderr, "make-icons: %s: not a picture\n", argv[1]);
    return 1;
  }
  const QDir out(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/hicolor"));
  for (const int size : kSizes) {
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    if (!out.mkpath(folder) || !scaled(picture, size).save(out.filePath(folder + QStringLiteral("/plaintex.png")))) {
      std::fprintf(stderr, "make-icons: cannot write the %dx%d icon\n", size, size);
      return 1;
    }
  }
  if (!out.mkpath(QStringLiteral("scalable/apps")) ||
      !write(out.filePath(QStringLiteral("scalable/apps/plaintex.svg")), svgOf(picture).toUtf8())) {
    std::fputs("make-icons: cannot write the scalable icon\n", stderr);
    return 1;
  }
  return 0;
}
