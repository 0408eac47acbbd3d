#pragma once

#include <cstdio>

#include <QString>
#include <QStringList>

#include "cli/CommandLine.h"

// The streams a run writes to and reads the delete answer from, and whether the input and the
// error stream are terminals (a question needs one, the progress line is drawn only on one).
struct CliConsole {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    bool inIsTerminal = false;
    bool errIsTerminal = false;

    // The process's own standard streams.
    static CliConsole Standard();
};

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2; // also a folder that cannot be read; nothing is touched

// Lists the folder as the window's scan does, measures every picture on the worker pipeline,
// judges it by the plan's conditions, then applies the action (or predicts it, in a dry run) to
// the kept pictures in list order. Writes one line per picture to `out` and the summary to `err`.
// Copies, moves, renames and trashing are recorded in a journal. With --undo it undoes a
// recorded batch instead, with --journals it lists them. A cache folder that was wanted but is
// not trusted (`refusedCache`) is told once on `err` before the pictures are measured.
int RunPlan(const CliPlan& plan, CliConsole& console, const QString& refusedCache = QString());

// The whole program after start-up: reads the arguments (the program's name first), answers
// --help and --version, reports a usage error in one line, or runs the plan. Returns the exit
// status.
int RunCommandLine(const QStringList& arguments, CliConsole& console);
