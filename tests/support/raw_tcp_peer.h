// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plain Qt sockets on loopback that stand for the other workstation in tests: they record
// every byte that arrives and send chunks exactly where a test cuts them.

#include "free_port.h"
#include "signal_wait.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing {

inline constexpr int PeerTimeoutMs = 5000;

// Ends the connection with a reset instead of a close, as the system of a program that
// crashed or of a workstation that went away may.
inline void resetConnection(QTcpSocket &socket)
{
    const linger now{1, 0};
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                 sizeof now);
    socket.abort();
}

// One end of a connection and what has arrived on it.
class RawPeer
{
public:
    explicit RawPeer(QTcpSocket *socket) : m_socket(socket)
    {
        m_readConnection = QObject::connect(socket, &QIODevice::readyRead, socket,
                                            [this] { m_received += m_socket->readAll(); });
        m_closeConnection = QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                                             [this] { m_disconnected = true; });
        if (socket->isOpen())
            m_received += socket->readAll();
    }
    // The socket may outlive this record and still signal while it goes.
    ~RawPeer()
    {
        QObject::disconnect(m_readConnection);
        QObject::disconnect(m_closeConnection);
    }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    QTcpSocket *socket() const { return m_socket; }
    const QByteArray &received() const { return m_received; }
    bool isDisconnected() const
    {
        return m_disconnected || m_socket->state() == QAbstractSocket::UnconnectedState;
    }

    // One chunk, written out at once.
    void send(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    void reset() { resetConnection(*m_socket); }

    bool waitForReceived(const QByteArray &expected, int timeoutMs = PeerTimeoutMs)
    {
        return waitUntil(
                   m_socket, &QIODevice::readyRead,
                   [&] { return m_received.size() >= expected.size(); }, timeoutMs)
               && m_received == expected;
    }
    bool waitForDisconnected(int timeoutMs = PeerTimeoutMs)
    {
        return waitUntil(
            m_socket, &QAbstractSocket::stateChanged, [&] { return isDisconnected(); }, timeoutMs);
    }

private:
    QTcpSocket *m_socket;
    QMetaObject::Connection m_readConnection;
    QMetaObject::Connection m_closeConnection;
    QByteArray m_received;
    bool m_disconnected = false;
};

// A listening socket that keeps every connection it gets.
class RawServer
{
public:
    RawServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_peers.push_back(std::make_unique<RawPeer>(socket));
        });
    }

    // All local addresses; port 0 takes a free one.
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::Any, port); }
    void close() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }

    qsizetype peerCount() const { return static_cast<qsizetype>(m_peers.size()); }
    // The connection with this index, once it has arrived; nullptr when none comes.
    RawPeer *waitForPeer(qsizetype index = 0, int timeoutMs = PeerTimeoutMs)
    {
        if (!waitUntil(
                &m_server, &QTcpServer::newConnection, [&] { return peerCount() > index; },
                timeoutMs))
            return nullptr;
        return m_peers[static_cast<size_t>(index)].get();
    }
    // Every connection's bytes, in the order the connections came.
    QByteArray receivedByAll() const
    {
        QByteArray bytes;
        for (const std::unique_ptr<RawPeer> &peer : m_peers)
            bytes += peer->received();
        return bytes;
    }
    // Waits until the connections together have received at least `size` bytes, on
    // connections there are now or that come meanwhile.
    bool waitForReceivedByAll(qsizetype size, int timeoutMs = PeerTimeoutMs)
    {
        return waitUntilWoken(
            [&](QEventLoop &loop) {
                QObject::connect(&m_server, &QTcpServer::newConnection, &loop, &QEventLoop::quit);
                for (const std::unique_ptr<RawPeer> &peer : m_peers)
                    QObject::connect(peer->socket(), &QIODevice::readyRead, &loop,
                                     &QEventLoop::quit);
            },
            [&] { return receivedByAll().size() >= size; }, timeoutMs);
    }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<RawPeer>> m_peers;
};

// A connecting socket.
class RawClient
{
public:
    RawClient() : m_peer(&m_socket) { }

    bool connectTo(const QHostAddress &address, quint16 port, int timeoutMs = PeerTimeoutMs)
    {
        m_socket.connectToHost(address, port);
        // Wait on the event loop: the other end may live in this thread.
        (void)waitUntil(
            &m_socket, &QAbstractSocket::stateChanged,
            [&] {
                return m_socket.state() == QAbstractSocket::ConnectedState
                       || m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    RawPeer &peer() { return m_peer; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    RawPeer m_peer;
};

// A loopback port where connection requests get no answer at all, neither accepted nor
// refused: its listener has a queue of one, filled by a connection it never takes, so the
// system drops every further request unanswered.
class UnansweredPort
{
public:
    UnansweredPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_filler >= 0
            && ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~UnansweredPort()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    UnansweredPort(const UnansweredPort &) = delete;
    UnansweredPort &operator=(const UnansweredPort &) = delete;

    // 0 when it could not be set up.
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// Why this user may not listen on the port, or nothing when it may (a port that is only
// taken by another program does not count).
inline std::optional<QString> listeningForbidden(quint16 port)
{
    QTcpServer probe;
    if (probe.listen(QHostAddress::Any, port)
        || probe.serverError() != QAbstractSocket::SocketAccessError)
        return std::nullopt;
    return QStringLiteral("this user may not listen on port %1 here (%2); run as root or "
                          "with cap_net_bind_service")
        .arg(port)
        .arg(probe.errorString());
}

} // namespace testing
