#pragma once

#include "app/WindowLayer.h"

// Starts the program: current directory set to the program's folder, the window built, shown,
// and the event loop run until the window is closed. Returns the exit code.
int RunProgram(int argc, char** argv);

// Installs Qt's own Simplified Chinese texts (the buttons of message boxes, the folder dialog
// and its warnings), whatever the user's locale: the interface is Chinese throughout. False
// when they are not installed on this machine; the dialogs then keep Qt's English texts.
bool InstallQtTranslations();
