#include "cache/PictureCache.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <QDir>
#include <QFile>

#include <sqlite3.h>
#include <zlib.h>

#include "cache/StoredPreview.h"
#include "files/FileRecords.h"
#include "files/FileSystem.h"
#include "imaging/DecoderVersion.h"

namespace {

const char* const kDatabaseName = "pictures.sqlite3";
constexpr int kLayoutVersion = 1;
// Another process writing holds the database this long at most before this one gives up.
constexpr int kBusyTimeoutMs = 250;
// Entries found are marked as used in one write for this many.
constexpr std::size_t kTouchBatch = 256;
// Entries to keep are written together, in one transaction: when this many wait, when their
// previews take this many bytes, or when the first of them has waited this long.
constexpr std::size_t kWriteBatch = 512;
constexpr std::int64_t kWriteBatchBytes = std::int64_t(8) << 20;
constexpr std::int64_t kWriteBatchMs = 100;
// Eviction brings the database down to this share of the limit, so it does not run per entry.
constexpr double kEvictTo = 0.9;

const char* const kSchema = R"sql(
CREATE TABLE pictures(
    id INTEGER PRIMARY KEY,
    path BLOB NOT NULL,
    decoding TEXT NOT NULL,
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    changed_ns INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    area_width INTEGER NOT NULL,
    area_height INTEGER NOT NULL,
    used INTEGER NOT NULL,
    checksum INTEGER NOT NULL,
    preview_check INTEGER NOT NULL,
    preview BLOB,
    UNIQUE(path, decoding));
CREATE INDEX pictures_used ON pictures(used, id);
)sql";

std::int64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string DatabasePath(const QString& folder) {
    return QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kDatabaseName)))
        .toStdString();
}

// Removes the database and its companions; a name that holds no file is passed over.
void RemoveDatabaseFiles(const std::string& database) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (const std::optional<Text> file = TextFromPath(database + suffix))
            fsys::RemoveEntry(*file);
}

// Why the database's path names nothing (0 when it names a file, links followed).
int DatabaseError(const std::string& database) {
    const std::optional<Text> file = TextFromPath(database);
    return file ? fsys::EntryError(*file) : ENOENT;
}

bool IsDamage(int code) {
    code &= 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// One prepared statement, reset for its next use when this goes. It holds the place the
// statement is kept in, which is emptied when a damaged database is closed meanwhile.
class Use {
public:
    explicit Use(sqlite3_stmt* const& statement) : place_(statement), s(statement) {}
    ~Use() {
        if (place_) {
            sqlite3_reset(place_);
            sqlite3_clear_bindings(place_);
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    sqlite3_stmt* const& place_;

public:
    sqlite3_stmt* const s;
};

struct Key {
    std::string path;
    fsys::FileStamp stamp;
};

void BindStamp(sqlite3_stmt* s, const fsys::FileStamp& stamp) {
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(stamp.device));
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(stamp.inode));
    sqlite3_bind_int64(s, 5, stamp.size);
    sqlite3_bind_int64(s, 6, stamp.modifiedNs);
    sqlite3_bind_int64(s, 7, stamp.changedNs);
}

// What an entry says, in one checksum: its key, the file's stamp, the measurement, the preview's
// area, and the stored preview's length and own checksum. A damaged or mixed-up entry does not
// match it.
std::int64_t EntryChecksum(const Key& key, const std::string& decoding, const PictureSize& size,
                           QSize area, std::int64_t previewLength, std::int64_t previewCheck) {
    std::string fields = key.path;
    fields += '\0';
    fields += decoding;
    fields += '\0';
    for (const std::int64_t v :
         {std::int64_t(key.stamp.device), std::int64_t(key.stamp.inode), key.stamp.size,
          key.stamp.modifiedNs, key.stamp.changedNs, std::int64_t(size.width),
          std::int64_t(size.height), std::int64_t(area.width()), std::int64_t(area.height()),
          previewLength, previewCheck})
        fields += std::to_string(v) + ',';
    return std::int64_t(::crc32(::crc32(0, nullptr, 0),
                                reinterpret_cast<const Bytef*>(fields.data()),
                                uInt(fields.size())));
}

// A set of 64-bit hashes, open-addressed; 0 stands for the hash 1.
class HashMarks {
public:
    void clear() {
        slots_.clear();
        count_ = 0;
    }
    bool contains(std::uint64_t hash) const {
        if (slots_.empty())
            return false;
        hash = hash ? hash : 1;
        for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at] == hash)
                return true;
            if (slots_[at] == 0)
                return false;
        }
    }
    void insert(std::uint64_t hash) {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        hash = hash ? hash : 1;
        std::size_t at = hash & (slots_.size() - 1);
        while (slots_[at] != 0 && slots_[at] != hash)
            at = (at + 1) & (slots_.size() - 1);
        if (slots_[at] == 0) {
            slots_[at] = hash;
            ++count_;
        }
    }

