#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

// A tmpfs mounted on a fresh temporary folder, for failures that root cannot get around (a full
// disk, a read-only one) and for a second file system. Not mounted where the test may not
// mount; unmounted when it goes.
class Tmpfs {
public:
    explicit Tmpfs(const char* options = "size=64m,mode=0755") {
        mounted_ = dir_.isValid() && ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(),
                                             "tmpfs", 0, options) == 0;
    }
    ~Tmpfs() {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }
    bool makeReadOnly() {
        return ::mount(nullptr, QFile::encodeName(dir_.path()).constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Skips the test where no tmpfs could be mounted.
#define MOUNT_OR_SKIP(fs)                                                                          \
    if (!(fs).mounted())                                                                           \
    QSKIP("cannot mount a tmpfs here (needs root and mount rights): the test needs a second "      \
          "file system")
