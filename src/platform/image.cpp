/*
 * Layouts cannot stretch the label past its picture, and a double-click reaches QLabel before the
 * signal goes out.
 */
#include "image.h"

TImage::TImage(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TImage::SetPicture(const QPixmap& picture) {
  setPixmap(picture);
  resize(picture.size());
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  emit doubleClicked();
}
