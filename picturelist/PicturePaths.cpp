#include "picturelist/PicturePaths.h"

#include <string>

#include "files/FileSystem.h"

Text FolderWithSeparator(const Text& folder) {
    const Text separator = U8("/");
    return CompareText(RightText(folder, 1), separator) == 0 ? folder
                                                             : ConcatText(folder, separator);
}

Text FileExtension(const Text& name) {
    // "." is never the trail byte of a double-byte character, so the last one is found by bytes.
    const size_t dot = name.bytes().rfind('.');
    if (dot == std::string::npos)
        return Text();
    return Text::FromBytes(std::string_view(name.bytes()).substr(dot));
}

bool IsPictureName(const Text& name) {
    return FindText(U8(kPictureExtensions), FileExtension(name), true) != -1;
}

bool IsCommandLinePictureName(const Text& name) {
    static const char* const kExtensions[] = {".jpg",  ".jpeg", ".bmp", ".png",  ".gif",
                                              ".tif",  ".tiff", ".ico", ".webp", ".avif",
                                              ".heic", ".heif", ".jxl"};
    // ASCII letters fold by bytes: a double-byte character's lead byte is never ASCII, so it
    // cannot match.
    std::string extension = FileExtension(name).bytes();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    for (const char* known : kExtensions)
        if (extension == known)
            return true;
    return false;
}

QByteArray ReadWholeFile(const Text& path) {
    return fsys::ReadWholeFile(path);
}
