#include "offscreen_application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "qt_plugins.h"

namespace {

// Qt's notes on its own set-up are no business of a converter that says nothing when all went
// well. A fatal one still ends the program, as Qt would.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::abort();
  }
}

}  // namespace

void ensureOffscreenApplication() {
  if (QCoreApplication::instance()) return;
  confineQtPlugins();
  // A converter opens no window: whatever platform the environment names, it has no display;
  // nor has it any use for a desktop's theme (which would load the desktop's libraries).
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  qInstallMessageHandler(quietMessages);
  static int argc = 1;
  static char name[] = "plaintex-convert";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}
