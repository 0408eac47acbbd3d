#include "journal/Undo.h"

#include <map>
#include <string>

#include "files/FileSystem.h"

namespace {

using State = RecordedEntry::State;

// The files as undoing finds them. A dry run acts on nothing and remembers instead what each
// step would have changed, so that later steps are foretold on the files as they would be.
class UndoFiles {
public:
    explicit UndoFiles(bool dryRun) : dryRun_(dryRun) {}

    bool dryRun() const { return dryRun_; }

    bool exists(const Text& path) const {
        const auto it = changed_.find(path.bytes());
        return it != changed_.end() ? it->second : fsys::Exists(path);
    }

    std::optional<fsys::ContentDigest> digest(const Text& path) const {
        const auto it = changed_.find(path.bytes());
        if (it != changed_.end() && !it->second)
            return std::nullopt;
        const auto moved = movedFrom_.find(path.bytes());
        return fsys::DigestOf(moved != movedFrom_.end() ? moved->second : path);
    }

    // A file going from one path to another.
    UndoResult move(const Text& from, const Text& to, UndoReason* reason) {
        if (exists(to)) {
            *reason = UndoReason::NameTaken;
            return UndoResult::Refused;
        }
        if (dryRun_) {
            if (!fsys::FolderTakesName(to)) {
                *reason = UndoReason::Failed;
                return UndoResult::Refused;
            }
            changed_[from.bytes()] = false;
            changed_[to.bytes()] = true;
            movedFrom_[to.bytes()] = from;
            return UndoResult::Would;
        }
        if (fsys::MoveNoReplace(from, to))
            return UndoResult::Done;
        *reason = fsys::Exists(to) ? UndoReason::NameTaken : UndoReason::Failed;
        return UndoResult::Refused;
    }

    UndoResult remove(const Text& path, UndoReason* reason) {
        if (dryRun_) {
            changed_[path.bytes()] = false;
            return UndoResult::Would;
        }
        if (fsys::RemoveEntry(path))
            return UndoResult::Done;
        *reason = UndoReason::Failed;
        return UndoResult::Refused;
    }

    UndoResult toTrash(const Text& path, UndoReason* reason) {
        if (dryRun_) {
            if (!trash::WouldTrash(path)) {
                *reason = UndoReason::Failed;
                return UndoResult::Refused;
            }
            changed_[path.bytes()] = false;
            return UndoResult::Would;
        }
        if (trash::MoveToTrash(path))
            return UndoResult::Done;
        *reason = UndoReason::Failed;
        return UndoResult::Refused;
    }

    UndoResult restore(const trash::Slot& slot, const Text& path, UndoReason* reason) {
        if (!exists(slot.file)) {
            *reason = UndoReason::NotInTrash;
            return UndoResult::Refused;
        }
        if (exists(path)) {
            *reason = UndoReason::NameTaken;
            return UndoResult::Refused;
        }
        if (dryRun_) {
            switch (trash::WouldRestore(slot, path)) {
            case trash::Restored::NotOurs:
                *reason = UndoReason::Foreign;
                return UndoResult::Refused;
            case trash::Restored::NotInTrash:
                *reason = UndoReason::NotInTrash;
                return UndoResult::Refused;
            case trash::Restored::Failed:
                *reason = UndoReason::Failed;
                return UndoResult::Refused;
            case trash::Restored::Done:
            case trash::Restored::NameTaken: // free by then, as an earlier step foretold
                break;
            }
            changed_[slot.file.bytes()] = false;
            changed_[path.bytes()] = true;
            return UndoResult::Would;
        }
        switch (trash::Restore(slot, path)) {
        case trash::Restored::Done:
            return UndoResult::Done;
        case trash::Restored::NameTaken:
            *reason = UndoReason::NameTaken;
            break;
        case trash::Restored::NotInTrash:
            *reason = UndoReason::NotInTrash;
            break;
        case trash::Restored::NotOurs:
            *reason = UndoReason::Foreign;
            break;
        case trash::Restored::Failed:
            *reason = UndoReason::Failed;
            break;
        }
        return UndoResult::Refused;
    }

