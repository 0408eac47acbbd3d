#pragma once

#include <vector>

#include "files/FileSystem.h"
#include "text/Text.h"

// The files of the two programs, the window (picture-filter) and the command line
// (picture-filter-cli), which no listing offers as pictures: their names have no dot and so pass
// the picture test, and a delete of the list would delete the program. They are known by
// identity (device and inode), so a link or another name of them is left out too.

// The program file at programPath and the other program where the two are found together: in
// the installed layout lib/picture-filter/picture-filter beside bin/picture-filter-cli, in the
// build folder picture-filter beside cli/picture-filter-cli. Files that do not exist are left out.
std::vector<fsys::FileId> ProgramFilesBeside(const Text& programPath);

// The running program's file and its sibling, found once.
const std::vector<fsys::FileId>& ProgramFiles();
