#include "pictures.h"

#include <QString>

// The resources sit in a static library, whose object the linker would leave out unless
// something refers to it: registering them by name is that reference. Q_INIT_RESOURCE declares
// the registering function, so it must stand outside any namespace.
static void registerResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(plaintex);
    return true;
  }();
  (void)registered;
}

namespace {

QPixmap picture(const char* name) {
  registerResources();
  return QPixmap(QStringLiteral(":/plaintex/") + QLatin1String(name));
}

}  // namespace

QPixmap MainIcon() { return picture("mainicon.xpm"); }
QPixmap BlinkIcon() { return picture("blinkicon.xpm"); }
QPixmap AboutPicture() { return picture("about.xpm"); }
