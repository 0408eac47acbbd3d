#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "files/FileSystem.h"
#include "imaging/Dimensions.h"
#include "journal/Undo.h"
#include "text/Text.h"

// What became of a picture handed to the action.
enum class CliOutcome {
    Done,
    Failed,
    WouldSucceed, // dry run
    WouldFail,    // dry run
    Declined,     // the delete question was answered no
    Skipped,      // --no-replace: the name is taken at the destination
    Changed,      // the file is not the one listed and measured: left alone
};

// One listed picture: what the scan and the measuring gave, whether the conditions keep it, and
// for a kept picture what the action did with it.
struct PictureReport {
    Text name;
    Text path;
    Text sizeText; // as the list shows it, in KB
    PictureSize size;
    bool kept = false;
    CliAction action = CliAction::None; // None: no action ran on this picture
    CliOutcome outcome = CliOutcome::Done;
    Text target;                // copy, move, rename: the path the picture goes to
    Text newName;               // rename: the name built for it
    bool targetExisted = false; // copy, move: a file was at the target beforehand
    Text error;                 // failed, or would fail: why, in words (empty when unknown)
    // The file as listed; the measurement must have read this very file, and the action acts
    // only while the path still names it.
    std::optional<fsys::FileStamp> stamp;
    bool changedBeforeAction = false; // the measurement read another file than was listed
    // Why the file is never acted on: it cannot be opened for reading, or its bytes are no
    // picture format's (a text file named a.tif). Empty for a picture file.
    Text unreadable;
};

// The picture as one JSON object on one line (UTF-8, no line break): name, path, size_kb (the
// size text), width, height, ratio (null when not a finite number), kept, and after an action
// also action, outcome, target, new_name (rename), target_existed (copy, move) and, for a
// picture that failed or would fail, error (why, in words). A picture that cannot be read has
// error also without an action.
std::string PictureJsonLine(const PictureReport& picture);

// The picture as one line of text: name, size in KB and width x height, separated by tabs, then
// for an action where the picture goes and what happened, with the reason of a failure. Control
// characters in names are shown as "?", so that no name can break a line or drive the terminal.
std::string PictureTextLine(const PictureReport& picture);

// The counts of a run, for its summary.
struct RunCounts {
    int listed = 0;
    int kept = 0;
    int succeeded = 0;
    int failed = 0;
    int skipped = 0; // --no-replace
    bool declined = false;
};

// The one line that ends a run on standard error: how many pictures were listed and kept, how
// many the action handled and how many failed, then the window's closing message for it.
Text SummaryLine(const RunCounts& counts, CliAction action, bool dryRun);

// Why a file operation failed, in words: the program's own for the causes it knows, the system's
// (strerror) otherwise; empty when no cause was recorded.
Text FailureText(const fsys::Failure& failure);
// The system's own words for an errno.
Text SystemErrorText(int error);

// The delete question on a terminal: how many pictures go and the first few names, a pointer to
// --dry-run for the whole list when it is longer, then the question itself. Lines end in "\n"
// except the last, which the answer follows.
Text DeleteQuestionText(const std::vector<Text>& names);

// The progress line: count, rate and time left (once there is a rate to tell it from).
Text ProgressText(const Text& activity, int done, int total, double seconds);

// True for an answer that agrees to the delete question: y or yes (any case), or 是.
bool IsYesAnswer(const Text& answer);

// Text for a terminal: control characters replaced by "?".
std::string ForTerminal(const std::string& utf8);

// One step of an undo: what goes back where, and what became of it (with the reason when it
// cannot be undone). As a line of text, and as one JSON object: op (the batch's operation),
// action, path, back (where it goes back, when it moves), outcome and reason.
std::string UndoTextLine(const UndoStep& step);
// Why a journal (or the folder of the journals) is not trusted, for the error line.
Text JournalTrustLine(const Text& path, fsys::Trust trust, bool folder);
std::string UndoJsonLine(const UndoStep& step);

// The line that ends an undo on standard error.
Text UndoSummaryLine(const Text& journal, int undone, int refused, bool dryRun);

// One recorded batch as --journals lists it: its name, local time, operation, folder and the
// number of operations it completed, and whether it was undone. As text and as JSON.
std::string JournalTextLine(const RecordedBatch& batch);
std::string JournalJsonLine(const RecordedBatch& batch);