private:
    void grow() {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
        count_ = 0;
        for (const std::uint64_t hash : old)
            if (hash != 0)
                insert(hash);
    }
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

std::uint64_t NameHash(std::string_view name) {
    return std::hash<std::string_view>()(name);
}

// The folder part of a key's path, with its closing '/', and the name after it.
std::string_view FolderPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view FolderNamePart(std::string_view path) {
    return path.substr(FolderPart(path).size());
}

// The entries of one folder that a lookup of the measurement alone needs, read together in one
// query instead of one query per file. Each entry's checksum is checked as it is read; an entry
// that fails it is left out, so its file counts as not found, as it would alone. Names are kept
// in one block of bytes, and the index holds positions into the entries.
class FolderEntries {
public:
    struct Entry {
        std::uint32_t nameAt = 0;
        std::uint32_t nameLength = 0;
        std::int64_t id = 0;
        fsys::FileStamp stamp;
        PictureSize size;
    };

    bool holds(std::string_view folder) const { return loaded_ && folder == folder_; }

    void reset(std::string_view folder) {
        *this = FolderEntries();
        folder_ = std::string(folder);
        loaded_ = true;
    }

    void add(std::string_view name, std::int64_t id, const fsys::FileStamp& stamp,
             PictureSize size) {
        if (names_.size() + name.size() > UINT32_MAX)
            return; // beyond what the index can hold: looked up one by one instead
        entries_.push_back(
            Entry{std::uint32_t(names_.size()), std::uint32_t(name.size()), id, stamp, size});
        names_.append(name);
    }

    // Builds the index once every entry is added.
    void index() {
        std::size_t capacity = 64;
        while (capacity < entries_.size() * 2)
            capacity *= 2;
        slots_.assign(capacity, 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t at = NameHash(nameOf(entries_[i])) & (capacity - 1);
            while (slots_[at] != 0)
                at = (at + 1) & (capacity - 1);
            slots_[at] = std::uint32_t(i + 1);
        }
    }

    const Entry* find(std::string_view name) const {
        if (slots_.empty())
            return nullptr;
        for (std::size_t at = NameHash(name) & (slots_.size() - 1);;
             at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at] == 0)
                return nullptr;
            const Entry& entry = entries_[slots_[at] - 1];
            if (nameOf(entry) == name)
                return &entry;
        }
    }

    // Names written or forgotten since the entries were read: these are looked up one by one.
    // A hash that only collides costs a query, never a wrong answer.
    HashMarks changed;

private:
    std::string_view nameOf(const Entry& entry) const {
        return std::string_view(names_).substr(entry.nameAt, entry.nameLength);
    }

    bool loaded_ = false;
    std::string folder_;
    std::string names_;
    std::deque<Entry> entries_; // grows without copying what it holds
    std::vector<std::uint32_t> slots_;
};

} // namespace

QString DefaultCacheFolder() {
    return TextToQString(fsys::UserFolderPath(fsys::UserFolder::Cache)) +
           QStringLiteral("/picture-filter");
}

fsys::Trust CacheFolderTrust(const QString& folder) {
    const Text place = TextFromQString(QDir::cleanPath(folder));
    const fsys::Trust trust = fsys::PlaceTrust(place);
    if (trust != fsys::Trust::Trusted)
        return trust;
    // The database and its companions, where they exist, must be the user's alone as well.
    const std::string database = DatabasePath(folder);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::optional<Text> file = TextFromPath(database + suffix);
        const fsys::Trust own = file ? fsys::OwnFileTrust(*file) : fsys::Trust::Unreadable;
        if (own != fsys::Trust::Trusted && own != fsys::Trust::Missing)
            return own;
    }
    return fsys::Trust::Trusted;
}

bool CacheTurnedOffByEnvironment() {
    const QByteArray value = qgetenv("PICTURE_FILTER_NO_CACHE");
    return !value.isEmpty() && value != "0";
}

