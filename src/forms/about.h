#pragma once
// TFrmAbout, the About box: the program's picture, its name and a credit line on a bevelled
// panel, and a small picture that starts to blink when it is double-clicked and stops when the
// box closes.
#include <QDialog>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "image.h"

// A panel with a raised outer and a lowered inner bevel and a one-line caption centred inside
// them, drawn as plain text in the panel's font and text colour.
class TBevelPanel : public QWidget {
 public:
  static constexpr int kBevelWidth = 2;

  explicit TBevelPanel(QWidget* parent);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

class TFrmAbout : public QDialog {
  Q_OBJECT
 public:
  // Builds the box hidden, its timer stopped.
  TFrmAbout();
  ~TFrmAbout() override;

  TImage* ImgQL;
  TBevelPanel* Panel1;
  TImage* Image3;
  TImage* Image4;
  QTimer* Timer1;

  void FormShow();
  void Image3DblClick();
  void Timer1Timer();
  void FormClose();

  // Shows the box modally until the user closes it; nothing comes back.
  void ShowModal();

  // Every way of closing the box ends here: its close box, Esc, and a script's answer.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
};

// The one About box of the run, made at start-up.
extern TFrmAbout* FrmAbout;
