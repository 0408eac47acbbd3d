#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Points HOME and every XDG base folder (config, data, state, cache, runtime) at a fresh
// temporary folder while it lives, so that the trash, the journals and the cache of the batches
// a test runs (also those of the programs it starts), and whatever Qt or a library keeps there,
// stay out of the real home folder. The previous values come back when it goes.
class TestHome {
public:
    TestHome() {
        for (const char* name : kNames)
            saved_.append(qgetenv(name));
        // The runtime folder must exist and be the user's alone, or Qt refuses it.
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString values[kCount] = {path(),      configHome(), dataHome(),
                                        stateHome(), cacheHome(),  runtimeDir()};
        for (int i = 0; i < kCount; ++i)
            qputenv(kNames[i], QFile::encodeName(values[i]));
    }
    ~TestHome() {
        for (int i = 0; i < kCount; ++i) {
            if (saved_[i].isNull())
                qunsetenv(kNames[i]);
            else
                qputenv(kNames[i], saved_[i]);
        }
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return dir_.path(); }
    QString configHome() const { return path() + QStringLiteral("/.config"); }
    QString dataHome() const { return path() + QStringLiteral("/.local/share"); }
    QString stateHome() const { return path() + QStringLiteral("/.local/state"); }
    QString cacheHome() const { return path() + QStringLiteral("/.cache"); }
    QString runtimeDir() const { return path() + QStringLiteral("/runtime"); }
    QString trash() const { return dataHome() + QStringLiteral("/Trash"); }
    QString journals() const { return stateHome() + QStringLiteral("/picture-filter"); }

private:
    static constexpr int kCount = 6;
    static constexpr const char* kNames[kCount] = {"HOME",           "XDG_CONFIG_HOME",
                                                   "XDG_DATA_HOME",  "XDG_STATE_HOME",
                                                   "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
    QTemporaryDir dir_;
    QList<QByteArray> saved_;
};
