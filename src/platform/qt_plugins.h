#pragma once
// Where Qt may load its plug-ins from: its own installed folder alone.
//
// Qt loads code at its start (the platform, its theme, styles, image formats, input methods) from
// every folder it is pointed to: its installed plug-ins folder, the folder of the program's own
// file, the folders of QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH, and whatever a qt.conf
// beside the program names. A copy of a program in a folder someone else can write to (a shared
// tools folder) would run their plug-in as the user; a qt.conf there can send Qt to a folder
// without a platform, and Qt then ends the program. Called before the application object is
// made, confineQtPlugins() leaves Qt its installed folder and nothing else. What the environment
// names among those plug-ins (QT_QPA_PLATFORM, QT_QPA_PLATFORMTHEME, QT_STYLE_OVERRIDE) still
// chooses among them.
void confineQtPlugins();
