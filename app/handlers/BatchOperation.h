#pragma once

#include "app/WindowLayer.h"

#include <functional>

#include "batch/PictureFiles.h"
#include "text/Text.h"

class MainWindow;

// The click on "执行": reports an empty list, otherwise runs the operation of the selected
// radio button (delete, copy, move, rename).
void RunBatchOperation(MainWindow& w);

// Runs the action once for every row present when the walk starts, in list order, handing it
// the row's file name. A row whose action returns true is removed; the others stay in their
// order. Returns false when the window was closed meanwhile: the walk then stopped before the
// next file operation, and the caller must show nothing more.
// The row's listing stamp is handed on too, so that the action touches the file only while it is
// still the one listed.
bool WalkPictureRows(
    MainWindow& w, const std::function<bool(const Text& name, const PictureStamp& stamp)>& action);

// Asks, then deletes every listed picture; the list keeps the pictures that could not be deleted.
void DeleteListedPictures(MainWindow& w);
// Copies every listed picture into a chosen folder; the list stays as it was.
void CopyListedPictures(MainWindow& w);
// Moves every listed picture into a chosen folder; the list keeps the pictures that failed.
void MoveListedPictures(MainWindow& w);
// Renames every listed picture after the pattern in the rename box; the list keeps the failures.
void RenameListedPictures(MainWindow& w);

// Lets the user pick the destination of a copy or move. The chosen folder ends in "/"; the
// empty text means the user cancelled.
Text ChooseDestinationFolder(MainWindow& w, const Text& prompt);
