/*
 * Carries out the operation picked by the ticked radio box on every picture row, one row at a
 * time. Each row is selected and scrolled to, and the window handles its events after it. Delete,
 * move and rename go through WalkPictureRows, which removes the rows whose operation succeeded, so
 * the rows left are the failures. Copy leaves every row and counts its failures instead. A window
 * closed during a walk ends it at once, with no closing caption or message.
 */
#include "batch/Batch.h"

#include "app/MainWindow.h"
#include "picturelist/PicturePaths.h"

namespace {

void Show(MainWindow& w, const BatchMessage& message) {
    w.ShowMessage(message.text, message.flags, message.caption);
}

// After a move or rename: the caption counts the rows left, the pictures whose operation
// failed, and the closing message says whether there are any.
void ReportRowsLeft(MainWindow& w, const Text& operation) {
    w.UpdateListCaption();
    Show(w, RowsLeftMessage(operation, w.RowCount()));
}

} // namespace

// An empty list is reported before any radio box is looked at; when no box is ticked, nothing
// happens.
void RunBatchOperation(MainWindow& w) {
    if (w.RowCount() == 0) {
        w.ShowMessage(U8("没有图片等待处理"), FlagsInformation, U8("!"));
        return;
    }
    if (IsTicked(w.单选框1))
        DeleteListedPictures(w);
    else if (IsTicked(w.单选框2))
        CopyListedPictures(w);
    else if (IsTicked(w.单选框3))
        MoveListedPictures(w);
    else if (IsTicked(w.单选框4))
        RenameListedPictures(w);
}

bool WalkPictureRows(MainWindow& w, const std::function<bool(const Text& name)>& action) {
    // A window closed while a dialog was open gets no file operation at all.
    if (w.IsClosed())
        return false;
    // The count is taken once and p moves only past rows the action kept, so each row present at
    // the start goes to the action exactly once. With rows A, B, C where only B fails: A goes and
    // p stays 0, B stays and p becomes 1, C at row 1 goes, leaving B.
    const int iterations = w.RowCount();
    int p = 0;
    for (int i = 0; i < iterations; ++i) {
        w.FocusList();
        w.SelectRow(p);
        w.EnsureRowVisible(p);
        const Text name = w.GetCellText(w.SelectedRow(), 0);
        if (action(name))
            w.RemoveRow(w.SelectedRow());
        else
            ++p;
        if (!w.PumpEvents())
            return false;
    }
    return true;
}

void DeleteListedPictures(MainWindow& w) {
    // Only a Yes answer starts the deletion; the question is built from the current row count.
    if (w.ShowMessage(DeleteQuestion(w.RowCount()), FlagsQuestion, U8("核对")) != ButtonYes)
        return;
    const bool finished = WalkPictureRows(w, [&w](const Text& name) {
        return DeletePictureNamed(PictureFileOperations::Real(), PictureFolder(w), name);
    });
    if (finished)
        w.UpdateListCaption();
}

void CopyListedPictures(MainWindow& w) {
    const Text destination = ChooseDestinationFolder(w, U8("想把图片复制到哪里去？"));
    if (destination.isEmpty() || w.IsClosed())
        return;
    const int n = w.RowCount();
    int failed = 0;
    // Rows are visited by plain index because none is removed; a failure only raises the count
    // that the closing message reports.
    for (int r = 0; r < n; ++r) {
        w.FocusList();
        w.SelectRow(r);
        w.EnsureRowVisible(r);
        const Text name = w.GetCellText(w.SelectedRow(), 0);
        if (!CopyPictureNamed(PictureFileOperations::Real(), PictureFolder(w), name, destination))
            ++failed;
        if (!w.PumpEvents())
            return;
    }
    Show(w, CopyClosingMessage(failed));
}

void MoveListedPictures(MainWindow& w) {
    const Text destination = ChooseDestinationFolder(w, U8("想把图片剪切到哪里去？"));
    if (destination.isEmpty())
        return;
    const bool finished = WalkPictureRows(w, [&w, &destination](const Text& name) {
        return MovePictureNamed(PictureFileOperations::Real(), PictureFolder(w), name, destination);
    });
    if (finished)
        ReportRowsLeft(w, U8("剪切"));
}

void RenameListedPictures(MainWindow& w) {
    PictureRenaming renaming;
    const bool finished = WalkPictureRows(w, [&w, &renaming](const Text& old) {
        // The pattern and the folder are read afresh for every picture.
        return renaming
            .renameNext(PictureFileOperations::Real(), PictureFolder(w), old,
                        ControlText(w.编辑框_改名))
            .renamed;
    });
    if (finished)
        ReportRowsLeft(w, U8("改名"));
}

Text ChooseDestinationFolder(MainWindow& w, const Text& prompt) {
    Text path = w.BrowseForFolder(prompt);
    if (path.isEmpty())
        return Text();
    // A trailing "/" is added unless one is there, so "/pics" becomes "/pics/" and the root stays
    // "/". Target paths are then built by plain concatenation with each name.
    if (RightText(path, 1) != U8("/"))
        path = ConcatText(path, U8("/"));
    return path;
}
