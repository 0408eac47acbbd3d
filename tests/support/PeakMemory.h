#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// The peak resident size of this process image in MB, for the tests and benchmarks that run a
// way of working in a process of its own. VmHWM, unlike getrusage's maximum, does not carry
// over what the parent held when it started the process. -1 when it cannot be read.
inline double PeakResidentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}
