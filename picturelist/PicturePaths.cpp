/*
 * Sorts file names into pictures by their extension, with a loose test for the folder listing and
 * a whole-extension test for the command line, and keeps folders ending in "/", so that a
 * picture's path is its folder followed by its name.
 */
#include "picturelist/PicturePaths.h"

#include <algorithm>
#include <string_view>

#include "files/FileSystem.h"

Text FolderWithSeparator(const Text& folder) {
    const Text separator = U8("/");
    // A folder that already ends in "/", the root included, comes back unchanged; "/pics" becomes
    // "/pics/".
    return CompareText(RightText(folder, 1), separator) == 0 ? folder
                                                             : ConcatText(folder, separator);
}

Text FileExtension(const Text& name) {
    // "." is never the trail byte of a double-byte character, so the last one is found by bytes.
    const size_t dot = name.bytes().rfind('.');
    // For example, "README" gives the empty text and "a.b.png" gives ".png".
    if (dot == std::string::npos)
        return Text();
    return Text::FromBytes(std::string_view(name.bytes()).substr(dot));
}

bool IsPictureName(const Text& name) {
    return FindText(U8(kPictureExtensions), FileExtension(name), true) != -1;
}

bool IsCommandLinePictureName(const Text& name) {
    static constexpr const char* kExtensions[] = {".jpg", ".jpeg", ".bmp",  ".png",
                                                  ".gif", ".tif",  ".tiff", ".ico"};
    const Text extension = FileExtension(name);
    const std::string& bytes = extension.bytes();
    for (const char* extension : kExtensions) {
        const std::string_view wanted(extension);
        // Sizes are compared first so the walk never runs past the wanted extension; only the
        // name's ASCII capitals are lowered, so ".JPG" matches ".jpg" while other bytes must match
        // exactly.
        if (bytes.size() == wanted.size() &&
            std::equal(bytes.begin(), bytes.end(), wanted.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b;
            }))
            return true;
    }
    return false;
}

QByteArray ReadWholeFile(const Text& path) {
    return fsys::ReadWholeFile(path);
}