struct PictureCache::Impl {
    PictureCacheSettings settings;
    std::string database;
    std::string decoding = DecodingFingerprint();

    std::mutex mutex;
    bool opened = false; // an opening was tried
    sqlite3* db = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* findFolder = nullptr;
    sqlite3_stmt* store = nullptr;
    sqlite3_stmt* storeSize = nullptr;
    sqlite3_stmt* drop = nullptr;
    sqlite3_stmt* touch = nullptr;
    sqlite3_stmt* evict = nullptr;
    sqlite3_stmt* usedPages = nullptr;
    std::int64_t pageSize = 0;
    std::vector<std::int64_t> touched; // entries found since the last write
    FolderEntries folder;              // the folder of the last lookup of a measurement alone

    // An entry to keep, waiting for the next batch to be written.
    struct Pending {
        Key key;
        bool withPreview = false;
        PictureSize size;
        QSize area;
        QByteArray stored;
        std::int64_t used = 0;
    };
    std::vector<Pending> pending;
    std::unordered_set<std::string> pendingPaths;
    std::int64_t pendingBytes = 0;
    std::int64_t pendingSinceMs = 0;
    std::int64_t lastUse = 0;

    // When an entry is used: the real time in milliseconds, but always later than the last use
    // in this process, so that the order of uses holds within the same millisecond.
    std::int64_t NextUse() {
        lastUse = std::max(lastUse + 1, NowMs());
        return lastUse;
    }

    ~Impl() { CloseLocked(); }

    void CloseLocked() {
        for (sqlite3_stmt* s : {find, findFolder, store, storeSize, drop, touch, evict, usedPages})
            sqlite3_finalize(s);
        find = findFolder = store = storeSize = drop = touch = evict = usedPages = nullptr;
        folder = FolderEntries();
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }

    // A damaged database is given up for the rest of this run, and removed so that the next
    // run starts a new one.
    void Failed(int code) {
        if (!IsDamage(code))
            return;
        CloseLocked();
        RemoveDatabaseFiles(database);
    }

