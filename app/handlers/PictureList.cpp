#include "app/handlers/PictureList.h"

#include "app/MainWindow.h"
#include "imaging/PreparedPicture.h"
#include "messages/Messages.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/Scan.h"

Text PictureFolder(const MainWindow& w) {
    return ControlText(w.编辑框_图片路径);
}

Text BrowseForFolder(MainWindow& w, const Text& title) {
    return w.BrowseForFolder(title);
}

void ChoosePictureFolder(MainWindow& w) {
    const Text chosen = BrowseForFolder(w, PictureFolderPrompt());
    if (CompareText(chosen, Text()) == 0)
        return;
    SetControlText(w.编辑框_图片路径, FolderWithSeparator(chosen));
    FillPictureList(w);
}

void FillPictureList(MainWindow& w) {
    w.ClearRows();
    const bool finished = ForEachPictureName(PictureFolder(w), [&w](const Text& name) {
        const int row = w.InsertRow(name);
        w.SetCellText(row, 1, PictureSizeText(ConcatText(PictureFolder(w), name)));
        w.UpdateListCaption();
        // The window was closed: stop here and touch no further file.
        return w.PumpEvents();
    });
    if (finished)
        w.UpdateListCaption();
}

void ShowPreview(MainWindow& w, const Text& path) {
    // What showing the file's whole content gives, read piece by piece: a huge file costs no
    // memory, and only the bytes the picture needs are read.
    w.SetPreviewPicture(PreparePicture(path).preview);
}

void PreviewClickedRow(MainWindow& w) {
    const int row = w.SelectedRow();
    const Text name = row < 0 ? Text() : w.GetCellText(row, 0);
    ShowPreview(w, ConcatText(PictureFolder(w), name));
}
