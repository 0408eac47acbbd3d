#include "batch/PictureFiles.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "files/FileRecords.h"
#include "files/FileSystem.h"
#include "imaging/PreparedPicture.h"
#include "journal/Journal.h"
#include "picturelist/PicturePaths.h"
#include "trash/Trash.h"

Text BuildNewPictureName(const Text& pattern, std::int32_t counter, const Text& oldName) {
    const Text base = ReplaceText(pattern, U8("[i]"), IntToText(counter), false);
    return ConcatText(base, FileExtension(oldName));
}

bool IsPlainFileName(const Text& name) {
    if (name.isEmpty())
        return false;
    const std::string path = TextToPath(name);
    if (path.empty() || path == "." || path == ".." ||
        path.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return false;
    // A text that does not come back unchanged would name some other file on disk.
    const std::optional<Text> back = TextFromPath(path);
    return back && *back == name;
}

// Whatever the cache kept of a picture that was deleted, moved away or replaced goes too.
bool DeletePictureFile(const MeasuredFile& file) {
    const bool deleted = fsys::DeleteFile(file.path, file.measured());
    ForgetPreparedPicture(file.path);
    return deleted;
}

namespace {

// Where an operation's intent and end are written, when it is recorded.
struct Recorder {
    BatchJournal* journal = nullptr;
    bool required = false;

    // False when the operation must not start. `seq` is 0 when it goes unrecorded.
    bool begin(const JournalEntry& entry, int* seq) const {
        *seq = 0;
        if (!journal)
            return true;
        if (const std::optional<int> s = journal->begin(entry)) {
            *seq = *s;
            return true;
        }
        return !required;
    }
    void finish(int seq, bool ok) const {
        if (journal && seq > 0)
            journal->finish(seq, ok);
    }
    // What the copied bytes were, so that undoing can tell the copy from another file.
    bool digest(const Text& source, JournalEntry& entry) const {
        if (!journal)
            return true;
        entry.content = fsys::DigestOf(source);
        return entry.content || !required;
    }
};

JournalEntry Entry(JournalOp op, const Text& from, const Text& to) {
    JournalEntry entry;
    entry.op = op;
    entry.from = AbsoluteEntryPath(from);
    if (!to.isEmpty())
        entry.to = AbsoluteEntryPath(to);
    return entry;
}

// The stamp the operation holds the source to: the one it was measured with, else the file as
// it is now, so that what the journal records of it is what is copied.
MeasuredFile Stamped(const MeasuredFile& file) {
    return file.stamp ? file : MeasuredFile(file.path, fsys::StampOf(file.path));
}

bool StillMeasured(const MeasuredFile& file) {
    return !file.stamp || fsys::StillAsStamped(file.path, *file.stamp);
}

// Moves the source to a free target name: a rename that cannot replace, else (across file
// systems) a copy that cannot replace, after which the source is deleted, but only while its
// entry still holds the file that was copied and the copy is on the disk.
bool MoveNoReplace(const MeasuredFile& source, const Text& target) {
    if (fsys::RenameNoReplace(source.path, target, source.measured()))
        return true;
    const fsys::Failure failure = fsys::LastFailure();
    if (failure.error != EXDEV)
        return false;
    const std::optional<fsys::FileId> copied = fsys::IdentityOf(source.path);
    if (!copied || !fsys::CopyFileNoReplace(source.path, target, source.measured()))
        return false;
    if (!fsys::SameFile(source.path, target) && fsys::IdentityOf(source.path) == copied)
        fsys::DeleteFile(source.path); // a source that stays leaves the picture in both folders
    return true;
}

// The move onto a file that could not go to the trash: a copy that replaces it, with the source
// deleted as above. The copy refuses a target that is the source itself, so a picture moved onto
// itself is never deleted; when the destination reaches the picture folder by another way
// (another mount of it), the copy has just taken the source's place and the source stays.
bool MoveReplacing(const MeasuredFile& source, const Text& target) {
    const std::optional<fsys::FileId> copied = fsys::IdentityOf(source.path);
    if (!copied || !fsys::CopyFile(source.path, target, source.measured()))
        return false;
    if (fsys::FlushFile(target) && !fsys::SameFile(source.path, target) &&
        fsys::IdentityOf(source.path) == copied)
        fsys::DeleteFile(source.path);
    return true;
}

// Puts a picture at target, recorded, never over a file it did not decide to replace. A file
// found there goes to the trash first, its place reserved before the intent is written, and
// comes back if placing fails; with `noReplace` the picture is not placed at all. A name taken
// after the decision (placeNoReplace fails with NameTaken) is handled the same way on the next
// round. Where no trash can be used, `replacing` replaces the file found when the operation
// started, and the journal says that no trash holds it; a name taken later is then left alone.
bool PlaceRecorded(const Recorder& rec, const JournalEntry& entry, bool noReplace,
                   const Text& source, const Text& target,
                   const std::function<bool()>& placeNoReplace,
                   const std::function<bool()>& replacing) {
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        const bool taken = fsys::Exists(target);
        if (taken && noReplace) {
            fsys::RecordFailure(fsys::FailureCause::NameTaken);
            return false;
        }
        // What took the name meanwhile may be nothing a copy replaces (a folder, a read-only file).
        if (taken && round > 0 && !fsys::WouldCopy(source, target))
            return false;
        JournalEntry step = entry;
        if (taken)
            step.replaced = trash::Reserve(target);
        int seq = 0;
        if (!rec.begin(step, &seq)) {
            if (step.replaced)
                trash::Release(*step.replaced);
            return false;
        }
        if (taken && !(step.replaced && trash::MoveIn(target, *step.replaced))) {
            // No trash took the file. One found when the operation was decided is replaced
            // directly, recorded as such; one that came afterwards is nobody's to replace.
            if (step.replaced || round > 0) {
                rec.finish(seq, false);
                step.replaced.reset();
                if (round > 0) {
                    fsys::RecordFailure(fsys::FailureCause::NameTaken);
                    return false;
                }
                if (!rec.begin(step, &seq))
                    return false;
            }
            const bool ok = replacing();
            rec.finish(seq, ok);
            return ok;
        }
        const bool ok = placeNoReplace();
        const fsys::Failure failure = fsys::LastFailure();
        if (!ok && step.replaced)
            trash::Restore(*step.replaced, target); // stays in the trash if the name is taken
        rec.finish(seq, ok);
        if (ok || failure.cause != fsys::FailureCause::NameTaken)
            return ok;
        fsys::RecordFailure(failure.cause, failure.error);
    }
    return false;
}

bool CopyRecorded(const Recorder& rec, bool noReplace, const MeasuredFile& picture,
                  const Text& target) {
    // The same checks the copy itself makes: no folder, no read-only file and not the source
    // itself at the target.
    if (!fsys::WouldCopy(picture.path, target))
        return false;
    if (noReplace && fsys::Exists(target)) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    const MeasuredFile source = Stamped(picture);
    JournalEntry entry = Entry(JournalOp::Copy, source.path, target);
    if (!rec.digest(source.path, entry) || !StillMeasured(source))
        return false;
    const bool ok = PlaceRecorded(
        rec, entry, noReplace, source.path, target,
        [&] { return fsys::CopyFileNoReplace(source.path, target, source.measured()); },
        [&] { return fsys::CopyFile(source.path, target, source.measured()); });
    ForgetPreparedPicture(target);
    return ok;
}

bool MoveRecorded(const Recorder& rec, bool noReplace, const MeasuredFile& picture,
                  const Text& target) {
    if (!fsys::IsRenameSource(picture.path))
        return false;
    if (fsys::SameEntry(picture.path, target))
        return StillMeasured(picture);
    const bool taken = fsys::Exists(target);
    if (taken && noReplace) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    if (taken && !fsys::WouldCopy(picture.path, target))
        return false;
    const MeasuredFile source = Stamped(picture);
    JournalEntry entry = Entry(JournalOp::Move, source.path, target);
    // Across file systems the move is a copy: its bytes are recorded as a copy's are.
    if (fsys::DeviceOf(source.path) != fsys::DeviceOf(fsys::FolderOfPath(target)) &&
        !rec.digest(source.path, entry))
        return false;
    if (!StillMeasured(source))
        return false;
    const bool ok = PlaceRecorded(
        rec, entry, noReplace, source.path, target, [&] { return MoveNoReplace(source, target); },
        [&] { return MoveReplacing(source, target); });
    ForgetPreparedPicture(source.path);
    ForgetPreparedPicture(target);
    return ok;
}

bool RenameRecorded(const Recorder& rec, const MeasuredFile& old, const Text& newPath) {
    if (!fsys::IsRenameSource(old.path))
        return false;
    if (fsys::SameEntry(old.path, newPath))
        return StillMeasured(old);
    if (fsys::Exists(newPath)) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    if (!StillMeasured(old))
        return false;
    int seq = 0;
    if (!rec.begin(Entry(JournalOp::Rename, old.path, newPath), &seq))
        return false;
    const bool ok = fsys::RenameNoReplace(old.path, newPath, old.measured());
    ForgetPreparedPicture(old.path);
    rec.finish(seq, ok);
    return ok;
}

bool TrashRecorded(const Recorder& rec, const MeasuredFile& picture) {
    if (!fsys::IsRenameSource(picture.path) || !StillMeasured(picture))
        return false;
    const std::optional<trash::Slot> slot = trash::Reserve(picture.path);
    if (!slot)
        return false;
    JournalEntry entry = Entry(JournalOp::Trash, picture.path, Text());
    entry.trashed = slot;
    int seq = 0;
    if (!rec.begin(entry, &seq)) {
        trash::Release(*slot);
        return false;
    }
    // Checked again at the last moment: reserving and recording take a while.
    bool ok = StillMeasured(picture);
    if (ok)
        ok = trash::MoveIn(picture.path, *slot);
    else
        trash::Release(*slot);
    ForgetPreparedPicture(picture.path);
    rec.finish(seq, ok);
    return ok;
}

} // namespace

