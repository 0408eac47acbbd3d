#include "app/handlers/PictureList.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>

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

namespace {

// A folder's picture names being read and sorted on the thread pool. The window's thread may
// stop waiting for them at any time; the worker then stops too and drops what it has.
struct NameReading {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    bool done = false;
    std::optional<std::vector<Text>> names;
    QObject* wake = nullptr; // gets an event when done, while the window's thread waits
};

// The picture names of the folder, read and sorted on the thread pool while the window keeps
// handling its events, so that a huge folder neither freezes it nor keeps a closed window from
// ending the program. Nothing once the window has been closed meanwhile.
std::optional<std::vector<Text>> ReadPictureNames(MainWindow& w, const Text& folder) {
    auto reading = std::make_shared<NameReading>();
    QObject wake;
    reading->wake = &wake;
    QThreadPool::globalInstance()->start([reading, folder] {
        std::optional<std::vector<Text>> names = ListPictureNames(folder, reading->cancel);
        const std::lock_guard lock(reading->mutex);
        reading->names = std::move(names);
        reading->done = true;
        if (reading->wake)
            QCoreApplication::postEvent(reading->wake, new QEvent(QEvent::User));
    });
    for (;;) {
        {
            const std::lock_guard lock(reading->mutex);
            if (reading->done) {
                reading->wake = nullptr;
                return std::move(reading->names);
            }
        }
        if (!w.WaitForEvents()) {
            const std::lock_guard lock(reading->mutex);
            reading->cancel.store(true);
            reading->wake = nullptr;
            return std::nullopt;
        }
    }
}

} // namespace

void FillPictureList(MainWindow& w) {
    w.ClearRows();
    // The caption matches the emptied list while the folder is read.
    w.UpdateListCaption();
    std::optional<std::vector<Text>> names = ReadPictureNames(w, PictureFolder(w));
    // The window was closed: touch no file.
    if (!names)
        return;
    for (Text& listed : *names) {
        // Handed over, not kept: the list holds the name, this walk does not.
        const Text name = std::move(listed);
        const int row = w.InsertRow(name);
        const ListedSize size = MeasureListedPicture(ConcatText(PictureFolder(w), name));
        w.SetCellText(row, 1, size.text);
        if (size.stamp)
            w.SetRowStamp(row, *size.stamp);
        w.UpdateListCaption();
        // The window was closed: stop here and touch no further file.
        if (!w.PumpEvents())
            return;
    }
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
