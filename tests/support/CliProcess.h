#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <grp.h>
#include <unistd.h>

// The real picture-filter-cli (CLI_PROGRAM, defined by the test's build) run as a child process,
// for the tests that check what the program itself prints and does.

// What a run printed and how it ended; exitCode is -1 when it did not start or end normally.
struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    static QStringList Lines(const QByteArray& bytes) {
        QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    QStringList outLines() const { return Lines(out); }
    QStringList errLines() const { return Lines(err); }
    // The first field of every output line: the names of the pictures shown.
    QStringList names() const {
        QStringList names;
        for (const QString& line : outLines())
            names << line.section(QLatin1Char('\t'), 0, 0);
        return names;
    }
    // The output lines read as JSON objects.
    QList<QJsonObject> json() const {
        QList<QJsonObject> objects;
        for (const QString& line : outLines())
            objects << QJsonDocument::fromJson(line.toUtf8()).object();
        return objects;
    }
    // The values of one key over all JSON lines.
    QStringList values(const char* key) const {
        QStringList v;
        for (const QJsonObject& o : json())
            v << o.value(QLatin1String(key)).toString();
        return v;
    }
};

// How a run is started besides its arguments.
struct RunAs {
    QStringList environment;   // NAME=value, added
    bool unprivileged = false; // as the user nobody when the test runs as root
};

// The user the permission tests run the program as: root passes every permission check.
inline constexpr uid_t kNobody = 65534;

// Starts a program in the environment of the test (its home included), with no display.
inline QProcess* StartCli(QProcess& process, const QString& program, const QStringList& arguments,
                          const RunAs& as = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_LOGGING_RULES"})
        environment.remove(QString::fromLatin1(name));
    for (const QString& entry : as.environment)
        environment.insert(entry.section(QLatin1Char('='), 0, 0),
                           entry.section(QLatin1Char('='), 1));
    if (as.unprivileged && ::geteuid() == 0) {
        // A home of its own that nobody may write, for the journal and the trash.
        static QTemporaryDir nobodyHome;
        QFile::setPermissions(nobodyHome.path(), QFile::Permissions(0x7777));
        environment.insert(QStringLiteral("HOME"), nobodyHome.path());
        environment.insert(QStringLiteral("XDG_STATE_HOME"),
                           nobodyHome.path() + QStringLiteral("/.local/state"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           nobodyHome.path() + QStringLiteral("/.local/share"));
    }
    process.setProcessEnvironment(environment);
    if (as.unprivileged && ::geteuid() == 0)
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(127);
        });
    process.start(program, arguments);
    return &process;
}

// Gives the started program its input, then waits for it to end.
inline CliResult Finish(QProcess& process, const QByteArray& input) {
    CliResult result;
    if (!process.waitForStarted())
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(600000))
        return result;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

inline CliResult RunCli(const QStringList& arguments, const QByteArray& input = QByteArray(),
                        const RunAs& as = {}) {
    QProcess process;
    StartCli(process, QStringLiteral(CLI_PROGRAM), arguments, as);
    return Finish(process, input);
}
