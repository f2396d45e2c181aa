// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One hotline connection, on either side: it owns its TCP socket and speaks the wire
// protocol over it (hotline_protocol.h). The client makes one and calls connectTo(); the
// host's come from its server, accepted and greeted. The user's name is read from the
// settings once, when the connection is made, and goes in front of every line it sends.
//
// Every report comes from the event loop or from the socket's own arrival, never from
// inside a call on this object; a handler may close the connection but must delete it
// later (deleteLater()), not at once.

#include "hotline_protocol.h"

#include "cp932.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QTcpSocket;
class QTimer;

namespace settings {
class SettingsStore;
}

namespace hotline {

class Server;

class Connection : public QObject
{
    Q_OBJECT
public:
    // The client's connection, reading the name now; connectTo() starts it. A peer that
    // stops answering ends it after the time `liveness` gives (peerLeft()).
    explicit Connection(const settings::SettingsStore &settings, QObject *parent = nullptr);
    Connection(const settings::SettingsStore &settings, const Liveness &liveness,
               QObject *parent = nullptr);
    // Released with its owner: the connection ends at once, without a word or a flush.
    ~Connection() override;

    // Starts connecting to `host` on `port` and returns at once; when the attempt fails
    // later (no such host, refused, unreachable, no answer within `timeout`),
    // connectFailed() follows. Refused at once for port 0, or an empty or malformed host.
    [[nodiscard]] StartResult connectTo(const QString &host, quint16 port,
                                        std::chrono::milliseconds timeout = ConnectTimeout);

    bool isConnected() const;
    // Closed by close() or leave(), after the peer left, or when connectTo() was refused.
    // An attempt that failed is neither connected nor closed.
    bool isClosed() const;

    // Sends name + "> " + text. The line sent, or nothing when not connected (then nothing
    // went out).
    [[nodiscard]] std::optional<QString> sendChatLine(const QString &text);

    // The client leaves to connect anew: "0F2" when connected, then the close.
    void leave();
    // Ends the connection without a word; what was sent before still reaches the peer.
    void close();

    // The user's name as read when the connection was made.
    QString name() const { return m_name; }
    // The reason of the last refusal or failure, for the developer's eyes.
    QString errorString() const { return m_error; }

Q_SIGNALS:
    // The TCP connection came up. The client does not count as connected for the user
    // until "0F1" arrives (confirmed()).
    void connected();
    void confirmed();
    // "0F2" arrived, or the connection ended without it; the connection is closed right
    // after the handlers have run.
    void peerLeft();
    void incomingLine(const QString &text);
    void connectFailed();

private:
    friend class Server;
    // The host's side of a connection its server accepted; greets the peer with "0F1".
    Connection(QTcpSocket *accepted, const settings::SettingsStore &settings,
               const Liveness &liveness, QObject *parent);

    void attach(QTcpSocket *socket);
    // The connection is up: from now on its end counts as the peer leaving.
    void establish();
    void takeChunk();
    void classify(const QString &chunk);
    void failAttempt(const QString &reason);
    // The peer sent "0F2", closed the connection or lost it.
    void peerHasLeft();
    bool send(QStringView text);

    const QString m_name;
    const Liveness m_liveness;
    QTcpSocket *m_socket = nullptr; // a child; nothing once closed
    QTimer *m_attemptTimer = nullptr;
    bool m_attemptUnderway = false; // from connectTo() until connected or failed
    bool m_established = false;     // the connection came up and was not closed here
    platform::cp932::StreamDecoder m_decoder;
    QString m_error;
};

} // namespace hotline
