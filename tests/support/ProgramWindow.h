#pragma once

#include "app/Bindings.h"
#include "app/MainWindow.h"

// The window as the program builds it: the handlers bound right after the window is built.
class ProgramWindow : public MainWindow {
public:
    ProgramWindow() { BindHandlers(*this); }
};