    bool Exec(const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    std::int64_t PragmaNumber(const char* sql) {
        sqlite3_stmt* s = nullptr;
        std::int64_t value = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            value = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return value;
    }

    // Opens the database and sets it up; the result code of the first step that failed.
    int TryOpen() {
        int code = sqlite3_open_v2(database.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
        if (code != SQLITE_OK)
            return code;
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // Large pages for a new database: a preview takes a few pages instead of a dozen.
        Exec("PRAGMA page_size=16384");
        sqlite3_extended_result_codes(db, 1);
        // WAL lets readers and one writer of several processes work at once.
        sqlite3_stmt* s = nullptr;
        code = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &s, nullptr);
        if (code == SQLITE_OK) {
            code = sqlite3_step(s);
            const bool wal =
                code == SQLITE_ROW &&
                sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal") ==
                    0;
            code = wal ? SQLITE_OK : (code == SQLITE_ROW ? SQLITE_CANTOPEN : code);
        }
        sqlite3_finalize(s);
        if (code != SQLITE_OK)
            return code;
        // A crash may lose the last entries, never damage the others. Removed entries are
        // overwritten, so no preview of a forgotten picture stays in the file.
        if (!Exec("PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON; "
                  "PRAGMA journal_size_limit=8388608"))
            return sqlite3_errcode(db);
        const std::int64_t layout = PragmaNumber("PRAGMA user_version");
        if (layout < 0)
            return sqlite3_errcode(db);
        if (layout == 0) {
            // A new database: the first process to get here lays it out.
            if (!Exec("BEGIN IMMEDIATE"))
                return sqlite3_errcode(db);
            if (PragmaNumber("PRAGMA user_version") == 0) {
                const std::string setup =
                    std::string(kSchema) + "PRAGMA user_version=" + std::to_string(kLayoutVersion);
                if (!Exec(setup.c_str())) {
                    code = sqlite3_errcode(db);
                    Exec("ROLLBACK");
                    return code;
                }
            }
            if (!Exec("COMMIT")) {
                code = sqlite3_errcode(db);
                Exec("ROLLBACK");
                return code;
            }
        } else if (layout != kLayoutVersion) {
            return SQLITE_MISMATCH; // another version's layout: left as it is
        }
        const auto prepare = [&](const char* sql, sqlite3_stmt** out) {
            if (code == SQLITE_OK)
                code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr);
        };
        code = SQLITE_OK;
        // The preview's bytes are read only when they are wanted.
        prepare("SELECT id, device, inode, size, modified_ns, changed_ns, width, height, "
                "area_width, area_height, checksum, preview_check, length(preview), "
                "CASE WHEN ?3 THEN preview END FROM pictures WHERE path=?1 AND decoding=?2",
                &find);
        // Every path that starts with the folder's bytes (its closing '/' included) lies
        // between them and the same bytes with that '/' raised to '0'.
        prepare("SELECT id, path, device, inode, size, modified_ns, changed_ns, width, height, "
                "area_width, area_height, checksum, preview_check, length(preview) "
                "FROM pictures WHERE path>=?1 AND path<?3 AND decoding=?2",
                &findFolder);
        prepare("INSERT INTO pictures(path, decoding, device, inode, size, modified_ns, "
                "changed_ns, width, height, area_width, area_height, used, checksum, "
                "preview_check, preview) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?14, ?15, ?13) "
                "ON CONFLICT(path, decoding) DO UPDATE SET device=excluded.device, "
                "inode=excluded.inode, size=excluded.size, modified_ns=excluded.modified_ns, "
                "changed_ns=excluded.changed_ns, width=excluded.width, height=excluded.height, "
                "area_width=excluded.area_width, area_height=excluded.area_height, "
                "used=excluded.used, checksum=excluded.checksum, "
                "preview_check=excluded.preview_check, preview=excluded.preview",
                &store);
        // A measurement alone replaces an entry only when that was of another state of the file.
        prepare("INSERT INTO pictures(path, decoding, device, inode, size, modified_ns, "
                "changed_ns, width, height, area_width, area_height, used, checksum, "
                "preview_check, preview) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 0, ?10, ?14, 0, NULL) "
                "ON CONFLICT(path, decoding) DO UPDATE SET device=excluded.device, "
                "inode=excluded.inode, size=excluded.size, modified_ns=excluded.modified_ns, "
                "changed_ns=excluded.changed_ns, width=excluded.width, height=excluded.height, "
                "area_width=0, area_height=0, used=excluded.used, checksum=excluded.checksum, "
                "preview_check=0, preview=NULL "
                "WHERE NOT (device=excluded.device AND inode=excluded.inode AND "
                "size=excluded.size AND modified_ns=excluded.modified_ns AND "
                "changed_ns=excluded.changed_ns)",
                &storeSize);
        prepare("DELETE FROM pictures WHERE path=?1", &drop);
        prepare("UPDATE pictures SET used=?2 WHERE id=?1", &touch);
        prepare("DELETE FROM pictures WHERE id IN "
                "(SELECT id FROM pictures ORDER BY used, id LIMIT ?1)",
                &evict);
        prepare("SELECT page_count - freelist_count FROM pragma_page_count, "
                "pragma_freelist_count",
                &usedPages);
        pageSize = PragmaNumber("PRAGMA page_size");
        return code;
    }

    // The folder is used only while it and the database are the user's alone, checked before it
    // is made (never inside another user's folder, nor through a link) and again after.
    bool OpenTrustedFolder() {
        return CacheFolderTrust(settings.folder) == fsys::Trust::Trusted &&
               fsys::MakePrivateFolder(TextFromQString(QDir::cleanPath(settings.folder))) &&
               CacheFolderTrust(settings.folder) == fsys::Trust::Trusted;
    }

    // Opens the database at the first use. One that is not a database or is damaged at its
    // start is replaced by a new one once; any other failure leaves the cache unused.
    bool OpenLocked(bool create) {
        if (opened)
            return db != nullptr;
        if (!create && (database.empty() || DatabaseError(database) != 0))
            return false;
        opened = true;
        if (database.empty() || !OpenTrustedFolder())
            return false;
        int code = TryOpen();
        if (IsDamage(code)) {
            CloseLocked();
            RemoveDatabaseFiles(database);
            code = TryOpen();
        }
        if (code != SQLITE_OK) {
            CloseLocked();
            return false;
        }
        return true;
    }

    bool BindKey(sqlite3_stmt* s, const Key& key) {
        return sqlite3_bind_blob(s, 1, key.path.data(), int(key.path.size()), SQLITE_STATIC) ==
                   SQLITE_OK &&
               sqlite3_bind_text(s, 2, decoding.data(), int(decoding.size()), SQLITE_STATIC) ==
                   SQLITE_OK;
    }

