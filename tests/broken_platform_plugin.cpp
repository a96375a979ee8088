// A platform plug-in as a broken installation can hold: its description says it is the offscreen
// platform, but it needs a library that is not there (vanished_library.cpp), so that it cannot be
// loaded.
#include <QObject>

int vanishedLibraryValue();

class BrokenPlatform : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                    "broken_platform_plugin.json")

 public:
  BrokenPlatform() { setObjectName(QString::number(vanishedLibraryValue())); }
};

#include "broken_platform_plugin.moc"
