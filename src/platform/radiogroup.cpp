#include "radiogroup.h"

#include <QVBoxLayout>
#include <algorithm>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  // Tight, as the platform's radio group: the items share its height evenly.
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->setContentsMargins(8, 0, 8, 0);
  for (const QString& text : items) {
    auto* item = new QRadioButton(text, this);
    buttons_.addButton(item, int(items_.size()));
    items_.push_back(item);
    column->addWidget(item);
  }
}

void TRadioGroup::SetItemIndex(int index) {
  index = std::clamp(index, -1, Count() - 1);
  if (index >= 0) {
    items_[std::size_t(index)]->setChecked(true);
    return;
  }
  // An exclusive group never lets its last checked button go; it must let go for a moment.
  buttons_.setExclusive(false);
  for (QRadioButton* item : items_) item->setChecked(false);
  buttons_.setExclusive(true);
}
