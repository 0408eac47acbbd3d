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
    UsePictureFolder(w, chosen);
}

void UsePictureFolder(MainWindow& w, const Text& folder) {
    SetControlText(w.编辑框_图片路径, FolderWithSeparator(folder));
    FillPictureList(w);
}

namespace {

// The path with its steps joined again: "." and empty steps left out, and ".." taking the step
// before it away when resolveUp (at the root it stays at the root). Always starts with "/".
std::string JoinSteps(std::string_view absolutePath, bool resolveUp) {
    std::vector<std::string_view> steps;
    size_t start = 0;
    while (start <= absolutePath.size()) {
        size_t end = absolutePath.find('/', start);
        if (end == std::string_view::npos)
            end = absolutePath.size();
        const std::string_view step = absolutePath.substr(start, end - start);
        if (step == ".." && resolveUp) {
            if (!steps.empty())
                steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string joined;
    for (std::string_view step : steps)
        joined.append("/").append(step);
    return joined.empty() ? std::string("/") : joined;
}

} // namespace

std::optional<Text> NamedFolder(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/')
        return std::nullopt;
    const std::optional<Text> kept = TextFromPath(JoinSteps(absolutePath, false));
    if (!kept || !fsys::IsFolder(*kept))
        return std::nullopt;
    // "link/.." is the folder above the link's target, not the one holding the link: the
    // shorter name stands only for the very folder the path names.
    const std::optional<Text> resolved = TextFromPath(JoinSteps(absolutePath, true));
    if (resolved && fsys::SameFile(*resolved, *kept))
        return resolved;
    return kept;
}

std::optional<Text> DroppedFolder(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!IsLocalUrl(url))
            continue;
        // The path's bytes as the file system has them, which need not be UTF-8.
        const QByteArray path =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        const std::string_view bytes(path.constData(), static_cast<size_t>(path.size()));
        if (const std::optional<Text> folder = NamedFolder(bytes))
            return folder;
        const std::optional<Text> file = TextFromPath(bytes);
        if (!file || !fsys::Exists(*file))
            return std::nullopt;
        const size_t slash = bytes.find_last_not_of('/') == std::string_view::npos
                                 ? 0
                                 : bytes.rfind('/', bytes.find_last_not_of('/'));
        return NamedFolder(bytes.substr(0, slash + 1));
    }
    return std::nullopt;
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
