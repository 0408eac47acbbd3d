#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "cache/PictureCache.h"
#include "files/FileSystem.h"
#include "imaging/PreparedPicture.h"
#include "support/FileFixtures.h"
#include "support/PictureFixtures.h"
#include "support/TextFixtures.h"

// What the tests of the picture cache share: exact comparisons of prepared pictures, a memory
// that counts what the cache found, cache settings for a test folder, files changed under the
// cache, and a folder of sample pictures.

// Everything of a prepared picture that the window and the command line use, compared exactly:
// the preview's pixels and format too.
inline void CompareExactly(const PreparedPicture& got, const PreparedPicture& want) {
    QCOMPARE(got.path, want.path);
    QVERIFY(got.stamp == want.stamp);
    QCOMPARE(got.size.width, want.size.width);
    QCOMPARE(got.size.height, want.size.height);
    QCOMPARE(got.preview.size, want.preview.size);
    QCOMPARE(got.preview.image.format(), want.preview.image.format());
    QCOMPARE(got.preview.image, want.preview.image);
    QCOMPARE(got.preview.movie, want.preview.movie);
}

// Passes everything to a cache and counts what it found.
class CountingMemory : public PreparedPictureMemory {
public:
    explicit CountingMemory(PreparedPictureMemory& memory) : memory_(memory) {}
    std::optional<Recalled> recall(const Text& path, const fsys::FileStamp& stamp,
                                   QSize area) override {
        std::optional<Recalled> found = memory_.recall(path, stamp, area);
        ++(found ? hits : misses);
        return found;
    }
    void remember(const Text& path, const fsys::FileStamp& stamp, QSize area,
                  const PictureSize& size, const PreviewPicture& preview,
                  std::int64_t openedAtNs) override {
        ++remembered;
        memory_.remember(path, stamp, area, size, preview, openedAtNs);
    }
    void forget(const Text& path) override { memory_.forget(path); }
    void reset() { hits = misses = remembered = 0; }

    std::atomic<int> hits{0};
    std::atomic<int> misses{0};
    std::atomic<int> remembered{0};

private:
    PreparedPictureMemory& memory_;
};

// Makes a memory the preparations' memory for a scope.
class MemoryInUse {
public:
    explicit MemoryInUse(PreparedPictureMemory* memory) { SetPreparedPictureMemory(memory); }
    ~MemoryInUse() { SetPreparedPictureMemory(nullptr); }
    MemoryInUse(const MemoryInUse&) = delete;
    MemoryInUse& operator=(const MemoryInUse&) = delete;
};

// A cache in a folder of its own that keeps files however recently they changed: the tests write
// their pictures just before they read them.
inline PictureCacheSettings Settings(const QString& folder,
                                     std::int64_t maxBytes = kDefaultCacheBytes) {
    PictureCacheSettings settings;
    settings.folder = folder;
    settings.maxBytes = maxBytes;
    settings.settleNs = 0;
    return settings;
}

// Changes a file until its stamp shows it: a change within the file system's clock step would
// leave the change time as it was.
inline void ChangeUntilStampDiffers(const QString& path, const std::function<void()>& change) {
    const std::optional<fsys::FileStamp> before = fsys::StampOf(T(path));
    QVERIFY(before);
    QTRY_VERIFY((change(), fsys::StampOf(T(path)) != before));
}

// Overwrites bytes of a file in place: same file, same length, new content.
inline void OverwriteInPlace(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Writes a few pictures of different kinds into the folder and gives their paths.
inline QStringList WriteSamplePictures(const QString& folder) {
    const QList<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("a.bmp"), Encoded(Noise(300, 200, 1), "bmp")},
        {QStringLiteral("b.jpg"), Encoded(Noise(400, 300, 2), "jpeg")},
        {QStringLiteral("c.bmp"), Encoded(Noise(40, 30, 3), "bmp")},
        {QStringLiteral("d.png"), Encoded(Noise(500, 100, 4, QImage::Format_ARGB32), "png")},
        {QStringLiteral("e.gif"), TinyGif(2)},
        {QStringLiteral("f.png"), QByteArray("not a picture at all")},
        {QStringLiteral("g.bmp"), BmpHeader(640, 480)},
        // Left out where Qt has no TIFF writer.
        {QStringLiteral("h.tif"), QImageWriter::supportedImageFormats().contains("tiff")
                                      ? Encoded(Noise(120, 90, 5), "tiff")
                                      : QByteArray()},
        {QStringLiteral("i.png"), Encoded(Noise(60, 60, 6, QImage::Format_Grayscale8), "png")},
    };
    QStringList paths;
    for (const auto& [name, bytes] : files) {
        const QString path = QDir(folder).filePath(name);
        if (!bytes.isEmpty() && WriteFile(path, bytes))
            paths << path;
    }
    return paths;
}
