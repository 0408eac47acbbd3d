#include "app/handlers/PictureList.h"

#include "app/MainWindow.h"
#include "files/FileSystem.h"
#include "imaging/PreparedPicture.h"
#include "messages/Messages.h"
#include "picturelist/Folders.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/Scan.h"

Text PictureFolder(const MainWindow& w) {
    return ControlText(w.controls().编辑框_图片路径);
}

Text BrowseForFolder(MainWindow& w, const Text& title) {
    return w.BrowseForFolder(title);
}

void ChoosePictureFolder(MainWindow& w) {
    const Text chosen = BrowseForFolder(w, PictureFolderPrompt());
    if (CompareText(chosen, Text()) == 0)
        return;
    UsePictureFolder(w, chosen);
}

void UsePictureFolder(MainWindow& w, const Text& folder) {
    SetControlText(w.controls().编辑框_图片路径, FolderWithSeparator(folder));
    FillPictureList(w);
}

void ChooseDroppedFolder(MainWindow& w, const QList<QUrl>& urls) {
    if (const std::optional<Text> folder = DroppedFolder(urls))
        UsePictureFolder(w, *folder);
}

void FillPictureList(MainWindow& w) {
    w.ClearRows();
    const bool finished = ForEachPictureName(PictureFolder(w), [&w](const Text& name) {
        const int row = w.InsertRow(name);
        const ListedSize size = MeasureListedPicture(ConcatText(PictureFolder(w), name));
        w.SetCellText(row, 1, size.text);
        if (size.stamp)
            w.SetRowStamp(row, *size.stamp);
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
