#pragma once
// Document text is 8-bit Windows-1252; file names are the platform's own (UTF-8 in the core).
#include <QString>
#include <string>
#include <string_view>

QString fromAnsi(std::string_view bytes);
// A character that Windows-1252 cannot hold becomes "?".
std::string toAnsi(const QString& text);

// File names between the windows (QString) and the core (UTF-8 bytes).
inline std::string toFileName(const QString& name) { return name.toUtf8().toStdString(); }
inline QString fromFileName(std::string_view name) {
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}
