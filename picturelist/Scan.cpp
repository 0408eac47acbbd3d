#include "picturelist/Scan.h"

#include <algorithm>

#include "files/FileSystem.h"
#include "picturelist/FileSize.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/ProgramFiles.h"
#include "text/NaturalOrder.h"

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

namespace {

// Puts names in natural order in pieces: pieces of a few thousand are sorted, then merged in
// pairs, with a look at `cancel` before each step, so that no step takes long even for a
// million names. Names in a folder are distinct, so the order is the one a plain sort gives.
bool SortNaturally(std::vector<Text>& names, const std::atomic<bool>& cancel) {
    const auto less = [](const Text& a, const Text& b) {
        return NaturalCompare(a, b) < 0;
    };
    constexpr std::size_t kPiece = 4096;
    const std::size_t n = names.size();
    const auto at = [&names](std::size_t i) {
        return names.begin() + static_cast<std::ptrdiff_t>(i);
    };
    for (std::size_t start = 0; start < n; start += kPiece) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        std::sort(at(start), at(std::min(n, start + kPiece)), less);
    }
    for (std::size_t width = kPiece; width < n; width *= 2)
        for (std::size_t start = 0; start + width < n; start += 2 * width) {
            if (cancel.load(std::memory_order_relaxed))
                return false;
            std::inplace_merge(at(start), at(start + width), at(std::min(n, start + 2 * width)),
                               less);
        }
    return true;
}

} // namespace

std::optional<std::vector<Text>> ListPictureNames(const Text& folder,
                                                  const std::atomic<bool>& cancel) {
    std::vector<Text> names = fsys::ReadFileNames(folder, ProgramFiles(), &cancel);
    if (cancel.load(std::memory_order_relaxed))
        return std::nullopt;
    std::erase_if(names, [](const Text& name) { return !IsPictureName(name); });
    if (!SortNaturally(names, cancel))
        return std::nullopt;
    return names;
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
