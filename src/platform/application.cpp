#include "application.h"

#include <QMessageBox>

#include "cursor.h"
#include "help.h"
#include "modal.h"
#include "qt_plugins.h"

TApplication* Application = nullptr;

// The plug-ins are confined before Qt makes its application object, which loads them.
TApplication::TApplication(int& argc, char** argv) : app_((confineQtPlugins(), argc), argv) { Application = this; }

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
}

QString TApplication::Title() const { return QApplication::applicationName(); }

// The application name rather than Qt's display name: the display name would be appended to
// every window title.
void TApplication::SetTitle(const QString& title) { QApplication::setApplicationName(title); }

int TApplication::Run() { return app_.exec(); }

QString exceptionBoxText(const QString& message) {
  // Compares character codes: "Disk full" gains a stop, and so does a final "?" (0x3F), while "!"
  // (0x21) and "." (0x2E) do not; an empty message stays empty.
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

void TApplication::ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, Title(), exceptionBoxText(message), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  modal::exec(box);
}

void TApplication::ShowException(const std::exception& e) {
  ShowException(QString::fromUtf8(e.what()));
}

void TApplication::HelpContents() { ShowHelpContents(helpFile_); }

void runGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (Application) Application->ShowException(e);
  } catch (...) {
    if (Application) Application->ShowException(QStringLiteral("Unknown exception"));
  }
}
