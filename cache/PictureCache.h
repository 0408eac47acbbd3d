#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>

#include "files/FileRecords.h"
#include "imaging/PreparedPicture.h"

// The cache of prepared pictures that lives on between runs: for each picture file prepared, its
// measurement (0 by 0 when it does not decode) and, when it was prepared for the preview, the
// preview exactly as the box draws it. A SQLite database in WAL mode, so that the window and the
// command line can use it at once.
//
// An entry is found by the file's path and the decoding's fingerprint, and it counts only while
// the file's whole stamp (device, inode, size, modification and change times) is the one it was
// stored with; a file changed within the last moments before it was read is not stored at all,
// as a change within the file system's clock step would not show in its stamp. Whatever goes
// wrong (no folder, a database that is corrupt, locked, full, read-only or of another layout)
// makes the cache give nothing and keep nothing: it never fails a preparation.

inline constexpr std::int64_t kDefaultCacheBytes = std::int64_t(1) << 30;

struct PictureCacheSettings {
    QString folder; // holds the database; made (mode 0700) when missing
    std::int64_t maxBytes = kDefaultCacheBytes;
    // How long a file must have stayed unchanged before it was read, for its picture to be kept.
    std::int64_t settleNs = std::int64_t(2) * 1000 * 1000 * 1000;
};

// $XDG_CACHE_HOME/picture-filter, or ~/.cache/picture-filter (the home from the password
// database when HOME is unset).
QString DefaultCacheFolder();

// Whether a cache folder may be used: it (or, before it is made, the folder it would be made in)
// and the folders above it are the user's or root's and writable by no one else, the folder
// itself is the user's and no link, and so are its database files where they exist. A cache
// another user could have written to is never read: its entries could be forged.
fsys::Trust CacheFolderTrust(const QString& folder);
// True when PICTURE_FILTER_NO_CACHE is set to anything but "" or "0".
bool CacheTurnedOffByEnvironment();

class PictureCache final : public PreparedPictureMemory {
public:
    // Nothing is touched until the first use.
    explicit PictureCache(PictureCacheSettings settings);
    ~PictureCache() override;
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    std::optional<Recalled> recall(const Text& path, const fsys::FileStamp& stamp,
                                   QSize area) override;
    void remember(const Text& path, const fsys::FileStamp& stamp, QSize area,
                  const PictureSize& size, const PreviewPicture& preview,
                  std::int64_t openedAtNs) override;
    void forget(const Text& path) override;

    // Entries to keep are written in batches, a few hundred at a time or within 100 ms of the
    // first of them (at the next use of the cache), and when the cache is destroyed; this writes
    // those still waiting now.
    void flush();

    // Whether the database could be opened and is being used.
    bool usable();
    // The entries kept, the bytes they take in the database, and the bytes of the database file
    // (for tests and figures); -1 when it cannot be used.
    std::int64_t entryCount();
    std::int64_t storedBytes();
    std::int64_t databaseBytes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Empties the cache in the folder: every entry goes, also when the database is damaged or of
// another layout (its files are then removed). False when something could not be removed.
bool ClearPictureCache(const QString& folder);

// The user's cache (DefaultCacheFolder), made the preparations' memory while this lives; nothing
// when not wanted, when the environment turns it off, or when there is no folder for it.
class UserPictureCache {
public:
    explicit UserPictureCache(bool wanted = true);
    ~UserPictureCache();
    UserPictureCache(const UserPictureCache&) = delete;
    UserPictureCache& operator=(const UserPictureCache&) = delete;

    // The folder of a cache that was wanted but not used because it fails CacheFolderTrust;
    // empty otherwise.
    const QString& refusedFolder() const { return refusedFolder_; }

private:
    std::unique_ptr<PictureCache> cache_;
    QString refusedFolder_;
};
