// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A session bus of the test's own (dbus-daemon), made the process's session bus before
// anything connects to it, and ended with the test. isReady() false: dbus-daemon is missing.

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>

namespace testing {

class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted())
            return;
        QSignalSpy output(&m_daemon, &QProcess::readyReadStandardOutput);
        while (!m_daemon.canReadLine()) {
            if (!output.wait(10000))
                return;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    ~PrivateSessionBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool isReady() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A connection of the test's own, as another program on the desktop has.
    QDBusConnection connect(const QString &name) const
    {
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace testing
