#include "app/handlers/BatchOperation.h"

#include "app/MainWindow.h"
#include "app/handlers/PictureList.h"
#include "batch/PictureFiles.h"
#include "journal/Journal.h"
#include "messages/Messages.h"
#include "picturelist/PicturePaths.h"

namespace {

// After a move or rename: the caption counts the rows left, the pictures whose operation
// failed, and the closing message says whether there are any.
void ReportRowsLeft(MainWindow& w, const Text& operation) {
    w.UpdateListCaption();
    w.ShowMessage(RowsLeftMessage(operation, w.RowCount()));
}

} // namespace

void RunBatchOperation(MainWindow& w) {
    if (w.RowCount() == 0) {
        w.ShowMessage(EmptyListMessage());
        return;
    }
    const WindowControls& c = w.controls();
    if (IsTicked(c.单选框1))
        DeleteListedPictures(w);
    else if (IsTicked(c.单选框2))
        CopyListedPictures(w);
    else if (IsTicked(c.单选框3))
        MoveListedPictures(w);
    else if (IsTicked(c.单选框4))
        RenameListedPictures(w);
}

bool WalkPictureRows(
    MainWindow& w, const std::function<bool(const Text& name, const PictureStamp& stamp)>& action) {
    // A window closed while a dialog was open gets no file operation at all.
    if (w.IsClosed())
        return false;
    const int iterations = w.RowCount();
    int p = 0;
    for (int i = 0; i < iterations; ++i) {
        w.FocusList();
        w.SelectRow(p);
        w.EnsureRowVisible(p);
        const Text name = w.GetCellText(w.SelectedRow(), 0);
        if (action(name, w.RowStamp(w.SelectedRow())))
            w.RemoveRow(w.SelectedRow());
        else
            ++p;
        if (!w.PumpEvents())
            return false;
    }
    return true;
}

void DeleteListedPictures(MainWindow& w) {
    if (w.ShowMessage(DeleteQuestionMessage(w.RowCount())) != ButtonYes)
        return;
    const bool finished = WalkPictureRows(w, [&w](const Text& name, const PictureStamp& stamp) {
        return DeletePictureNamed(PictureFileOperations::Real(), PictureFolder(w), name, stamp);
    });
    if (finished)
        w.UpdateListCaption();
}

void CopyListedPictures(MainWindow& w) {
    const Text destination = ChooseDestinationFolder(w, CopyDestinationPrompt());
    if (destination.isEmpty())
        return;
    // Recorded for picture-filter-cli --undo; where no journal can be written the batch still runs,
    // unrecorded.
    BatchJournal journal(JournalOp::Copy, PictureFolder(w), destination, "window");
    const PictureFileOperations files = PictureFileOperations::Recorded(journal, false, false);
    // A copy removes no row: every row is walked in place and the failures are counted.
    int failed = 0;
    const bool finished = WalkPictureRows(w, [&](const Text& name, const PictureStamp& stamp) {
        if (!CopyPictureNamed(files, PictureFolder(w), name, destination, stamp))
            ++failed;
        return false;
    });
    if (finished)
        w.ShowMessage(CopyClosingMessage(failed));
}

void MoveListedPictures(MainWindow& w) {
    const Text destination = ChooseDestinationFolder(w, MoveDestinationPrompt());
    if (destination.isEmpty())
        return;
    BatchJournal journal(JournalOp::Move, PictureFolder(w), destination, "window");
    const PictureFileOperations files = PictureFileOperations::Recorded(journal, false, false);
    const bool finished = WalkPictureRows(w, [&](const Text& name, const PictureStamp& stamp) {
        return MovePictureNamed(files, PictureFolder(w), name, destination, stamp);
    });
    if (finished)
        ReportRowsLeft(w, MoveOperationName());
}

void RenameListedPictures(MainWindow& w) {
    PictureRenaming renaming;
    BatchJournal journal(JournalOp::Rename, PictureFolder(w), Text(), "window");
    const PictureFileOperations files = PictureFileOperations::Recorded(journal, false, false);
    const bool finished = WalkPictureRows(w, [&](const Text& old, const PictureStamp& stamp) {
        // The pattern and the folder are read afresh for every picture.
        return renaming
            .renameNext(files, PictureFolder(w), old, ControlText(w.controls().编辑框_改名), stamp)
            .renamed;
    });
    if (finished)
        ReportRowsLeft(w, RenameOperationName());
}

Text ChooseDestinationFolder(MainWindow& w, const Text& prompt) {
    const Text path = w.BrowseForFolder(prompt);
    if (path.isEmpty())
        return Text();
    return FolderWithSeparator(path);
}
