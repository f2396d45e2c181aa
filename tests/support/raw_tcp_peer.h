#pragma once
// Plain Qt sockets on loopback that stand for the other workstation in tests: they record
// every byte that arrives and send chunks exactly where a test cuts them.

#include "free_port.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace testing {

inline constexpr int PeerTimeoutMs = 5000;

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

    bool waitForReceived(const QByteArray &expected, int timeoutMs = PeerTimeoutMs)
    {
        return QTest::qWaitFor([&] { return m_received.size() >= expected.size(); }, timeoutMs)
            && m_received == expected;
    }
    bool waitForDisconnected(int timeoutMs = PeerTimeoutMs)
    {
        return QTest::qWaitFor([&] { return isDisconnected(); }, timeoutMs);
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
        if (!QTest::qWaitFor([&] { return peerCount() > index; }, timeoutMs))
            return nullptr;
        return m_peers[static_cast<size_t>(index)].get();
    }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<RawPeer>> m_peers;
};

// A connecting socket.
class RawClient
{
public:
    RawClient() : m_peer(&m_socket) {}

    bool connectTo(const QHostAddress &address, quint16 port, int timeoutMs = PeerTimeoutMs)
    {
        m_socket.connectToHost(address, port);
        // Wait on the event loop: the other end may live in this thread.
        (void)QTest::qWaitFor([&] {
            return m_socket.state() == QAbstractSocket::ConnectedState
                || m_socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    RawPeer &peer() { return m_peer; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    RawPeer m_peer;
};

} // namespace testing
