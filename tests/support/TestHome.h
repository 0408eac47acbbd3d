#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points HOME, XDG_DATA_HOME and XDG_STATE_HOME at a fresh temporary folder while it lives, so
// that the trash and the journals of the batches a test runs (also those of the programs it
// starts) stay out of the real home folder.
class TestHome {
public:
    TestHome() {
        for (const char* name : kNames)
            saved_.append(qgetenv(name));
        qputenv("HOME", dir_.path().toUtf8());
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        qputenv("XDG_STATE_HOME", stateHome().toUtf8());
    }
    ~TestHome() {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i].isNull())
                qunsetenv(kNames[i]);
            else
                qputenv(kNames[i], saved_[i]);
        }
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return dir_.path(); }
    QString dataHome() const { return dir_.path() + "/.local/share"; }
    QString stateHome() const { return dir_.path() + "/.local/state"; }
    QString trash() const { return dataHome() + "/Trash"; }
    QString journals() const { return stateHome() + "/picture-filter"; }

private:
    static constexpr const char* kNames[3] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"};
    QTemporaryDir dir_;
    QList<QByteArray> saved_;
};
