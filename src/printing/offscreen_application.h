#pragma once
// The Qt application the PDF writer draws with in a program that has none (the batch converter):
// on the offscreen platform, with Qt's plug-ins from its installed folder alone (qt_plugins.h),
// made at the first PDF and kept for the rest of the run. Qt's own notes never reach standard
// error.
void ensureOffscreenApplication();