    // Reads the entries of a folder for lookups of the measurement alone. Entries still waiting
    // are written first, so that what is read holds everything this process has learnt.
    bool LoadFolderLocked(std::string_view folderPath) {
        FlushPendingLocked();
        if (!db)
            return false;
        folder.reset(folderPath);
        std::string upper(folderPath);
        upper.back() = '0';
        Use u(findFolder);
        if (sqlite3_bind_blob(u.s, 1, folderPath.data(), int(folderPath.size()), SQLITE_STATIC) !=
                SQLITE_OK ||
            sqlite3_bind_text(u.s, 2, decoding.data(), int(decoding.size()), SQLITE_STATIC) !=
                SQLITE_OK ||
            sqlite3_bind_blob(u.s, 3, upper.data(), int(upper.size()), SQLITE_STATIC) !=
                SQLITE_OK) {
            folder = FolderEntries();
            return false;
        }
        int code = SQLITE_OK;
        Key key;
        while ((code = sqlite3_step(u.s)) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(u.s, 1));
            const std::string_view path(bytes ? bytes : "",
                                        std::size_t(sqlite3_column_bytes(u.s, 1)));
            if (path.size() <= folderPath.size() ||
                path.find('/', folderPath.size()) != std::string_view::npos)
                continue; // a file in a folder below
            key.path.assign(path);
            key.stamp.device = static_cast<std::uint64_t>(sqlite3_column_int64(u.s, 2));
            key.stamp.inode = static_cast<std::uint64_t>(sqlite3_column_int64(u.s, 3));
            key.stamp.size = sqlite3_column_int64(u.s, 4);
            key.stamp.modifiedNs = sqlite3_column_int64(u.s, 5);
            key.stamp.changedNs = sqlite3_column_int64(u.s, 6);
            const sqlite3_int64 width = sqlite3_column_int64(u.s, 7);
            const sqlite3_int64 height = sqlite3_column_int64(u.s, 8);
            const sqlite3_int64 areaWidth = sqlite3_column_int64(u.s, 9);
            const sqlite3_int64 areaHeight = sqlite3_column_int64(u.s, 10);
            if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX ||
                areaWidth < 0 || areaHeight < 0 || areaWidth > INT32_MAX || areaHeight > INT32_MAX)
                continue;
            const PictureSize size{std::int32_t(width), std::int32_t(height)};
            if (sqlite3_column_int64(u.s, 11) !=
                EntryChecksum(key, decoding, size, QSize(int(areaWidth), int(areaHeight)),
                              sqlite3_column_int64(u.s, 13), sqlite3_column_int64(u.s, 12)))
                continue;
            folder.add(path.substr(folderPath.size()), sqlite3_column_int64(u.s, 0), key.stamp,
                       size);
        }
        if (code != SQLITE_DONE) {
            folder = FolderEntries();
            Failed(code);
            return false;
        }
        folder.index();
        return true;
    }

    // Within a write: marks the entries found since the last write as used now.
    bool FlushTouchesLocked() {
        const std::int64_t now = NextUse();
        for (const std::int64_t id : touched) {
            Use u(touch);
            sqlite3_bind_int64(u.s, 1, id);
            sqlite3_bind_int64(u.s, 2, now);
            const int code = sqlite3_step(u.s);
            if (code != SQLITE_DONE)
                return false;
        }
        touched.clear();
        return true;
    }

    // Within a write: removes the least recently used entries while the database is over the
    // limit.
    // The bytes of the pages in use; freed pages are reused before the file grows.
    std::int64_t UsedBytes() {
        Use u(usedPages);
        return sqlite3_step(u.s) == SQLITE_ROW ? sqlite3_column_int64(u.s, 0) * pageSize : 0;
    }

    bool EvictLocked() {
        if (UsedBytes() <= settings.maxBytes)
            return true;
        const auto target = std::int64_t(double(settings.maxBytes) * kEvictTo);
        for (std::int64_t used = UsedBytes(); used > target; used = UsedBytes()) {
            // About as many entries as the excess takes, judged by their average size.
            const std::int64_t entries = PragmaNumber("SELECT count(*) FROM pictures");
            if (entries <= 0)
                break;
            const std::int64_t average = std::max<std::int64_t>(1, used / entries);
            Use u(evict);
            sqlite3_bind_int64(u.s, 1,
                               std::clamp<std::int64_t>((used - target) / average, 1, entries));
            if (sqlite3_step(u.s) != SQLITE_DONE)
                return false;
            if (sqlite3_changes(db) == 0)
                break;
        }
        return true;
    }

    // Within a write: stores the entries waiting to be kept.
    bool StorePendingLocked() {
        for (const Pending& p : pending) {
            Use u(p.withPreview ? store : storeSize);
            if (!BindKey(u.s, p.key))
                return false;
            BindStamp(u.s, p.key.stamp);
            sqlite3_bind_int64(u.s, 8, p.size.width);
            sqlite3_bind_int64(u.s, 9, p.size.height);
            if (p.withPreview) {
                const std::int64_t check = StoredPreviewChecksum(p.stored);
                sqlite3_bind_int64(u.s, 10, p.area.width());
                sqlite3_bind_int64(u.s, 11, p.area.height());
                sqlite3_bind_int64(u.s, 12, p.used);
                sqlite3_bind_blob(u.s, 13, p.stored.constData(), int(p.stored.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_int64(
                    u.s, 14,
                    EntryChecksum(p.key, decoding, p.size, p.area, p.stored.size(), check));
                sqlite3_bind_int64(u.s, 15, check);
            } else {
                sqlite3_bind_int64(u.s, 10, p.used);
                sqlite3_bind_int64(u.s, 14,
                                   EntryChecksum(p.key, decoding, p.size, QSize(0, 0), 0, 0));
            }
            if (sqlite3_step(u.s) != SQLITE_DONE)
                return false;
        }
        return true;
    }

    void DropPendingLocked() {
        pending.clear();
        pendingPaths.clear();
        pendingBytes = 0;
    }

    // Writes the entries waiting to be kept, in one transaction.
    void FlushPendingLocked() {
        if (pending.empty())
            return;
        WriteLocked([] { return true; });
    }

    // Runs `write` in one transaction with the entries waiting to be kept, the marking of
    // entries found and the eviction. Whether or not it succeeds, nothing is left waiting.
    template <typename Write> void WriteLocked(Write&& write) {
        if (!db) {
            DropPendingLocked();
            return;
        }
        int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            DropPendingLocked();
            Failed(code);
            return; // busy beyond the timeout, read-only, full: nothing kept this time
        }
        if (FlushTouchesLocked() && StorePendingLocked() && write() && EvictLocked()) {
            code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            if (code == SQLITE_OK) {
                DropPendingLocked();
                return;
            }
        } else {
            code = sqlite3_errcode(db);
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        touched.clear();
        DropPendingLocked();
        Failed(code);
    }
};

PictureCache::PictureCache(PictureCacheSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
    if (!impl_->settings.folder.isEmpty())
        impl_->database = DatabasePath(impl_->settings.folder);
}

PictureCache::~PictureCache() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->db && (!impl_->touched.empty() || !impl_->pending.empty()))
        impl_->WriteLocked([] { return true; });
}

