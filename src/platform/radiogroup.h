#pragma once
// A framed group of radio buttons in one column, with the platform's selected index: 0 for the
// first item, -1 for none. Setting an index below -1 selects nothing; one past the last item
// selects the last.
#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <vector>

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

  int ItemIndex() const { return buttons_.checkedId(); }
  void SetItemIndex(int index);
  int Count() const { return int(items_.size()); }
  QRadioButton* Item(int index) const { return items_.at(std::size_t(index)); }

 private:
  QButtonGroup buttons_;
  std::vector<QRadioButton*> items_;
};
