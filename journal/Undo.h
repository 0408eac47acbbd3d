#pragma once

#include <functional>
#include <vector>

#include "journal/Journal.h"

// Undoing a recorded batch, operation by operation in reverse order. Every step looks at the
// files as they are now, so a batch killed halfway, or undone halfway, is undone as far as it
// went:
//   - a renamed or moved picture goes back to its old name, never replacing a file there;
//   - a copy is removed only while it is byte for byte what was copied (length and BLAKE2b),
//     and goes to the trash instead when the picture it was copied from is gone or changed;
//   - a trashed picture, and a file a copy or move replaced, comes back from the trash, and only
//     the very file the batch put there (same inode and size), from a trash of the user's whose
//     info file names the old place.
// A step touches only what the batch could have touched: pictures in its folder, targets in its
// destination (its folder for a rename), and the trash as above; anything else a journal names
// is refused. A step already undone counts as done and is recorded in the journal as it is done,
// so an undo stopped halfway can be run again and finishes the rest.
// What cannot be undone is left alone and told with its reason.

enum class UndoAction {
    MoveBack,   // a rename or move goes back
    RemoveCopy, // a copy is removed
    TrashCopy,  // a copy whose original is gone goes to the trash
    Restore,    // a file comes back from the trash
};
enum class UndoResult { Done, Would, Refused };
enum class UndoReason {
    None,
    NameTaken,  // a file now holds the name it would go back to
    Changed,    // the copy is no longer what was copied
    Missing,    // the file is no longer where the batch put it
    NotInTrash, // the trash no longer holds it
    Failed,     // the file system refused
    Foreign,    // the journal names a file the batch could not have touched
};

struct UndoStep {
    int seq = 0;
    JournalOp op = JournalOp::Copy;
    UndoAction action = UndoAction::MoveBack;
    Text path; // the file as the batch left it
    Text back; // where it goes back (MoveBack, Restore)
    UndoResult result = UndoResult::Done;
    UndoReason reason = UndoReason::None;
};

// Undoes the batch (or, with dryRun, tells what undoing would do, touching nothing), calling
// `each` for every step in turn. Operations that never happened give no step.
std::vector<UndoStep> UndoBatch(const RecordedBatch& batch, bool dryRun,
                                const std::function<void(const UndoStep&)>& each);