namespace {

Key KeyOf(const Text& path, const fsys::FileStamp& stamp) {
    Key key;
    // The same file under the same name whatever the current folder was.
    if (!path.bytes().empty() && path.bytes()[0] == '/')
        key.path = path.bytes();
    else
        key.path = TextFromQString(QDir::currentPath() + QLatin1Char('/')).bytes() + path.bytes();
    key.stamp = stamp;
    return key;
}

} // namespace

std::optional<PreparedPictureMemory::Recalled>
PictureCache::recall(const Text& path, const fsys::FileStamp& stamp, QSize area) {
    const Key key = KeyOf(path, stamp);
    const bool wantPreview = !area.isEmpty();
    Recalled recalled;
    QByteArray stored;
    std::int64_t id = 0;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->OpenLocked(true))
            return std::nullopt;
        // An entry still waiting to be written is found once it is.
        if (impl_->pendingPaths.count(key.path) != 0)
            impl_->FlushPendingLocked();
        else if (!impl_->pending.empty() && NowMs() - impl_->pendingSinceMs >= kWriteBatchMs)
            impl_->FlushPendingLocked();
        if (!impl_->db)
            return std::nullopt;
        // A measurement alone is looked up among the folder's entries, read together; a path
        // written or forgotten since they were read is looked up on its own.
        const std::string_view folderPath = FolderPart(key.path);
        const std::string_view name = std::string_view(key.path).substr(folderPath.size());
        if (!wantPreview && !folderPath.empty()) {
            if (!impl_->folder.holds(folderPath) && !impl_->LoadFolderLocked(folderPath))
                return std::nullopt;
            if (!impl_->folder.changed.contains(NameHash(name))) {
                const FolderEntries::Entry* entry = impl_->folder.find(name);
                if (!entry || entry->stamp != stamp)
                    return std::nullopt;
                recalled.size = entry->size;
                impl_->touched.push_back(entry->id);
                if (impl_->touched.size() >= kTouchBatch)
                    impl_->WriteLocked([] { return true; });
                return recalled;
            }
        }
        Use u(impl_->find);
        if (!impl_->BindKey(u.s, key) || sqlite3_bind_int(u.s, 3, wantPreview ? 1 : 0) != SQLITE_OK)
            return std::nullopt;
        const int code = sqlite3_step(u.s);
        if (code != SQLITE_ROW) {
            if (code != SQLITE_DONE)
                impl_->Failed(code);
            return std::nullopt;
        }
        fsys::FileStamp was;
        was.device = static_cast<std::uint64_t>(sqlite3_column_int64(u.s, 1));
        was.inode = static_cast<std::uint64_t>(sqlite3_column_int64(u.s, 2));
        was.size = sqlite3_column_int64(u.s, 3);
        was.modifiedNs = sqlite3_column_int64(u.s, 4);
        was.changedNs = sqlite3_column_int64(u.s, 5);
        if (was != stamp)
            return std::nullopt;
        const sqlite3_int64 width = sqlite3_column_int64(u.s, 6);
        const sqlite3_int64 height = sqlite3_column_int64(u.s, 7);
        if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
            return std::nullopt;
        recalled.size = PictureSize{std::int32_t(width), std::int32_t(height)};
        const sqlite3_int64 areaWidth = sqlite3_column_int64(u.s, 8);
        const sqlite3_int64 areaHeight = sqlite3_column_int64(u.s, 9);
        if (areaWidth < 0 || areaHeight < 0 || areaWidth > INT32_MAX || areaHeight > INT32_MAX)
            return std::nullopt;
        const QSize storedArea{int(areaWidth), int(areaHeight)};
        if (wantPreview && storedArea != area)
            return std::nullopt;
        const std::int64_t previewCheck = sqlite3_column_int64(u.s, 11);
        const std::int64_t previewLength = sqlite3_column_int64(u.s, 12);
        if (sqlite3_column_int64(u.s, 10) != EntryChecksum(key, impl_->decoding, recalled.size,
                                                           storedArea, previewLength, previewCheck))
            return std::nullopt;
        if (wantPreview) {
            if (sqlite3_column_type(u.s, 13) != SQLITE_BLOB)
                return std::nullopt;
            const void* blob = sqlite3_column_blob(u.s, 13);
            const int length = sqlite3_column_bytes(u.s, 13);
            if (!blob || length != previewLength ||
                StoredPreviewChecksum(QByteArrayView(static_cast<const char*>(blob), length)) !=
                    previewCheck)
                return std::nullopt;
            stored = QByteArray(static_cast<const char*>(blob), length);
        }
        id = sqlite3_column_int64(u.s, 0);
    }
    if (wantPreview) {
        std::optional<StoredPreview> preview = DecodeStoredPreview(stored, area);
        if (!preview)
            return std::nullopt;
        recalled.preview = std::move(preview->preview);
        recalled.movie = preview->movie;
    }
    std::lock_guard lock(impl_->mutex);
    impl_->touched.push_back(id);
    if (impl_->touched.size() >= kTouchBatch)
        impl_->WriteLocked([] { return true; });
    return recalled;
}

