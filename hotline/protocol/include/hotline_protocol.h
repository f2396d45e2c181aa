// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline: a one-to-one chat over one TCP connection on port 1000.
//
// Wire format: unframed code page 932 text; one message is the bytes of one send, and the
// receiver takes each chunk that has arrived as one message. Control texts are three
// ASCII bytes: "0F1" (host, first message after the accept), "0F2" (client, right before
// it closes to connect anew); "0F3" to "0F7" are dropped by the receiver. Anything else is
// a chat line: name + "> " + text. A connection that the peer closes or that breaks
// without "0F2" counts as the peer leaving; nothing of that goes on the wire.

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace settings {
class SettingsStore;
}
namespace platform {
class TcpSocket;
}

namespace hotline {

inline constexpr quint16 HotlinePort = 1000;
// How long a connect may go unanswered before it counts as failed.
inline constexpr std::chrono::milliseconds ConnectTimeout{10'000};

enum class Role { None, Client, Host };

enum class StartResult {
    Started, // under way; a later failure is told by connectFailed()
    Refused, // refused at once: port in use or not permitted, empty or bad host
};

class HotlineProtocol : public QObject
{
    Q_OBJECT
public:
    // `port` is the protocol's port; tests pass a free one, and a short connect timeout.
    explicit HotlineProtocol(const settings::SettingsStore &settings, quint16 port = HotlinePort,
                             std::chrono::milliseconds connectTimeout = ConnectTimeout,
                             QObject *parent = nullptr);
    ~HotlineProtocol() override;

    // At window load: reads the role once and sets the socket's ports by it.
    Role prepare();

    // The host waits: close unless closed (sending nothing), then listen.
    [[nodiscard]] StartResult wait();

    // The client connects: "0F2" if connected, close unless closed, then connect to the
    // host read from the settings now. Returns at once; when the attempt fails later
    // (no such host, refused, unreachable, no answer in time), connectFailed() follows.
    [[nodiscard]] StartResult connectToHost();

    // Sends name + "> " + text, the name read from the settings now. The line sent, or
    // nothing when the socket is not connected (then nothing went out).
    [[nodiscard]] std::optional<QString> sendChatLine(const QString &text);

    bool isConnected() const;
    bool isClosed() const;

    // The reason of the last refusal, for the developer's eyes (not shown to users).
    QString lastError() const;

Q_SIGNALS:
    void accepted();
    void confirmed();
    // "0F2" arrived, or the connection ended without it; the socket is closed right after
    // the handlers have run.
    void peerLeft();
    void incomingLine(const QString &text);
    void connectFailed();

private:
    void accept(qintptr requestId);
    void takeChunk();
    // The peer sent "0F2", closed the connection or lost it.
    void leave();

    const settings::SettingsStore &m_settings;
    platform::TcpSocket *m_socket = nullptr; // the hotline socket, owned as a child
    quint16 m_port;
    QString m_lastError;
};

} // namespace hotline
