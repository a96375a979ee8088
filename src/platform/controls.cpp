/*
 * Adapts Qt widgets to the look, minimum sizes and click behaviour of the program's forms.
 */
#include "controls.h"

#include "application.h"
#include "font.h"
#include "qtfont.h"

void ApplyFormLook(QWidget& form) {
  QPalette p = form.palette();
  p.setColor(QPalette::Window, toQColor(clBtnFace));
  form.setPalette(p);
  form.setAutoFillBackground(true);
  form.setFont(toQFont(TFont{}));
}

void SetDesignSize(QWidget& control, QSize design) {
  // A 100x20 design with a 120x16 hint gives a minimum of 120x20. The hint is read once, so set
  // caption and font first.
  control.setMinimumSize(design.expandedTo(control.sizeHint()));
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TLabel::SetCaption(const QString& caption) {
  setText(caption);
  adjustSize();
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  emit doubleClicked();
}

TCheckBox::TCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
  connect(this, &QCheckBox::toggled, this, guarded([this](bool) {
            // Looked up at each toggle, so a handler may be assigned or replaced after
            // construction.
            if (OnClick) OnClick();
          }));
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);
}