void PictureCache::remember(const Text& path, const fsys::FileStamp& stamp, QSize area,
                            const PictureSize& size, const PreviewPicture& preview,
                            std::int64_t openedAtNs) {
    // A file changed moments before it was read could change again within the same step of the
    // file system's clock, unseen by its stamp.
    if (std::max(stamp.modifiedNs, stamp.changedNs) > openedAtNs - impl_->settings.settleNs)
        return;
    const Key key = KeyOf(path, stamp);
    const bool withPreview = !area.isEmpty();
    // Compressed before the lock is taken, so that workers do it side by side.
    const QByteArray stored = withPreview ? EncodeStoredPreview(preview) : QByteArray();
    if (withPreview && stored.isEmpty())
        return;
    std::lock_guard lock(impl_->mutex);
    if (!impl_->OpenLocked(true))
        return;
    Impl::Pending entry;
    entry.withPreview = withPreview;
    entry.size = size;
    entry.area = withPreview ? area : QSize(0, 0);
    entry.stored = stored;
    entry.used = impl_->NextUse();
    // A later entry for the same path replaces the one still waiting, as its write would.
    if (!impl_->pendingPaths.insert(key.path).second)
        impl_->FlushPendingLocked();
    if (!impl_->db)
        return;
    if (impl_->folder.holds(FolderPart(key.path)))
        impl_->folder.changed.insert(NameHash(FolderNamePart(key.path)));
    if (impl_->pending.empty())
        impl_->pendingSinceMs = NowMs();
    impl_->pendingPaths.insert(key.path);
    entry.key = key;
    impl_->pendingBytes += stored.size();
    impl_->pending.push_back(std::move(entry));
    if (impl_->pending.size() >= kWriteBatch || impl_->pendingBytes >= kWriteBatchBytes ||
        NowMs() - impl_->pendingSinceMs >= kWriteBatchMs)
        impl_->FlushPendingLocked();
}

