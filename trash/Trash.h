#pragma once

#include <cstdint>
#include <optional>

#include "text/Text.h"

// The desktop's trash, as file managers keep it: a file goes to the trash of the file system it
// lies on, with an info file telling where it came from and when, so that a file manager lists
// it and can put it back.
//   - On the file system of the user's data folder ($XDG_DATA_HOME, by default
//     ~/.local/share): the home trash, $XDG_DATA_HOME/Trash.
//   - Elsewhere, at the top folder of the file's mount: $top/.Trash/$uid when $top/.Trash is a
//     real folder (not a link) with the sticky bit set, else $top/.Trash-$uid, made when
//     missing and used only when it is the user's own folder and no link.
// A file is never carried to another file system on its way to the trash: where no trash of
// its own file system can be used, it stays where it is.
namespace trash {

// A place in a trash: the file's path under files/ and its info file under info/, with the inode
// and size of the file put there (0 and -1 where not known), so that only that file comes back.
struct Slot {
    Text file;
    Text info;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    bool operator==(const Slot&) const = default;
};

// Finds the trash for the file at `path` and takes a free name in it by writing its info file
// (the original path and the time). Nothing when no trash can be used or the path names no
// file. The slot is taken until MoveIn or Release.
std::optional<Slot> Reserve(const Text& path);

// Moves the file into its reserved slot; on failure the slot is released and the file stays.
bool MoveIn(const Text& path, const Slot& slot);

// Gives a reserved slot up: its info file goes.
void Release(const Slot& slot);

// Reserve and MoveIn in one.
std::optional<Slot> MoveToTrash(const Text& path);

// True when MoveToTrash would find a trash for the file (creates nothing).
bool WouldTrash(const Text& path);

// True when the slot lies in a trash of this user (the home trash, or one at the top of a mount
// under the user's id), both its folders are the user's own, and its info file is the user's and
// names `original` as the place the file came from. Nothing else is ever restored or dropped.
bool IsOwnSlot(const Slot& slot, const Text& original);

// True when the entry at `path` is the file the slot recorded (same inode and size), so that a
// file put back earlier is told from another of the same name.
bool IsSlotFile(const Slot& slot, const Text& path);

// Drops the info file of a slot whose file never reached the trash; only an own slot for
// `original` whose file is not there.
void DropUnused(const Slot& slot, const Text& original);

// Puts the file of a slot back at `path`, never replacing an entry there, and drops its info
// file. Only an own slot for `path` (NotOurs otherwise) holding the file it recorded (NotInTrash
// otherwise) is restored.
enum class Restored { Done, NotInTrash, NameTaken, NotOurs, Failed };
Restored Restore(const Slot& slot, const Text& path);
// What Restore would do, touching nothing.
Restored WouldRestore(const Slot& slot, const Text& path);

} // namespace trash
