#pragma once

#include "text/Text.h"

// Compares two names as a file manager orders them: letters without case, runs of digits by
// their numeric value (a2 before a10), a character beyond ASCII whole by its bytes, ties broken
// by plain byte order. Negative, 0, positive; a strict weak order over all texts.
int NaturalCompare(const Text& a, const Text& b);