bool CopyPictureFile(const MeasuredFile& source, const Text& target) {
    return CopyRecorded(Recorder(), false, source, target);
}

bool MovePictureFile(const MeasuredFile& source, const Text& target) {
    return MoveRecorded(Recorder(), false, source, target);
}

bool RenamePictureFile(const MeasuredFile& oldPath, const Text& newPath) {
    ForgetPreparedPicture(oldPath.path);
    return fsys::RenameNoReplace(oldPath.path, newPath, oldPath.measured());
}

bool TrashPictureFile(const MeasuredFile& path) {
    return TrashRecorded(Recorder(), path);
}

namespace {

// A name that would lead out of its folder fails before any file operation, and says why.
bool PlainNameOrRecord(const Text& name) {
    if (IsPlainFileName(name))
        return true;
    fsys::RecordFailure(fsys::FailureCause::NameNotAllowed);
    return false;
}

} // namespace

const PictureFileOperations& PictureFileOperations::Real() {
    static const PictureFileOperations real{DeletePictureFile, CopyPictureFile, MovePictureFile,
                                            RenamePictureFile, TrashPictureFile};
    return real;
}

PictureFileOperations PictureFileOperations::Recorded(BatchJournal& journal, bool journalRequired,
                                                      bool noReplace) {
    const Recorder rec{&journal, journalRequired};
    PictureFileOperations files;
    files.remove = DeletePictureFile;
    files.copy = [rec, noReplace](const MeasuredFile& source, const Text& target) {
        return CopyRecorded(rec, noReplace, source, target);
    };
    files.move = [rec, noReplace](const MeasuredFile& source, const Text& target) {
        return MoveRecorded(rec, noReplace, source, target);
    };
    files.rename = [rec](const MeasuredFile& oldPath, const Text& newPath) {
        return RenameRecorded(rec, oldPath, newPath);
    };
    files.trash = [rec](const MeasuredFile& path) {
        return TrashRecorded(rec, path);
    };
    return files;
}

