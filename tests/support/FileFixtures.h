#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QtTest>

#include <cstdio>

// Real files for the tests of the operations that change them.

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Distinct content for every file, so a file that took another's place is noticed. It starts
// with a PNG's signature, so that the command line takes it for a (damaged) picture.
inline QByteArray ContentOf(const QString& name, int size = 300) {
    QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + "picture " + name.toUtf8() + '\n';
    for (int i = 0; bytes.size() < size; ++i)
        bytes.append(static_cast<char>((i * 7 + name.size() * 13) & 0xFF));
    return bytes;
}

// A file of the given length that takes no room on disk.
inline bool SparseFile(const QString& path, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// No write bit for anyone: the read-only attribute, which the operations check themselves.
inline void MakeReadOnly(const QString& path) {
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Every entry under a folder, by relative path: a file's bytes, "<folder>" for a folder, and
// "<link>" plus its target for a symbolic link (never followed). Hidden entries count too, so
// a temporary file left behind shows up.
inline QMap<QString, QByteArray> Snapshot(const QString& root) {
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString key = QDir(root).relativeFilePath(path);
        if (info.isSymLink())
            entries[key] = "<link>" + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            entries[key] = "<folder>";
        else
            entries[key] = ReadFile(path);
    }
    return entries;
}

// How a file changes behind the program's back, after it was measured.
enum class Change {
    None,      // the file is as measured
    Replaced,  // another file took the name (a new inode), as a sync client does it
    Rewritten, // the same file, written over in place
};

// Changes the file at path as `change` says; the new content differs in size too.
inline void ChangeFile(const QString& path, Change change) {
    const QByteArray other = "another picture, written after the measuring";
    if (change == Change::Replaced) {
        QVERIFY(WriteFile(path + QStringLiteral(".part"), other));
        QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".part")).constData(),
                         QFile::encodeName(path).constData()) == 0);
    } else if (change == Change::Rewritten) {
        QVERIFY(WriteFile(path, other));
    }
}
