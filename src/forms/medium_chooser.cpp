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

// A zip's folders are parts of its names: a file in one is shown after them.
QString listedName(const QlMedium& medium, std::size_t index) {
  const std::vector<MediumFile>& files = medium.files();
  QString name = QString::fromUtf8(files[index].DisplayName.c_str());
  if (medium.kind() != MediumKind::Zip) return name;
  // No deeper than the listing is long, whatever the parents say.
  std::size_t steps = 0;
  for (int parent = files[index].Parent; parent >= 0 && std::size_t(parent) < files.size() && steps++ < files.size();
       parent = files[std::size_t(parent)].Parent)
    name = QString::fromUtf8(files[std::size_t(parent)].DisplayName.c_str()) + QLatin1Char('/') + name;
  return name;
}

// A zip's deepest media are this many levels in: the zip, a zip in it, a floppy in that.
constexpr int kDeepestMedium = 3;

void addDocuments(const std::shared_ptr<const QlMedium>& medium, const MediumOptions& options, const QString& prefix,
                  std::vector<OfferedDocument>& documents) {
  const std::vector<MediumFile>& files = medium->files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const MediumFile& file = files[i];
    if (file.Deleted || file.isDirectory()) continue;
    if (file.Quill) {
      documents.push_back({medium, i, prefix + listedName(*medium, i)});
      continue;
    }
    // What a zip holds of the QL's is often media: their documents are offered with its own.
    if (medium->kind() != MediumKind::Zip || file.Medium == MediumKind::Unknown || options.Depth + 1 >= kDeepestMedium)
      continue;
    MediumReadResult bytes = medium->read(i);
    if (!bytes.read()) continue;
    MediumOptions inner = options;
    ++inner.Depth;
    MediumOpenResult opened = openMedium(std::move(bytes.Bytes), inner);
    if (!opened.Medium) continue;
    addDocuments(std::shared_ptr<const QlMedium>(std::move(opened.Medium)), inner,
                 prefix + listedName(*medium, i) + QLatin1Char('/'), documents);
  }
}

}  // namespace

std::vector<OfferedDocument> MediumDocuments(const std::shared_ptr<const QlMedium>& medium, const MediumOptions& options) {
  std::vector<OfferedDocument> documents;
  addDocuments(medium, options, QString(), documents);
  return documents;
}

TFrmMedium::TFrmMedium(const QString& caption, const std::vector<OfferedDocument>& documents) {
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
  for (std::size_t index = 0; index < documents.size(); ++index) {
    const OfferedDocument& document = documents[index];
    const MediumFile& file = document.Medium->files()[document.Index];
    auto* item = new QTreeWidgetItem(LvFiles, {document.Name, locale.toString(qulonglong(file.Length)), dateText(file)});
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

std::vector<OfferedDocument> ChooseMediumDocuments(const QString& caption, const std::vector<OfferedDocument>& documents) {
  TFrmMedium dialog(caption, documents);
  if (modal::exec(dialog) != QDialog::Accepted) return {};
  std::vector<OfferedDocument> chosen;
  for (const std::size_t index : dialog.Chosen()) chosen.push_back(documents[index]);
  return chosen;
}
