#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>

// What every harness needs before its first input: the application object (kept for the whole
// run) and the program's decoding rules. `gui` makes it a QApplication on the offscreen platform.
void StartFuzzing(bool gui);

inline QByteArray BytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken property: reported on the terminal and ended like a crash, so the input is kept.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
