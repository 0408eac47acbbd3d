#pragma once

#include <QByteArray>

#include "text/Text.h"

// The extensions of the files the scan lists, searched as one text.
inline constexpr const char* kPictureExtensions = ".jpg|.jpeg|.bmp|.png|.gif|.tiff|.ico";

// A chosen folder as the program keeps it: ending in the folder separator "/", so that a
// picture's path is the folder followed directly by its name. The root "/" stays as it is.
Text FolderWithSeparator(const Text& folder);

// The extension of a file name: from its last "." to its end, dot included; the empty text when
// the name has no dot.
Text FileExtension(const Text& name);

// True when the name's extension occurs anywhere in kPictureExtensions, letters compared without
// case (so ".tif", ".jp" and the empty extension of a name without a dot pass too).
bool IsPictureName(const Text& name);

// The command line's stricter rule: the name's whole extension is one of its picture extensions
// (.jpg .jpeg .bmp .png .gif .tif .tiff .ico, and .webp .avif .heic .heif .jxl, which only the
// command line reads), letters compared without case. A name
// without an extension or with a piece of one (".jp", ".pn") is no picture: the command line acts
// without showing the names first.
bool IsCommandLinePictureName(const Text& name);

// The whole content of a file, or the empty buffer when it cannot be read.
QByteArray ReadWholeFile(const Text& path);
