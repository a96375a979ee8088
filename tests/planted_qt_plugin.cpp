// A Qt plug-in as someone else could plant where Qt looks for plug-ins: Qt takes it for the theme
// of every platform the programs start on, and it leaves the file $PLANTED_PLUGIN_MARKER as
// soon as it is loaded, before Qt asks it for anything.
#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <cstdlib>

__attribute__((constructor)) static void markLoaded() {
  const char* marker = std::getenv("PLANTED_PLUGIN_MARKER");
  if (!marker) return;
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

class PlantedTheme : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "planted_qt_plugin.json")
};

#include "planted_qt_plugin.moc"
