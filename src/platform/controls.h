#pragma once
// Small controls with the platform behaviour the windows rely on and Qt lacks as it stands.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <functional>

// The look every form shares: the system's button-face colour behind its controls and the form
// font, "MS Sans Serif" 11 pixels high (8 points), or what the platform substitutes for it.
void ApplyFormLook(QWidget& form);

// Keeps a control at least at its design size, and at least as large as its text needs in its
// own font: a caption is never cut where the platform's font is wider than the design's.
void SetDesignSize(QWidget& control, QSize design);

// A label showing plain text only (a caption from a file must never render as markup), sized
// to its text, with a double-click event.
class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption);
 signals:
  void doubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A check box whose click event runs on every change of its state, the user's or the code's,
// and never when it is set to the state it already has.
class TCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  TCheckBox(const QString& caption, QWidget* parent);
  bool Checked() const { return isChecked(); }
  void SetChecked(bool checked) { setChecked(checked); }
  std::function<void()> OnClick;
};

// A panel whose hint also shows over the controls on it that have no hint of their own (Qt
// passes a tooltip request up to the parent when a control has none).
class TPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TPanel(QWidget* parent = nullptr);
  void SetHint(const QString& hint) { setToolTip(hint); }
};
