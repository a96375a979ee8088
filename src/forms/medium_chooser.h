#pragma once
// TFrmMedium, the chooser of the Quill documents on a QL medium: a small modal dialog that lists
// them (name, length, date) and lets the user take one or several.
#include <QDialog>
#include <QString>
#include <QTreeWidget>
#include <cstddef>
#include <memory>
#include <vector>

#include "ql_medium.h"

// A Quill document a medium offers: on the medium itself, or on a medium kept in a zip archive
// (a zip of floppy images).
struct OfferedDocument {
  std::shared_ptr<const QlMedium> Medium;  // the medium it is on
  std::size_t Index = 0;                   // in that medium's listing
  // As the list shows it: its name, after the zip's folders and the medium it is on
  // ("docs/memo_doc", "disk.img/letter_doc").
  QString Name;
};

class TFrmMedium : public QDialog {
  Q_OBJECT
 public:
  // Lists `documents`, the first selected; `caption` names the medium in the title bar.
  TFrmMedium(const QString& caption, const std::vector<OfferedDocument>& documents);
  // One row a document, in the medium's directory order; the column texts are what the user reads.
  QTreeWidget* LvFiles;
  // The indices in the list of the rows selected now, in listing order.
  std::vector<std::size_t> Chosen() const;
};

// The Quill documents a medium offers, and in a zip those of the media it holds, as deep as
// `options` allows: deleted files and directories are never among them.
std::vector<OfferedDocument> MediumDocuments(const std::shared_ptr<const QlMedium>& medium, const MediumOptions& options);

// Runs the chooser; the documents taken, none after Cancel.
std::vector<OfferedDocument> ChooseMediumDocuments(const QString& caption, const std::vector<OfferedDocument>& documents);
