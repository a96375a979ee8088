#pragma once
// Menu captions that both the main window's and the document window's menus carry.
#include <QString>

#include "output_format.h"

// The product name: the application title and the main window's caption.
inline const QString kProductName = QStringLiteral("Plaintex 2");

inline const QString kFileMenu = QStringLiteral("&File");
inline const QString kOpenItem = QStringLiteral("&Open ...");
inline const QString kExitItem = QStringLiteral("E&xit");
inline const QString kFontItem = QStringLiteral("&Font ...");
inline const QString kBackgroundItem = QStringLiteral("&Background ...");
inline const QString kWindowFont = QStringLiteral("MS Sans Serif");

// The file dialogs' choice of every file, beside the files of their own kind.
inline const QString kAllFilesFilter = QStringLiteral("All files (*)");
// Save as and the plain-text export write text files: they come first, every file second.
inline const QString kTextFilter = QString::fromUtf8(textFormat().filter);
