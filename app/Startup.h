#pragma once

#include "app/WindowLayer.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/Text.h"

class MainWindow;

// Starts the program: current directory set to the program's folder, the window built, shown,
// the folder named by the argument chosen, and the event loop run until the window is closed.
// Returns the exit code.
int RunProgram(int argc, char** argv);

// The folder the program's arguments (those left after Qt took its own) name, a relative one
// resolved against startDir, the directory the program was started in. Nothing without an
// argument, or when the first names no folder; that, and any further argument, which is
// ignored, is reported on err.
std::optional<Text> StartFolder(const std::vector<std::string>& arguments,
                                std::string_view startDir, std::FILE* err);

// Chooses the folder as "..." would, once the window's event loop runs.
void OpenStartFolder(MainWindow& w, const Text& folder);

// Installs Qt's own Simplified Chinese texts (the buttons of message boxes, the folder dialog
// and its warnings), whatever the user's locale: the interface is Chinese throughout. False
// when they are not installed on this machine; the dialogs then keep Qt's English texts.
bool InstallQtTranslations();
