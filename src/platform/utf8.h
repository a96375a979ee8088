#pragma once
// Text between the windows (QString) and the core, which holds UTF-8: the document's lines and
// captions, decoded from the QL character set as they were read, and file names.
#include <QString>
#include <string>
#include <string_view>

inline QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
inline std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// File names are the platform's own, UTF-8 in the core; the same conversion under its own name
// where a name, not a text, is meant.
inline std::string toFileName(const QString& name) { return toUtf8(name); }
inline QString fromFileName(std::string_view name) { return fromUtf8(name); }
