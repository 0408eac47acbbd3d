#include "picturelist/PicturePaths.h"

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

QByteArray ReadWholeFile(const Text& path) {
    return fsys::ReadWholeFile(path);
}
