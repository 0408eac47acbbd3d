#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "files/FileSystem.h"
#include "text/Text.h"

class BatchJournal;

// The single-picture operations every batch is made of, the rename numbering, and the checks
// that keep a name inside its folder. They need no window: the window and the command line run
// the same ones.
// A failing operation records its cause for the calling thread (fsys::LastFailure), a name
// refused as leading out of its folder too.

// The pattern with every "[i]" (letters without case, only at character boundaries) replaced
// by the counter's digits, followed by the extension of the old name.
Text BuildNewPictureName(const Text& pattern, std::int32_t counter, const Text& oldName);

// True when the name stays inside the folder it is joined to: not empty, not "." or "..", no
// "/" and no NUL, and naming exactly this text on disk.
bool IsPlainFileName(const Text& name);

// A picture file as a batch meets it: its path and, when known, the stamp it was listed or
// measured with. Every operation below acts on a picture with a stamp only while its path still
// names that file, unchanged; otherwise it touches nothing and fails with Changed.
struct MeasuredFile {
    MeasuredFile(const Text& path) : path(path) {} // NOLINT: a path alone has nothing to compare
    MeasuredFile(const Text& path, const std::optional<fsys::FileStamp>& stamp)
        : path(path), stamp(stamp) {}
    const fsys::FileStamp* measured() const { return stamp ? &*stamp : nullptr; }

    Text path;
    std::optional<fsys::FileStamp> stamp;
};

// Deletes a file for good; a read-only file (no write bit for anyone) is refused.
bool DeletePictureFile(const MeasuredFile& file);
// Copies source onto target, replacing a file there. Never copies a file onto itself. The file
// replaced goes to the desktop's trash first; where no trash can be used it is replaced as
// before, and a copy that fails brings it back. A file that takes the target's name while the
// copy is under way is never overwritten: it goes to the trash like any replaced file.
bool CopyPictureFile(const MeasuredFile& source, const Text& target);
// Moves source to target: a rename that cannot replace, else a copy onto target followed by
// deleting the source. True when the picture reached the target, even if the source could not
// be deleted afterwards. The only copy of a picture is never deleted. A file replaced at the
// target goes to the trash first, as with a copy.
bool MovePictureFile(const MeasuredFile& source, const Text& target);
// Gives the file a new path, never replacing a file. The name it already bears succeeds.
bool RenamePictureFile(const MeasuredFile& oldPath, const Text& newPath);
// Moves the file to the desktop's trash (see trash/Trash.h). False when no trash can be used;
// the file then stays where it is.
bool TrashPictureFile(const MeasuredFile& path);

// --- One picture of a batch, as every batch handles it. ---

// The single-file operations a batch applies. Real() holds the five above; a dry run puts its
// predictions in their place.
struct PictureFileOperations {
    std::function<bool(const MeasuredFile& path)> remove;
    std::function<bool(const MeasuredFile& source, const Text& target)> copy;
    std::function<bool(const MeasuredFile& source, const Text& target)> move;
    std::function<bool(const MeasuredFile& oldPath, const Text& newPath)> rename;
    std::function<bool(const MeasuredFile& path)> trash;

    static const PictureFileOperations& Real();
    // The real operations of a batch that records each copy, move, rename and trash in the
    // journal before it starts and after it ends. With `journalRequired`, an operation whose
    // intent cannot be recorded is not done (it fails); without, it is done unrecorded. With
    // `noReplace`, a copy or move to a name already taken fails and touches nothing.
    static PictureFileOperations Recorded(BatchJournal& journal, bool journalRequired,
                                          bool noReplace);
};

// Deletes, copies or moves the picture `name` of `folder` (destination: a folder text ending in
// "/"). A name that would lead out of its folder is refused before any file operation. With a
// stamp, the picture is acted on only while it is still the file listed or measured.
using PictureStamp = std::optional<fsys::FileStamp>;
bool DeletePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                        const PictureStamp& stamp = {});
bool CopyPictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination, const PictureStamp& stamp = {});
bool MovePictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                      const Text& destination, const PictureStamp& stamp = {});
bool TrashPictureNamed(const PictureFileOperations& files, const Text& folder, const Text& name,
                       const PictureStamp& stamp = {});

// The numbering of a batch rename: the counter starts at 1 and advances only after a rename
// that succeeded, so a failure leaves its number to the next picture.
class PictureRenaming {
public:
    struct Step {
        Text newName; // the name built for the picture, also when the rename failed
        bool renamed = false;
    };
    // Renames the picture `oldName` of `folder` after the pattern (read afresh for every
    // picture by the caller). Names that would lead out of the folder are refused.
    Step renameNext(const PictureFileOperations& files, const Text& folder, const Text& oldName,
                    const Text& pattern, const PictureStamp& stamp = {});

private:
    std::int32_t counter_ = 1;
};
