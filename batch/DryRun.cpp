/*
 * Predicts file operations without touching the disk. The constructor wires each member of
 * operations_ to a prediction that first checks the source is still the file measured. Each
 * prediction reads a path from changed_ when an earlier prediction filled or emptied it, else asks
 * the file system. It then writes its own outcome back with set, so the steps of a batch are
 * predicted in order. The lambdas hold this, which is why the object cannot be copied.
 */
#include "batch/DryRun.h"

#include "files/FileSystem.h"
#include "trash/Trash.h"

DryRunFiles::DryRunFiles(bool noReplace) : noReplace_(noReplace) {
    // A picture that is no longer the file measured would be refused by every operation.
    operations_.remove = [this](const MeasuredFile& path) {
        return unchanged(path) && remove(path.path);
    };
    operations_.copy = [this](const MeasuredFile& source, const Text& target) {
        return unchanged(source) && copy(source.path, target);
    };
    operations_.move = [this](const MeasuredFile& source, const Text& target) {
        return unchanged(source) && move(source.path, target);
    };
    operations_.rename = [this](const MeasuredFile& oldPath, const Text& newPath) {
        return unchanged(oldPath) && rename(oldPath.path, newPath);
    };
    operations_.trash = [this](const MeasuredFile& path) {
        return unchanged(path) && trash(path.path);
    };
}

bool DryRunFiles::unchanged(const MeasuredFile& file) const {
    // A path an earlier prediction filled or emptied is judged by that prediction instead.
    bool present = false;
    return !file.stamp || known(file.path, &present) ||
           fsys::StillAsStamped(file.path, *file.stamp);
}

bool DryRunFiles::known(const Text& path, bool* present) const {
    const auto it = changed_.find(path.bytes());
    if (it == changed_.end())
        return false;
    *present = it->second;
    return true;
}

bool DryRunFiles::exists(const Text& path) const {
    bool present = false;
    return known(path, &present) ? present : fsys::Exists(path);
}

bool DryRunFiles::remove(const Text& path) {
    bool present = false;
    const bool ok = known(path, &present) ? present : fsys::WouldDelete(path);
    // A path already predicted gone fails with Vanished, so removing the same file twice succeeds
    // only the first time.
    if (ok)
        set(path, false);
    else if (known(path, &present))
        fsys::RecordFailure(fsys::FailureCause::Vanished);
    return ok;
}

bool DryRunFiles::copy(const Text& source, const Text& target) {
    bool present = false;
    if (known(source, &present) && !present) {
        fsys::RecordFailure(fsys::FailureCause::Vanished);
        return false;
    }
    if (noReplace_ && !fsys::SameEntry(source, target) && exists(target)) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    // The source is left as it was, so later predictions can still use it; only the target becomes
    // present.
    if (!fsys::WouldCopy(source, target))
        return false;
    set(target, true);
    return true;
}

bool DryRunFiles::isRenameSource(const Text& path) const {
    bool present = false;
    if (!known(path, &present))
        return fsys::IsRenameSource(path);
    if (!present)
        fsys::RecordFailure(fsys::FailureCause::Vanished);
    return present;
}

bool DryRunFiles::move(const Text& source, const Text& target) {
    if (!isRenameSource(source))
        return false;
    // A move onto its own entry succeeds without recording any change.
    if (fsys::SameEntry(source, target))
        return true;
    if (noReplace_ && exists(target))
        return false;
    // First a rename, which never replaces; else a copy onto the target, after which the
    // source goes when it may be deleted.
    const bool renamed = !exists(target) && fsys::FolderTakesName(target);
    if (!renamed && !fsys::WouldCopy(source, target))
        return false;
    // The source is marked gone only when it went by rename or would be deletable, as a real move
    // across file systems may leave it behind.
    if (renamed || fsys::WouldDelete(source))
        set(source, false);
    set(target, true);
    return true;
}

bool DryRunFiles::rename(const Text& oldPath, const Text& newPath) {
    if (!isRenameSource(oldPath))
        return false;
    if (fsys::SameEntry(oldPath, newPath))
        return true;
    // Paths freed earlier count as free: after a rename of a to b, a later rename of c to a is
    // predicted to succeed.
    if (exists(newPath)) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    if (!fsys::FolderTakesName(newPath))
        return false;
    set(oldPath, false);
    set(newPath, true);
    return true;
}

bool DryRunFiles::trash(const Text& path) {
    bool present = false;
    // The path must be present, either by an earlier prediction or on disk as a rename source.
    if (known(path, &present) ? !present : !fsys::IsRenameSource(path))
        return false;
    if (!trash::WouldTrash(path))
        return false;
    set(path, false);
    return true;
}
