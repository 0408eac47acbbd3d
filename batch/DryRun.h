#pragma once

#include <map>
#include <string>

#include "batch/PictureFiles.h"

// Tells what a batch would do without touching any file. Its operations stand in for the real
// single-file operations: each predicts, by the same checks the real one makes, whether it would
// succeed on the files as they are now and as the operations predicted before it in the same
// batch would have left them (a name freed by a rename can be taken by a later one, a name taken
// is no longer free). Failures that only the attempt itself finds (a full disk, a read error)
// are not foreseen.
class DryRunFiles {
public:
    // With noReplace, a copy or move to a name already taken is foretold to fail.
    explicit DryRunFiles(bool noReplace = false);
    DryRunFiles(const DryRunFiles&) = delete;
    DryRunFiles& operator=(const DryRunFiles&) = delete;

    const PictureFileOperations& operations() const { return operations_; }

private:
    // What an earlier prediction changed at a path: true when a file would be there, false when
    // it would be gone. Paths not looked at so far are as on disk.
    std::map<std::string, bool> changed_;
    bool noReplace_ = false;
    PictureFileOperations operations_;

    bool known(const Text& path, bool* present) const;
    bool exists(const Text& path) const;
    bool isRenameSource(const Text& path) const;
    bool unchanged(const MeasuredFile& file) const;
    void set(const Text& path, bool present) { changed_[path.bytes()] = present; }

    bool remove(const Text& path);
    bool copy(const Text& source, const Text& target);
    bool move(const Text& source, const Text& target);
    bool rename(const Text& oldPath, const Text& newPath);
    bool trash(const Text& path);
};
