// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A TCP socket that either listens for one peer or holds one connection, on the GUI thread.
// A listening socket hands each incoming connection over as a request id; accepting it
// turns the same object into that connection and stops the listening.
// Text goes out and comes in as code page 932 bytes.

#include "cp932.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace platform {

class TcpSocket : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, Listening, Connecting, Connected, Broken };
    Q_ENUM(State)
    enum class Result {
        Done,
        Refused, // refused at once; errorString() tells why, nothing was started or sent
    };
    Q_ENUM(Result)

    explicit TcpSocket(QObject *parent = nullptr);
    ~TcpSocket() override;

    // The port to listen on; 0 lets the system choose one (then localPort() tells it).
    void setLocalPort(quint16 port);
    // While listening, the port actually listened on.
    quint16 localPort() const;
    void setRemotePort(quint16 port);
    quint16 remotePort() const { return m_remotePort; }
    // A host name or an IPv4/IPv6 address.
    void setRemoteHost(const QString &host);
    // How long a connection attempt may go unanswered before it counts as failed. Until it
    // is set, only the system's own limit applies.
    void setConnectTimeout(std::chrono::milliseconds timeout);

    State state() const;

    // Listens on every local address, IPv4 and IPv6. Refused when not closed, or when the
    // system refuses the port (in use, not permitted).
    [[nodiscard]] Result listen();

    // Starts the name lookup and the connection on the event loop and returns at once; a
    // later failure (no such host, refused, unreachable, no answer within the connect
    // timeout) leaves State::Broken and is told by connectFailed(). Refused at once when
    // not closed, without a remote port, or with an empty or malformed host.
    [[nodiscard]] Result connectToHost();

    // Takes the request announced by connectionRequested(): this object becomes that
    // connection and stops listening, so further clients are refused by the system.
    // A request must be accepted in the connectionRequested() handler; one left there is
    // dropped when the handler returns.
    [[nodiscard]] Result accept(qintptr requestId);

    // Refused when not connected; nothing goes out then.
    [[nodiscard]] Result send(const QString &text);

    // Everything that has arrived since the last call, as text. A double-byte character
    // cut by the end of a chunk is kept back until its second byte arrives.
    QString takeReceived();

    // Stops listening or ends the connection; afterwards the state is Closed. What was
    // handed to send() before still reaches the peer.
    void close();

    // Why the last refused call was refused.
    QString errorString() const { return m_error; }

Q_SIGNALS:
    void connectionRequested(qintptr requestId);
    // Bytes arrived; takeReceived() hands them over.
    void received();
    // The connection that was up ended without close(): the peer closed it, or it broke.
    // What arrived before the end has been told by received(). Sent from the event loop.
    void connectionLost();
    // The attempt started by connectToHost() came to nothing; errorString() tells why.
    // Sent from the event loop, never from inside another call on this socket.
    void connectFailed();
    // The state is no longer the one this signal last told. Sent from the event loop as
    // well, with the state as it is then: one that came and went meanwhile goes untold.
    void stateChanged(platform::TcpSocket::State state);

private:
    [[nodiscard]] Result refuse(const QString &reason);
    void attach(QTcpSocket *connection);
    void takeRequests();
    void tellReceived();
    void loseConnection(QTcpSocket *connection);
    void failAttempt(QTcpSocket *connection, const QString &reason);
    void endAttempt();
    void tellStateLater();

    quint16 m_localPort = 0;
    quint16 m_remotePort = 0;
    QString m_remoteHost;
    QTcpServer *m_server = nullptr;          // while listening
    QTcpSocket *m_connection = nullptr;      // while connecting, connected or broken
    QHash<qintptr, QTcpSocket *> m_requests; // announced, not yet accepted
    bool m_attemptUnderway = false;          // from connectToHost() until connected or failed
    bool m_established = false;              // the connection is or was up, and not closed here
    QTimer *m_attemptTimer = nullptr;        // the connect timeout of that attempt
    std::optional<std::chrono::milliseconds> m_connectTimeout;
    quint64 m_attempt = 0; // counts attempts that ended, so a late report of one is dropped
    qintptr m_lastRequestId = 0;
    State m_toldState = State::Closed; // as stateChanged() last told it
    platform::cp932::StreamDecoder m_decoder;
    QString m_error;
};

} // namespace platform
