#pragma once
// The program's own pictures, compiled in from resources/: the forms ask for them by role and
// never spell a resource path.
#include <QPixmap>

// The application icon, 32 x 32: the main window's icon and the About box's Image4.
QPixmap MainIcon();
// Its variant, 32 x 32, lying over the icon in the About box until it blinks.
QPixmap BlinkIcon();
// The About box's picture, 470 x 100.
QPixmap AboutPicture();
