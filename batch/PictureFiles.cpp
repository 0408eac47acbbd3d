#include "batch/PictureFiles.h"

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
bool DeletePictureFile(const Text& path) {
    const bool deleted = fsys::DeleteFile(path);
    ForgetPreparedPicture(path);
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

Text FolderOfPath(const Text& path) {
    const std::string p = TextToPath(path);
    const size_t slash = p.rfind('/');
    return TextFromPath(slash == std::string::npos ? std::string(".")
                                                   : (slash == 0 ? "/" : p.substr(0, slash)))
        .value_or(Text());
}

// The move as it always was: a rename that cannot replace, else a copy onto the target.
bool MoveReplacing(const Text& source, const Text& target) {
    // A rename that fails when the target exists, or across file systems.
    if (fsys::RenameNoReplace(source, target))
        return true;
    // The copy refuses a target that is the source itself, so a picture moved onto itself is
    // never deleted. The source is deleted only once the copy is on the disk, and only while
    // its entry still holds the file that was copied: when the destination reaches the picture
    // folder by another way (another mount of it), the copy has just taken the source's place.
    const std::optional<fsys::FileId> copied = fsys::IdentityOf(source);
    if (!copied || !fsys::CopyFile(source, target))
        return false;
    if (fsys::FlushFile(target) && !fsys::SameFile(source, target) &&
        fsys::IdentityOf(source) == copied)
        fsys::DeleteFile(source); // a source that stays leaves the picture in both folders
    return true;
}

// Puts a picture at target, recorded. A file already there (`taken`) goes to the trash first,
// its place reserved before the intent is written, and comes back if placing fails; where no
// trash can be used, `replacing` replaces it as the operation always did.
bool PlaceRecorded(const Recorder& rec, JournalEntry entry, bool taken, const Text& target,
                   const std::function<bool()>& placeNoReplace,
                   const std::function<bool()>& replacing) {
    if (taken)
        entry.replaced = trash::Reserve(target);
    int seq = 0;
    if (!rec.begin(entry, &seq)) {
        if (entry.replaced)
            trash::Release(*entry.replaced);
        return false;
    }
    bool ok = false;
    if (entry.replaced && trash::MoveIn(target, *entry.replaced)) {
        ok = placeNoReplace();
        if (!ok)
            trash::Restore(*entry.replaced, target);
    } else {
        ok = replacing();
    }
    rec.finish(seq, ok);
    return ok;
}

bool CopyRecorded(const Recorder& rec, bool noReplace, const Text& source, const Text& target) {
    // The same checks the copy itself makes: no folder, no read-only file and not the source
    // itself at the target.
    if (!fsys::WouldCopy(source, target))
        return false;
    const bool taken = fsys::Exists(target);
    if (taken && noReplace) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    JournalEntry entry = Entry(JournalOp::Copy, source, target);
    if (!rec.digest(source, entry))
        return false;
    const bool ok = PlaceRecorded(
        rec, std::move(entry), taken, target, [&] { return fsys::CopyNoReplace(source, target); },
        [&] {
            return noReplace ? fsys::CopyNoReplace(source, target) : fsys::CopyFile(source, target);
        });
    ForgetPreparedPicture(target);
    return ok;
}

bool MoveRecorded(const Recorder& rec, bool noReplace, const Text& source, const Text& target) {
    if (!fsys::IsRenameSource(source))
        return false;
    if (fsys::SameEntry(source, target))
        return true;
    const bool taken = fsys::Exists(target);
    if (taken && noReplace) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    if (taken && !fsys::WouldCopy(source, target))
        return false;
    JournalEntry entry = Entry(JournalOp::Move, source, target);
    // Across file systems the move is a copy: its bytes are recorded as a copy's are.
    if (fsys::DeviceOf(source) != fsys::DeviceOf(FolderOfPath(target)) &&
        !rec.digest(source, entry))
        return false;
    const bool ok = PlaceRecorded(
        rec, std::move(entry), taken, target, [&] { return fsys::MoveNoReplace(source, target); },
        [&] {
            return noReplace ? fsys::MoveNoReplace(source, target) : MoveReplacing(source, target);
        });
    ForgetPreparedPicture(source);
    ForgetPreparedPicture(target);
    return ok;
}

bool RenameRecorded(const Recorder& rec, const Text& oldPath, const Text& newPath) {
    if (!fsys::IsRenameSource(oldPath))
        return false;
    if (fsys::SameEntry(oldPath, newPath))
        return true;
    if (fsys::Exists(newPath)) {
        fsys::RecordFailure(fsys::FailureCause::NameTaken);
        return false;
    }
    int seq = 0;
    if (!rec.begin(Entry(JournalOp::Rename, oldPath, newPath), &seq))
        return false;
    const bool ok = fsys::RenameNoReplace(oldPath, newPath);
    ForgetPreparedPicture(oldPath);
    rec.finish(seq, ok);
    return ok;
}

bool TrashRecorded(const Recorder& rec, const Text& path) {
    if (!fsys::IsRenameSource(path))
        return false;
    const std::optional<trash::Slot> slot = trash::Reserve(path);
    if (!slot)
        return false;
    JournalEntry entry = Entry(JournalOp::Trash, path, Text());
    entry.trashed = slot;
    int seq = 0;
    if (!rec.begin(entry, &seq)) {
        trash::Release(*slot);
        return false;
    }
    const bool ok = trash::MoveIn(path, *slot);
    ForgetPreparedPicture(path);
    rec.finish(seq, ok);
    return ok;
}

} // namespace

bool CopyPictureFile(const Text& source, const Text& target) {
    return CopyRecorded(Recorder(), false, source, target);
}

bool MovePictureFile(const Text& source, const Text& target) {
    return MoveRecorded(Recorder(), false, source, target);
}

bool RenamePictureFile(const Text& oldPath, const Text& newPath) {
    ForgetPreparedPicture(oldPath);
    return fsys::RenameNoReplace(oldPath, newPath);
}

bool TrashPictureFile(const Text& path) {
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
    files.copy = [rec, noReplace](const Text& source, const Text& target) {
        return CopyRecorded(rec, noReplace, source, target);
    };
    files.move = [rec, noReplace](const Text& source, const Text& target) {
        return MoveRecorded(rec, noReplace, source, target);
    };
    files.rename = [rec](const Text& oldPath, const Text& newPath) {
        return RenameRecorded(rec, oldPath, newPath);
    };
    files.trash = [rec](const Text& path) {
        return TrashRecorded(rec, path);
    };
    return files;
}

bool DeletePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name) {
    return PlainNameOrRecord(name) && files.remove(ConcatText(folder, name));
}

bool CopyPictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination) {
    return PlainNameOrRecord(name) &&
           files.copy(ConcatText(folder, name), ConcatText(destination, name));
}

bool MovePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination) {
    return PlainNameOrRecord(name) &&
           files.move(ConcatText(folder, name), ConcatText(destination, name));
}

bool TrashPictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name) {
    return PlainNameOrRecord(name) && files.trash(ConcatText(folder, name));
}

PictureRenaming::Step PictureRenaming::renameNext(const PictureFileOperations& files,
                                                  const Text& folder, const Text& oldName,
                                                  const Text& pattern) {
    Step step;
    step.newName = BuildNewPictureName(pattern, counter_, oldName);
    // A name with a separator or one that is "." or ".." would lead out of the folder.
    if (!PlainNameOrRecord(oldName) || !PlainNameOrRecord(step.newName))
        return step;
    step.renamed = files.rename(ConcatText(folder, oldName), ConcatText(folder, step.newName));
    if (step.renamed)
        ++counter_;
    return step;
}
