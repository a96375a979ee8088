#pragma once
// The Qt application the PDF writer draws with in a program that has none (the batch converter):
// on the offscreen platform, with Qt's plug-ins from its installed folder alone (qt_plugins.h),
// made at the first PDF and kept for the rest of the run.
//
// Qt ends the whole program (qFatal, then abort) when its platform cannot start: no platform
// plug-in that it can load, or no file descriptor left for its start. What it needs is therefore
// checked before it is made: enough free descriptors, and an offscreen plug-in in Qt's folder that
// loads. When either is missing, the call throws a std::runtime_error with the reason, so that
// this document's PDF fails with a message and the rest of the run goes on; the next call checks
// again. Qt's own notes never reach standard error.
//
// When the environment names no runtime folder (XDG_RUNTIME_DIR), or one Qt refuses (not the
// user's own, or open to others), Qt would make /tmp/runtime-USER at its start (to look for a
// sandbox's marker file in it) and leave it behind: it is given a folder of its own in the
// temporary folder instead, removed once Qt has started.
void ensureOffscreenApplication();
