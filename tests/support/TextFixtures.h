#pragma once

#include <QString>

#include "text/Text.h"

// Text in the tests' own spelling: source literals are UTF-8.
inline QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A name as the core holds it: the UTF-8 bytes of the string.
inline Text T(const QString& s) {
    return TextFromQString(s);
}
