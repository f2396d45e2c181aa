// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A second workstation on a cable that can be pulled: a private network namespace joined to
// this one by a veth pair. Sockets made inside it (inside()) stay in it; taking its end of
// the link down then drops every packet, with no close and no reset, as a workstation that
// is switched off does. Needs root and iproute2; reason() says why it could not be made.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testing {

class IsolatedNetwork
{
public:
    IsolatedNetwork()
    {
        if (::geteuid() != 0) {
            m_reason = QStringLiteral("network namespaces need root");
            return;
        }
        // The namespace lives as long as this process in it.
        m_holder.start(QStringLiteral("unshare"),
                       {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo ready; exec sleep 600")});
        if (!m_holder.waitForReadyRead(5000)) {
            m_reason = QStringLiteral("unshare -n did not start: ") + m_holder.errorString();
            return;
        }
        const QString pid = QString::number(m_holder.processId());
        const QString tag = QString::number(::getpid() % 100000);
        m_outer = QStringLiteral("zvo") + tag;
        m_inner = QStringLiteral("zvi") + tag;
        const QString subnet = QStringLiteral("10.213.%1.").arg(::getpid() % 250);
        m_outerAddress = subnet + QStringLiteral("1");
        m_innerAddress = subnet + QStringLiteral("2");
        m_namespaceFd = ::open(qPrintable(QStringLiteral("/proc/%1/ns/net").arg(pid)), O_RDONLY);
        m_ownFd = ::open("/proc/self/ns/net", O_RDONLY);
        if (m_namespaceFd < 0 || m_ownFd < 0) {
            m_reason = QStringLiteral("the namespace cannot be opened");
            return;
        }
        const QStringList inNamespace{QStringLiteral("-t"), pid, QStringLiteral("-n"),
                                      QStringLiteral("ip")};
        m_linked = ip({"link", "add", m_outer, "type", "veth", "peer", "name", m_inner, "netns",
                       pid});
        if (!m_linked
            || !ip({"addr", "add", m_outerAddress + QStringLiteral("/24"), "dev", m_outer})
            || !ip({"link", "set", m_outer, "up"})
            || !run(QStringLiteral("nsenter"), inNamespace + QStringList{"addr", "add",
                                           m_innerAddress + QStringLiteral("/24"), "dev", m_inner})
            || !run(QStringLiteral("nsenter"), inNamespace + QStringList{"link", "set", m_inner, "up"})
            || !run(QStringLiteral("nsenter"), inNamespace + QStringList{"link", "set", "lo", "up"})) {
            m_reason = QStringLiteral("ip could not make the link: ") + m_lastError;
            return;
        }
        m_pullCommand = inNamespace + QStringList{"link", "set", m_inner, "down"};
        m_ready = true;
    }

    ~IsolatedNetwork()
    {
        if (m_linked)
            ip({"link", "del", m_outer}); // both ends go
        if (m_namespaceFd >= 0)
            ::close(m_namespaceFd);
        if (m_ownFd >= 0)
            ::close(m_ownFd);
        m_holder.kill();
        m_holder.waitForFinished(5000);
    }

    bool isReady() const { return m_ready; }
    QString reason() const { return m_reason; }
    // This side's address on the link, and the other workstation's.
    QString outerAddress() const { return m_outerAddress; }
    QString innerAddress() const { return m_innerAddress; }

    // Runs `make` with this thread inside the namespace: the sockets it makes belong there.
    template <typename Make>
    auto inside(Make make)
    {
        ::setns(m_namespaceFd, CLONE_NEWNET);
        struct Back
        {
            int fd;
            ~Back() { ::setns(fd, CLONE_NEWNET); }
        } back{m_ownFd};
        return make();
    }

    // The other workstation is switched off: its end of the link goes down.
    bool pullCable() { return run(QStringLiteral("nsenter"), m_pullCommand); }

private:
    bool ip(const QStringList &arguments) { return run(QStringLiteral("ip"), arguments); }
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            m_lastError = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + ": "
                          + QString::fromLocal8Bit(process.readAllStandardError())
                          + process.errorString();
            return false;
        }
        return true;
    }

    QProcess m_holder;
    QString m_reason;
    QString m_lastError;
    QString m_outer;
    QString m_inner;
    QString m_outerAddress;
    QString m_innerAddress;
    QStringList m_pullCommand;
    int m_namespaceFd = -1;
    int m_ownFd = -1;
    bool m_linked = false;
    bool m_ready = false;
};

} // namespace testing
