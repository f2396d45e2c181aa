// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The loopback's sent bytes and packets of this process's network namespace: in a
// namespace of its own (unshare -n) they carry only the test share's traffic, each packet
// counted once. For the benchmarks and for the tests that count a share's traffic.

#include <QByteArray>
#include <QFile>
#include <QList>

namespace testing {

// Field 8: sent bytes, 9: sent packets (/sys shows the namespace that mounted it, not ours).
inline qint64 loopback(int field)
{
    QFile file(QStringLiteral("/proc/self/net/dev"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("lo:"))
            continue;
        const QList<QByteArray> fields = trimmed.mid(3).simplified().split(' ');
        return fields.size() > field ? fields[field].toLongLong() : -1;
    }
    return -1;
}

struct Wire
{
    qint64 bytes = loopback(8);
    qint64 packets = loopback(9);
    Wire since() const
    {
        Wire now;
        return {now.bytes - bytes, now.packets - packets};
    }
    Wire(qint64 b, qint64 p) : bytes(b), packets(p) { }
    Wire() = default;
};

} // namespace testing
