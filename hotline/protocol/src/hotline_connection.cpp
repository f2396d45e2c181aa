// SPDX-License-Identifier: GPL-3.0-or-later
// A hotline connection: the moves of both sides over its socket, and the classification
// of what arrives.
#include "hotline_connection.h"

#include "hotline_log.h"
#include "settings_store.h"
#include "tcp_socket.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace hotline {
namespace {

const QString NotConnectedError = QStringLiteral("The hotline is not connected");
const QString NoAnswerError = QStringLiteral("The remote host did not answer in time");

} // namespace

Connection::Connection(const settings::SettingsStore &settings, QObject *parent)
    : Connection(settings, Liveness{}, parent)
{
}

Connection::Connection(const settings::SettingsStore &settings, const Liveness &liveness,
                       QObject *parent)
    : QObject(parent), m_name(settings.read(settings::UserName)), m_liveness(liveness)
{
}

Connection::Connection(QTcpSocket *accepted, const settings::SettingsStore &settings,
                       const Liveness &liveness, QObject *parent)
    : Connection(settings, liveness, parent)
{
    attach(accepted);
    establish();
    if (!send(Confirm))
        qCWarning(hotlineLog, "Sending the confirmation failed: %s", qUtf8Printable(m_error));
    // Bytes may have come with the peer, before anyone listened for them.
    if (accepted->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &Connection::takeChunk, Qt::QueuedConnection);
}

Connection::~Connection()
{
    if (m_socket)
        platform::tcp::dropAtOnce(m_socket);
}

StartResult Connection::connectTo(const QString &host, quint16 port,
                                  std::chrono::milliseconds timeout)
{
    Q_ASSERT_X(!m_socket, "Connection::connectTo", "a connection is made once");
    auto *socket = new QTcpSocket(this);
    if (const std::optional<QString> refused = platform::tcp::startConnect(*socket, host, port)) {
        m_error = *refused;
        socket->deleteLater();
        return StartResult::Refused;
    }
    attach(socket);
    // Connected only now: a failure inside the start was the refusal above.
    connect(socket, &QAbstractSocket::connected, this, [this] {
        m_attemptUnderway = false;
        m_attemptTimer->stop();
        establish();
        Q_EMIT connected();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
        if (m_attemptUnderway)
            failAttempt(socket->errorString());
    });
    m_attemptUnderway = true;
    m_attemptTimer = new QTimer(this);
    m_attemptTimer->setSingleShot(true);
    connect(m_attemptTimer, &QTimer::timeout, this, [this] { failAttempt(NoAnswerError); });
    m_attemptTimer->start(timeout);
    return StartResult::Started;
}

bool Connection::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool Connection::isClosed() const
{
    return !m_socket;
}

std::optional<QString> Connection::sendChatLine(const QString &text)
{
    const QString line = m_name + ChatSeparator.toString() + text;
    if (!send(line))
        return std::nullopt;
    return line;
}

void Connection::leave()
{
    // Closed either way; without the notice the peer sees the connection break.
    if (isConnected() && !send(Leaving))
        qCWarning(hotlineLog, "Sending the leaving notice failed: %s", qUtf8Printable(m_error));
    close();
}

void Connection::close()
{
    m_attemptUnderway = false;
    m_established = false;
    if (m_attemptTimer)
        m_attemptTimer->stop();
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr))
        platform::tcp::closeAfterWriting(socket);
}

void Connection::attach(QTcpSocket *socket)
{
    socket->setParent(this);
    m_socket = socket;
    connect(socket, &QIODevice::readyRead, this, &Connection::takeChunk);
}

void Connection::establish()
{
    m_established = true;
    // Without it a peer switched off is never noticed: nothing arrives, and TCP would wait
    // for ever on an idle connection, or retransmit for a quarter of an hour.
    if (!platform::tcp::watchLiveness(
            *m_socket, {m_liveness.idle, m_liveness.interval, m_liveness.probes}))
        qCWarning(hotlineLog, "The connection's keep-alive could not be set");
    // Told from the event loop, after what arrived before the end: a handler may close
    // this connection, which must not happen inside the socket's own error handling.
    platform::tcp::whenEnded(*m_socket, this, [this, socket = QPointer<QTcpSocket>(m_socket)] {
        if (!m_established || socket != m_socket)
            return; // closed here meanwhile
        m_established = false;
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                if (!socket || socket != m_socket)
                    return;
                if (socket->bytesAvailable() > 0)
                    takeChunk();
                if (socket == m_socket)
                    peerHasLeft();
            },
            Qt::QueuedConnection);
    });
}

bool Connection::send(QStringView text)
{
    if (!isConnected()) {
        m_error = NotConnectedError;
        return false;
    }
    const QByteArray bytes = platform::cp932::encode(text.toString());
    if (m_socket->write(bytes) != bytes.size()) {
        m_error = m_socket->errorString();
        return false;
    }
    return true;
}

void Connection::takeChunk()
{
    if (!m_socket)
        return;
    // The whole chunk is one message. A double-byte character cut by the chunk's end is
    // kept back until its second byte arrives.
    const QString chunk = m_decoder.decode(m_socket->readAll());
    if (chunk.isEmpty())
        return; // only the first byte of a double-byte character so far
    classify(chunk);
}

void Connection::classify(const QString &chunk)
{
    // Compared as a whole and case-sensitively.
    if (chunk == Confirm) {
        Q_EMIT confirmed();
        return;
    }
    if (chunk == Leaving) {
        peerHasLeft();
        return;
    }
    for (const QStringView ignored : IgnoredControlTexts) {
        if (chunk == ignored)
            return;
    }
    Q_EMIT incomingLine(chunk);
}

void Connection::failAttempt(const QString &reason)
{
    if (!m_attemptUnderway)
        return;
    m_attemptUnderway = false;
    m_attemptTimer->stop();
    m_error = reason;
    // Ends an attempt that had no answer; the connection then is neither up nor closed.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    // Told from the event loop: the handler may show a modal dialog or close this
    // connection, which must not happen inside the socket's own error handling.
    QMetaObject::invokeMethod(
        this,
        [this, socket = QPointer<QTcpSocket>(m_socket)] {
            if (socket && socket == m_socket)
                Q_EMIT connectFailed();
        },
        Qt::QueuedConnection);
}

void Connection::peerHasLeft()
{
    const QPointer<Connection> self(this);
    Q_EMIT peerLeft();
    if (self)
        close();
}

} // namespace hotline