    // An info file whose file never reached the trash (the batch stopped in between), or whose
    // file an undo put back just before it stopped.
    void dropUnusedSlot(const trash::Slot& slot, const Text& original) {
        if (!dryRun_)
            trash::DropUnused(slot, original);
    }

private:
    bool dryRun_;
    std::map<std::string, bool> changed_;
    std::map<std::string, Text> movedFrom_; // dry run: where a moved file's content still is
};

// A name alone, as a batch writes it into a folder: no "/", not "." or "..".
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// True when the path is a name directly inside the folder (which ends in "/").
bool InFolder(const Text& path, const Text& folder) {
    const std::string p = TextToPath(path);
    const std::string f = TextToPath(folder);
    return !f.empty() && f.back() == '/' && p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
           IsPlainName(p.substr(f.size()));
}

class Undoer {
public:
    Undoer(const RecordedBatch& batch, bool dryRun,
           const std::function<void(const UndoStep&)>& each)
        : batch_(batch), files_(dryRun), each_(each) {}

    void undo(const RecordedEntry& recorded) {
        const JournalEntry& e = recorded.entry;
        if (!fitsBatch(e)) {
            refuse(recorded, ActionOf(e.op), e.op == JournalOp::Trash ? e.trashed->file : e.to,
                   e.from, UndoReason::Foreign);
            return;
        }
        if (!recorded.reverted) {
            switch (e.op) {
            case JournalOp::Rename:
            case JournalOp::Move:
                moveBack(recorded);
                break;
            case JournalOp::Copy:
                removeCopy(recorded);
                break;
            case JournalOp::Trash:
                restoreTrashed(recorded);
                break;
            }
        }
        if (e.replaced && !recorded.replacedBack)
            restoreReplaced(recorded);
    }

    std::vector<UndoStep> steps;

private:
    const RecordedBatch& batch_;
    UndoFiles files_;
    const std::function<void(const UndoStep&)>& each_;

    static UndoAction ActionOf(JournalOp op) {
        switch (op) {
        case JournalOp::Copy:
            return UndoAction::RemoveCopy;
        case JournalOp::Trash:
            return UndoAction::Restore;
        case JournalOp::Move:
        case JournalOp::Rename:
            break;
        }
        return UndoAction::MoveBack;
    }

    // The picture came from the batch's folder, and its target is in the batch's destination
    // (in its folder, for a rename). A journal naming anything else is not followed.
    bool fitsBatch(const JournalEntry& e) const {
        if (!InFolder(e.from, batch_.folder))
            return false;
        switch (e.op) {
        case JournalOp::Trash:
            return e.to.isEmpty() && e.trashed && !e.replaced;
        case JournalOp::Rename:
            return InFolder(e.to, batch_.folder);
        case JournalOp::Copy:
        case JournalOp::Move:
            break;
        }
        return InFolder(e.to, batch_.destination);
    }

    void report(const RecordedEntry& r, UndoAction action, const Text& path, const Text& back,
                UndoResult result, UndoReason reason, bool replaced = false) {
        UndoStep step{r.seq, r.entry.op, action, path, back, result, reason};
        // Recorded before it is told, so that an undo stopped from now on passes it over.
        if (result == UndoResult::Done)
            MarkStepUndone(batch_.path, r.seq, replaced);
        steps.push_back(step);
        if (each_)
            each_(step);
    }

    void refuse(const RecordedEntry& r, UndoAction action, const Text& path, const Text& back,
                UndoReason reason) {
        report(r, action, path, back, UndoResult::Refused, reason);
    }

    // The file that the operation replaced is back at the target: an undo got that far before.
    bool replacedIsBack(const JournalEntry& e) const {
        return e.replaced && trash::IsSlotFile(*e.replaced, e.to) && !files_.dryRun();
    }