void PictureCache::forget(const Text& path) {
    const Key key = KeyOf(path, fsys::FileStamp());
    std::lock_guard lock(impl_->mutex);
    // No database yet: nothing to forget, and none is made for it.
    if (!impl_->OpenLocked(false))
        return;
    if (impl_->folder.holds(FolderPart(key.path)))
        impl_->folder.changed.insert(NameHash(FolderNamePart(key.path)));
    impl_->WriteLocked([&] {
        Use u(impl_->drop);
        sqlite3_bind_blob(u.s, 1, key.path.data(), int(key.path.size()), SQLITE_STATIC);
        return sqlite3_step(u.s) == SQLITE_DONE;
    });
}

void PictureCache::flush() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->db)
        impl_->FlushPendingLocked();
}

bool PictureCache::usable() {
    std::lock_guard lock(impl_->mutex);
    return impl_->OpenLocked(true);
}

std::int64_t PictureCache::entryCount() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->OpenLocked(true))
        return -1;
    // Entries waiting to be kept count as kept.
    impl_->FlushPendingLocked();
    return impl_->PragmaNumber("SELECT count(*) FROM pictures");
}

std::int64_t PictureCache::storedBytes() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->OpenLocked(true))
        return -1;
    // Entries waiting to be kept count as kept.
    impl_->FlushPendingLocked();
    return impl_->UsedBytes();
}

std::int64_t PictureCache::databaseBytes() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->OpenLocked(true))
        return -1;
    // Entries waiting to be kept count as kept.
    impl_->FlushPendingLocked();
    return impl_->PragmaNumber("PRAGMA page_count") * impl_->PragmaNumber("PRAGMA page_size");
}

bool ClearPictureCache(const QString& folder) {
    if (folder.isEmpty())
        return true;
    const std::string database = DatabasePath(folder);
    if (DatabaseError(database) == ENOENT)
        return true;
    // Another user's cache is left as it is.
    if (CacheFolderTrust(folder) != fsys::Trust::Trusted)
        return false;
    // Emptied in place, so that a window using it now goes on with an empty cache; the file is
    // then rebuilt without the freed pages and the log is cut, so no old preview stays on disk.
    sqlite3* db = nullptr;
    bool emptied = false;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        std::int64_t layout = -1;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            layout = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        // The entries are overwritten as they go; the rebuilding and the cutting of the log may
        // wait for a window still reading, and are done when they can be.
        emptied = layout == kLayoutVersion &&
                  sqlite3_exec(db, "PRAGMA secure_delete=ON; DELETE FROM pictures", nullptr,
                               nullptr, nullptr) == SQLITE_OK;
        if (emptied)
            sqlite3_exec(db, "VACUUM; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    if (emptied)
        return true;
    // Damaged, of another layout, or not a database: its files go.
    RemoveDatabaseFiles(database);
    return DatabaseError(database) == ENOENT;
}

UserPictureCache::UserPictureCache(bool wanted) {
    const QString folder = DefaultCacheFolder();
    if (!wanted || CacheTurnedOffByEnvironment() || folder.isEmpty())
        return;
    if (CacheFolderTrust(folder) != fsys::Trust::Trusted) {
        refusedFolder_ = folder;
        return;
    }
    PictureCacheSettings settings;
    settings.folder = folder;
    cache_ = std::make_unique<PictureCache>(settings);
    SetPreparedPictureMemory(cache_.get());
}

UserPictureCache::~UserPictureCache() {
    if (cache_ && CurrentPreparedPictureMemory() == cache_.get())
        SetPreparedPictureMemory(nullptr);
}
