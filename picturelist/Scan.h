#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "files/FileSystem.h"
#include "text/Text.h"

// One walk over the files of a folder. The names are read and put in natural order once, when
// the walk starts; folders, names that are not valid UTF-8 and the program files (see
// ProgramFiles) are never returned. A folder that cannot be read records why (fsys::LastFailure).
class FileEnumeration {
public:
    // Starts a new walk. The pattern is a folder text followed by "*.*" (just "*.*" for the
    // current directory). Returns the first name, or the empty text when the folder holds no file
    // or cannot be read; the walk is then closed already.
    Text first(const Text& pattern);
    // The next name, or the empty text (and the walk closes) when there is none left.
    Text next();
    void close();
    bool isOpen() const { return open_; }

private:
    Text take();

    std::vector<Text> names_;
    std::size_t position_ = 0;
    bool open_ = false;
};

// The scan's walk over a folder text (ending in "/", or empty for the current directory): every
// file whose name passes IsPictureName, in the enumeration's order, handed to visit. Stops as
// soon as visit returns false, and then returns false.
// `isPicture` is the rule the names pass: the window's IsPictureName unless another is given.
bool ForEachPictureName(const Text& folder, const std::function<bool(const Text& name)>& visit,
                        bool (*isPicture)(const Text& name) = nullptr);

// The names ForEachPictureName hands over for the window's IsPictureName, in the same order,
// gathered in one go. It may run on any thread; setting `cancel` (from another) ends the reading
// and sorting within a few milliseconds, and then gives nothing.
std::optional<std::vector<Text>> ListPictureNames(const Text& folder,
                                                  const std::atomic<bool>& cancel);

// The size text a listed picture shows: its size in kilobytes as SingleToText writes it.
Text PictureSizeText(const Text& path);

// A listed picture's size text together with the stamp of its file, from one look at the file.
// A file that cannot be looked at has the size text of 0 bytes and no stamp.
struct ListedSize {
    Text text;
    std::optional<fsys::FileStamp> stamp;
};
ListedSize MeasureListedPicture(const Text& path);
