#pragma once
// An image control: shows one picture at the picture's own size, with a double-click event.
#include <QLabel>
#include <QPixmap>

class TImage : public QLabel {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent = nullptr);
  // Shows the picture and sizes the control to it.
  void SetPicture(const QPixmap& picture);

 signals:
  void doubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
