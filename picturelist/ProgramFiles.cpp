#include "picturelist/ProgramFiles.h"

#include <algorithm>
#include <string_view>

namespace {

// Where the other program is, relative to the folder of either: the window's sibling first in
// both layouts, then the command line's.
constexpr const char* kSiblings[] = {
    "../../bin/picture-filter-cli",         // installed, from lib/picture-filter/
    "cli/picture-filter-cli",               // build folder, from its top
    "../lib/picture-filter/picture-filter", // installed, from bin/
    "../picture-filter",                    // build folder, from cli/
};

void Add(std::vector<fsys::FileId>& ids, const std::optional<fsys::FileId>& id) {
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end())
        ids.push_back(*id);
}

} // namespace

std::vector<fsys::FileId> ProgramFilesBeside(const Text& programPath) {
    std::vector<fsys::FileId> ids;
    Add(ids, fsys::RegularFileId(programPath));
    const size_t slash = programPath.bytes().rfind('/');
    if (slash == std::string::npos)
        return ids;
    const Text folder = Text::FromBytes(std::string_view(programPath.bytes()).substr(0, slash + 1));
    for (const char* sibling : kSiblings)
        Add(ids, fsys::RegularFileId(ConcatText(folder, U8(sibling))));
    return ids;
}

const std::vector<fsys::FileId>& ProgramFiles() {
    static const std::vector<fsys::FileId> ids = [] {
        std::vector<fsys::FileId> found;
        // The running file itself, even when its path now names another file (an upgrade).
        Add(found, fsys::RunningProgramId());
        if (const std::optional<Text> path = fsys::RunningProgramPath())
            for (const fsys::FileId& id : ProgramFilesBeside(*path))
                Add(found, id);
        return found;
    }();
    return ids;
}
