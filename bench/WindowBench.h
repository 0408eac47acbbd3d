#pragma once

#include <chrono>
#include <cstdio>

#include "app/Dialogs.h"
#include "text/Text.h"

// What the benchmarks that drive the real window share: dialogs that answer at once, so nothing
// waits for a user, and milliseconds of the steady clock.
class SilentDialogs : public Dialogs {
public:
    int ShowMessage(const Text& text, int, const Text&) override {
        std::fprintf(stderr, "message: %s\n", TextToUtf8(text).c_str());
        return ButtonOk;
    }
    Text BrowseForFolder(const Text&) override { return Text(); }
};

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
