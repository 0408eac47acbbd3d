#pragma once

#include "app/WindowLayer.h"

class MainWindow;

// Binds the handlers of every module to the window's events: a click on a command, a click in
// the list, a drop. The program binds its window once, right after building it.
void BindHandlers(MainWindow& w);
