#pragma once

// Every header of the window includes Qt Widgets, directly or through this one: the core has no
// Widgets include path, so a window-free folder that includes a window header fails to compile.
#include <qtwidgetsglobal.h>