    void moveBack(const RecordedEntry& r) {
        const JournalEntry& e = r.entry;
        const bool atTarget = files_.exists(e.to) && !replacedIsBack(e);
        const bool atSource = files_.exists(e.from);
        if (!atTarget) {
            // Never done, or undone already (by an earlier undo or by hand): nothing to do,
            // unless the batch said it was done and the picture is nowhere.
            if (r.state == State::Done && !atSource)
                refuse(r, UndoAction::MoveBack, e.to, e.from, UndoReason::Missing);
            return;
        }
        // Begun but not finished: the target may still be the file it was to replace.
        if (r.state == State::Begun && e.replaced && !files_.exists(e.replaced->file))
            return;
        if (atSource) {
            // A move across file systems stopped after its copy, or kept a read-only source:
            // both are the same bytes, and the copy goes.
            if (e.content && files_.digest(e.to) == e.content &&
                files_.digest(e.from) == e.content) {
                UndoReason reason = UndoReason::None;
                const UndoResult result = files_.remove(e.to, &reason);
                report(r, UndoAction::RemoveCopy, e.to, Text(), result, reason);
                return;
            }
            // Unless the batch finished it, the file at the target is another one.
            if (r.state == State::Done)
                refuse(r, UndoAction::MoveBack, e.to, e.from, UndoReason::NameTaken);
            return;
        }
        if (r.state == State::Failed)
            return;
        UndoReason reason = UndoReason::None;
        const UndoResult result = files_.move(e.to, e.from, &reason);
        report(r, UndoAction::MoveBack, e.to, e.from, result, reason);
    }

    void removeCopy(const RecordedEntry& r) {
        const JournalEntry& e = r.entry;
        if (!files_.exists(e.to) || replacedIsBack(e)) {
            // Gone already, by an earlier undo or by hand: nothing is lost while the picture it
            // was copied from is still there.
            if (r.state == State::Done && !files_.exists(e.from))
                refuse(r, UndoAction::RemoveCopy, e.to, Text(), UndoReason::Missing);
            return;
        }
        const std::optional<fsys::ContentDigest> now = files_.digest(e.to);
        if (!e.content || now != e.content) {
            if (r.state == State::Done)
                refuse(r, UndoAction::RemoveCopy, e.to, Text(), UndoReason::Changed);
            return;
        }
        // Begun but not finished, and the file it was to replace never left: the same bytes
        // there are that file, not a copy.
        if (r.state != State::Done && e.replaced && !files_.exists(e.replaced->file))
            return;
        UndoReason reason = UndoReason::None;
        if (files_.digest(e.from) == e.content) {
            const UndoResult result = files_.remove(e.to, &reason);
            report(r, UndoAction::RemoveCopy, e.to, Text(), result, reason);
        } else {
            // The copy may be the only one left of the picture.
            const UndoResult result = files_.toTrash(e.to, &reason);
            report(r, UndoAction::TrashCopy, e.to, Text(), result, reason);
        }
    }

    void restoreTrashed(const RecordedEntry& r) {
        const JournalEntry& e = r.entry;
        const trash::Slot& slot = *e.trashed;
        // The very file is back in its place: an undo got that far before.
        if (!files_.dryRun() && trash::IsSlotFile(slot, e.from)) {
            files_.dropUnusedSlot(slot, e.from);
            return;
        }
        if (!files_.exists(slot.file)) {
            if (r.state != State::Done && files_.exists(e.from)) {
                files_.dropUnusedSlot(slot, e.from);
                return;
            }
            if (r.state == State::Failed)
                return;
            refuse(r, UndoAction::Restore, slot.file, e.from, UndoReason::NotInTrash);
            return;
        }
        UndoReason reason = UndoReason::None;
        const UndoResult result = files_.restore(slot, e.from, &reason);
        report(r, UndoAction::Restore, slot.file, e.from, result, reason);
    }

    void restoreReplaced(const RecordedEntry& r) {
        const trash::Slot& slot = *r.entry.replaced;
        if (!files_.exists(slot.file)) {
            files_.dropUnusedSlot(slot, r.entry.to);
            return;
        }
        UndoReason reason = UndoReason::None;
        const UndoResult result = files_.restore(slot, r.entry.to, &reason);
        report(r, UndoAction::Restore, slot.file, r.entry.to, result, reason, true);
    }
};

} // namespace

std::vector<UndoStep> UndoBatch(const RecordedBatch& batch, bool dryRun,
                                const std::function<void(const UndoStep&)>& each) {
    Undoer undoer(batch, dryRun, each);
    for (auto it = batch.entries.rbegin(); it != batch.entries.rend(); ++it)
        undoer.undo(*it);
    return undoer.steps;
}
