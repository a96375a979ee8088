#pragma once
// TFrmMedium, the chooser of the Quill documents on a QL medium: a small modal dialog that lists
// them (name, length, date) and lets the user take one or several.
#include <QDialog>
#include <QString>
#include <QTreeWidget>
#include <cstddef>
#include <vector>

#include "ql_medium.h"

class TFrmMedium : public QDialog {
  Q_OBJECT
 public:
  // Lists the Quill documents of `medium`, the first selected; `caption` names
  // the medium in the title bar.
  TFrmMedium(const QString& caption, const QlMedium& medium);
  // One row a document, in the medium's directory order; the column texts are what the user reads.
  QTreeWidget* LvFiles;
  // The indices in the medium's listing of the rows selected now, in listing order.
  std::vector<std::size_t> Chosen() const;
};

// The listing indices of the Quill documents a medium offers: deleted files and directories are
// never among them.
std::vector<std::size_t> MediumDocuments(const QlMedium& medium);

// Runs the chooser; the documents taken, none after Cancel.
std::vector<std::size_t> ChooseMediumDocuments(const QString& caption, const QlMedium& medium);
