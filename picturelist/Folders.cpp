#include "picturelist/Folders.h"

#include <string>
#include <vector>

#include <QByteArray>

#include "files/FileSystem.h"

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

bool IsLocalUrl(const QUrl& url) {
    return url.isLocalFile() && (url.host().isEmpty() || url.host() == QStringLiteral("localhost"));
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
