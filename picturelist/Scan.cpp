#include "picturelist/Scan.h"

#include "files/FileSystem.h"
#include "picturelist/FileSize.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/ProgramFiles.h"

namespace {

const char* const kAllFiles = "*.*";

} // namespace

Text FileEnumeration::first(const Text& pattern) {
    close();
    // The pattern matches every name; what is left of it once "*.*" is taken off is the folder.
    const Text all = U8(kAllFiles);
    Text folder = pattern;
    if (CompareText(RightText(pattern, all.size()), all) == 0)
        folder = Text::FromBytes(std::string_view(pattern.bytes())
                                     .substr(0, pattern.bytes().size() - all.bytes().size()));
    names_ = fsys::ListFileNames(folder, ProgramFiles());
    position_ = 0;
    open_ = true;
    return take();
}

Text FileEnumeration::next() {
    if (!open_)
        return Text();
    return take();
}

void FileEnumeration::close() {
    names_.clear();
    names_.shrink_to_fit();
    position_ = 0;
    open_ = false;
}

Text FileEnumeration::take() {
    if (position_ >= names_.size()) {
        close();
        return Text();
    }
    // Handed over, not copied: the list keeps the name, the walk does not.
    return std::move(names_[position_++]);
}

bool ForEachPictureName(const Text& folder, const std::function<bool(const Text& name)>& visit,
                        bool (*isPicture)(const Text& name)) {
    if (!isPicture)
        isPicture = IsPictureName;
    FileEnumeration files;
    for (Text name = files.first(ConcatText(folder, U8(kAllFiles))); !name.isEmpty();
         name = files.next())
        if (isPicture(name) && !visit(name))
            return false;
    files.close();
    return true;
}

Text PictureSizeText(const Text& path) {
    return SingleToText(MeasureFileSizeKb(path));
}

ListedSize MeasureListedPicture(const Text& path) {
    ListedSize listed;
    listed.stamp = fsys::StampOf(path);
    const std::uint64_t bytes = listed.stamp ? static_cast<std::uint64_t>(listed.stamp->size) : 0;
    listed.text = SingleToText(FileSizeKb(bytes));
    return listed;
}
