#include "offscreen_application.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "qt_plugins.h"

namespace {

// Qt's start holds two descriptors at once beside those already open (a plug-in folder and a
// plug-in in it; fontconfig's folder of configuration files and one of them): with one, its
// platform starts but fontconfig reads none of its configuration, with none the platform fails.
// Twice that leaves room for a deeper configuration.
constexpr std::size_t kSpareDescriptors = 4;

[[noreturn]] void cannotStart(const std::string& reason) {
  throw std::runtime_error("cannot start Qt to draw the PDF: " + reason);
}

// Whether kSpareDescriptors files could be opened at once.
void checkDescriptors() {
  std::vector<int> opened;
  int error = 0;
  while (opened.size() < kSpareDescriptors) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      break;
    }
    opened.push_back(fd);
  }
  for (const int fd : opened) ::close(fd);
  if (error == EMFILE || error == ENFILE) cannotStart(std::strerror(error));
}

// Whether the plug-in's description (read from its file: nothing of it runs) says it is the
// offscreen platform, as Qt's own search for the platform would take it.
bool isOffscreenPlatform(const QPluginLoader& plugin) {
  const QJsonObject description = plugin.metaData();
  if (!description.value(QLatin1String("IID"))
           .toString()
           .startsWith(QLatin1String("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
    return false;
  const QJsonArray keys = description.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray();
  for (const QJsonValue& key : keys)
    if (key.toString().compare(QLatin1String("offscreen"), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Loads the offscreen platform's plug-in from Qt's folder, as the application object will (it
// then finds it loaded), reading only the descriptions of the others.
void loadOffscreenPlugin() {
  const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QLatin1String("/platforms"));
  for (const QString& name : folder.entryList(QDir::Files)) {
    QPluginLoader plugin(folder.filePath(name));
    if (!isOffscreenPlatform(plugin)) continue;
    if (!plugin.load()) cannotStart(plugin.errorString().toStdString());
    return;
  }
  cannotStart("no offscreen platform plug-in in " + QDir::toNativeSeparators(folder.path()).toStdString());
}

// Whether Qt takes the runtime folder the environment names as it is: the user's own folder,
// open to nobody else. Any other it replaces with /tmp/runtime-USER.
bool runtimeFolderUsable() {
  const QByteArray named = qgetenv("XDG_RUNTIME_DIR");
  struct stat status;
  return !named.isEmpty() && ::stat(named.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

// A runtime folder of Qt's own while it starts, when the environment names none it can take.
class StartRuntimeFolder {
 public:
  StartRuntimeFolder() {
    if (runtimeFolderUsable()) return;
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "plaintex-runtime-XXXXXX").string();
    // Without one, Qt says to nobody that it could make none either.
    if (error || !::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    named_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    before_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray(folder_.c_str()));
  }
  ~StartRuntimeFolder() {
    if (folder_.empty()) return;
    if (named_)
      qputenv("XDG_RUNTIME_DIR", before_);
    else
      qunsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  StartRuntimeFolder(const StartRuntimeFolder&) = delete;
  StartRuntimeFolder& operator=(const StartRuntimeFolder&) = delete;

 private:
  std::string folder_;
  bool named_ = false;
  QByteArray before_;
};

// Qt's notes on its own set-up are no business of a converter that says nothing when all went
// well. A fatal one the checks above did not foresee still ends the program, as Qt would.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::abort();
  }
}

}  // namespace

void ensureOffscreenApplication() {
  if (QCoreApplication::instance()) return;
  // Before the checks too: a plug-in's description that Qt cannot read is one of its notes.
  qInstallMessageHandler(quietMessages);
  checkDescriptors();
  // Before Qt is first asked for a folder.
  confineQtPlugins();
  loadOffscreenPlugin();
  // A converter opens no window: whatever platform the environment names, it has no display;
  // nor has it any use for a desktop's theme (which would load the desktop's libraries).
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  const StartRuntimeFolder runtime;
  static int argc = 1;
  static char name[] = "plaintex-convert";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}
