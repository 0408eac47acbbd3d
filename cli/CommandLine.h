#pragma once

#include <vector>

#include <QStringList>

#include "filter/Conditions.h"
#include "text/Text.h"

// The operation a run applies to the pictures it keeps.
enum class CliAction { None, Delete, Copy, Move, Rename, Trash };

// What one run of picture-filter-cli is asked to do.
struct CliPlan {
    Text folder;                       // the picture folder, ending in "/"
    std::vector<Condition> conditions; // width, height, aspect ratio, size; "=" then ">" then "<"
    CliAction action = CliAction::None;
    Text destination; // copy and move: the folder, ending in "/"
    Text pattern;     // rename: the pattern with its "[i]"
    bool dryRun = false;
    bool yes = false; // delete without asking
    bool json = false;
    int jobs = 1;            // workers measuring ahead
    bool noReplace = false;  // copy and move leave a taken name alone
    bool undo = false;       // undo a recorded batch instead of filtering
    Text journal;            // undo: the journal given, empty for the newest
    bool journals = false;   // list the recorded batches instead of filtering
    bool useCache = true;    // measurements kept from earlier runs are used (and new ones kept)
    bool clearCache = false; // the cache is emptied first
};

// The arguments read: a plan to run, a request for help, the version or the completion table,
// a request to empty the cache alone (--clear-cache without a folder), or a usage error in one
// line (nothing has been touched then).
struct CliArguments {
    enum class Kind { Run, Help, Version, Formats, CompletionTable, UsageError, ClearCache };
    Kind kind = Kind::UsageError;
    CliPlan plan;
    Text error;
};

// Reads the arguments, the program's name first. Besides the options themselves it checks what
// can be checked before any picture is read: one action at most, every value given and holding
// a number, and the picture folder and the destination being existing folders.
CliArguments ParseArguments(const QStringList& arguments);

// The text of --help.
Text CliHelpText();

// The text of --formats: a line per format this build reads, its name and its extensions
// separated by a tab. The formats of added decoders (see AddDecoder) come after the core's.
Text CliFormatsText();

// What the shell completions ask the program with the hidden switch --completion-table, so that
// they always offer exactly its options: a line per option, with tab-separated fields: its
// names (long name first, separated by blanks), what follows it (switch, folder, file or
// value), the name of its value, and its help line.
Text CliCompletionTable();
