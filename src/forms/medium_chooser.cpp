#include "medium_chooser.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls.h"
#include "modal.h"

namespace {

constexpr int kIndexRole = Qt::UserRole;

// In UTC, as the converter lists it; a QL date of 0 is a file the QL never dated: nothing is
// shown rather than 1961.
QString dateText(const MediumFile& file) {
  if (file.QlDate == 0) return QString();
  return QDateTime::fromSecsSinceEpoch(file.UpdateTime, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

}  // namespace

std::vector<std::size_t> MediumDocuments(const QlMedium& medium) {
  std::vector<std::size_t> documents;
  const std::vector<MediumFile>& files = medium.files();
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].Quill && !files[i].Deleted && !files[i].isDirectory()) documents.push_back(i);
  return documents;
}

TFrmMedium::TFrmMedium(const QString& caption, const QlMedium& medium) {
  ApplyFormLook(*this);
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  LvFiles = new QTreeWidget(this);
  LvFiles->setColumnCount(3);
  LvFiles->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Length"), QStringLiteral("Date")});
  LvFiles->setRootIsDecorated(false);
  LvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LvFiles->setAllColumnsShowFocus(true);
  const QLocale locale(QLocale::English);
  for (const std::size_t index : MediumDocuments(medium)) {
    const MediumFile& file = medium.files()[index];
    auto* item = new QTreeWidgetItem(LvFiles, {QString::fromUtf8(file.DisplayName.c_str()),
                                               locale.toString(qulonglong(file.Length)), dateText(file)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(0, kIndexRole, qulonglong(index));
  }
  if (QTreeWidgetItem* first = LvFiles->topLevelItem(0)) {
    LvFiles->setCurrentItem(first);
    first->setSelected(true);
  }
  for (int column = 0; column < 3; ++column) LvFiles->resizeColumnToContents(column);
  // A double-click takes the row, as Enter does.
  connect(LvFiles, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // OK takes something: with no row selected there is nothing to open.
  auto* ok = buttons->button(QDialogButtonBox::Ok);
  connect(LvFiles, &QTreeWidget::itemSelectionChanged, ok,
          [this, ok] { ok->setEnabled(!LvFiles->selectedItems().isEmpty()); });
  layout->addWidget(LvFiles, 1);
  layout->addWidget(buttons);
  resize(420, 300);
}

std::vector<std::size_t> TFrmMedium::Chosen() const {
  std::vector<std::size_t> chosen;
  for (int row = 0; row < LvFiles->topLevelItemCount(); ++row)
    if (QTreeWidgetItem* item = LvFiles->topLevelItem(row); item->isSelected())
      chosen.push_back(std::size_t(item->data(0, kIndexRole).toULongLong()));
  return chosen;
}

std::vector<std::size_t> ChooseMediumDocuments(const QString& caption, const QlMedium& medium) {
  TFrmMedium dialog(caption, medium);
  if (modal::exec(dialog) != QDialog::Accepted) return {};
  return dialog.Chosen();
}