bool DeletePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                        const PictureStamp& stamp) {
    return PlainNameOrRecord(name) && files.remove(MeasuredFile(ConcatText(folder, name), stamp));
}

bool CopyPictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination, const PictureStamp& stamp) {
    return PlainNameOrRecord(name) &&
           files.copy(MeasuredFile(ConcatText(folder, name), stamp), ConcatText(destination, name));
}

bool MovePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination, const PictureStamp& stamp) {
    return PlainNameOrRecord(name) &&
           files.move(MeasuredFile(ConcatText(folder, name), stamp), ConcatText(destination, name));
}

bool TrashPictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                       const PictureStamp& stamp) {
    return PlainNameOrRecord(name) && files.trash(MeasuredFile(ConcatText(folder, name), stamp));
}

PictureRenaming::Step PictureRenaming::renameNext(const PictureFileOperations& files,
                                                  const Text& folder, const Text& oldName,
                                                  const Text& pattern, const PictureStamp& stamp) {
    Step step;
    step.newName = BuildNewPictureName(pattern, counter_, oldName);
    // A name with a separator or one that is "." or ".." would lead out of the folder.
    if (!PlainNameOrRecord(oldName) || !PlainNameOrRecord(step.newName))
        return step;
    step.renamed = files.rename(MeasuredFile(ConcatText(folder, oldName), stamp),
                                ConcatText(folder, step.newName));
    if (step.renamed)
        ++counter_;
    return step;
}
