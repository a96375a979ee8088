#include "qt_plugins.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>

// Q_INIT_RESOURCE declares the registering function, so it must stand outside any namespace.
static void registerOwnQtConf() { Q_INIT_RESOURCE(qt_plugins); }

namespace {

// The folder of the program's own file, as Qt sees it once the application object is made.
QString programFolder() {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return self.isEmpty() ? QString() : QFileInfo(self).path();
}

}  // namespace

void confineQtPlugins() {
  // Qt takes the qt.conf compiled into the program before any file beside it, and then reads no
  // other; ours sets no folder, so that Qt keeps those it was installed with. It must be there
  // before Qt first asks for a folder (below).
  registerOwnQtConf();
  // Read by the application object, which searches it before any other folder.
  qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
  // The application object makes Qt's list of folders again, from QT_PLUGIN_PATH, the installed
  // folder and the program's folder, and then takes away from it what was taken away from the
  // list before it: so the list Qt makes now holds the program's folder and those of
  // QT_PLUGIN_PATH, and the list set leaves them out.
  const bool hadPaths = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
  const QByteArray paths = qgetenv("QT_PLUGIN_PATH");
  QByteArray listed = QFile::encodeName(programFolder());
  if (!paths.isEmpty()) listed += QFile::encodeName(QString(QDir::listSeparator())) + paths;
  qputenv("QT_PLUGIN_PATH", listed);
  const QString installed = QLibraryInfo::path(QLibraryInfo::PluginsPath);
  QCoreApplication::setLibraryPaths(QDir(installed).exists() ? QStringList{installed} : QStringList{});
  if (hadPaths)
    qputenv("QT_PLUGIN_PATH", paths);
  else
    qunsetenv("QT_PLUGIN_PATH");
}
