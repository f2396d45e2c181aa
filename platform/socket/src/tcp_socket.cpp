// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP socket on QTcpServer and QTcpSocket.
#include "tcp_socket.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace platform {
namespace {

const QString NotClosedError = QStringLiteral("The socket is not closed");
const QString NotConnectedError = QStringLiteral("The socket is not connected");
const QString NoRemotePortError = QStringLiteral("No remote port is set");
const QString EmptyHostError = QStringLiteral("No remote host is set");
const QString MalformedHostError = QStringLiteral("The remote host is no host name or address: ");
const QString UnknownRequestError = QStringLiteral("No such connection request");
const QString NoAnswerError = QStringLiteral("The remote host did not answer in time");

// A host that the name lookup could never take: an address, or a name that a URL may hold.
bool isWellFormedHost(const QString &host)
{
    if (QHostAddress().setAddress(host))
        return true;
    QUrl url;
    url.setHost(host, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

// Lets a connection write out what it still holds and then go, on its own.
void finishInBackground(QTcpSocket *connection, QObject *owner)
{
    QObject::disconnect(connection, nullptr, owner, nullptr);
    connection->setParent(nullptr);
    connection->flush();
    QObject::connect(connection, &QAbstractSocket::disconnected, connection, &QObject::deleteLater);
    QObject::connect(connection, &QAbstractSocket::errorOccurred, connection,
                     &QObject::deleteLater);
    connection->disconnectFromHost();
    if (connection->state() == QAbstractSocket::UnconnectedState)
        connection->deleteLater();
}

void dropAtOnce(QTcpSocket *connection, QObject *owner)
{
    QObject::disconnect(connection, nullptr, owner, nullptr);
    connection->abort();
    connection->deleteLater();
}

} // namespace

TcpSocket::TcpSocket(QObject *parent) : QObject(parent), m_attemptTimer(new QTimer(this))
{
    m_attemptTimer->setSingleShot(true);
    connect(m_attemptTimer, &QTimer::timeout, this, [this] {
        if (m_connection)
            failAttempt(m_connection, NoAnswerError);
    });
}

TcpSocket::~TcpSocket()
{
    // Released with its owner: the connection ends here, without a flush.
    for (QTcpSocket *request : std::as_const(m_requests))
        dropAtOnce(request, this);
    if (m_connection)
        dropAtOnce(m_connection, this);
}

void TcpSocket::setLocalPort(quint16 port)
{
    m_localPort = port;
}

quint16 TcpSocket::localPort() const
{
    if (m_server && m_server->isListening())
        return m_server->serverPort();
    return m_localPort;
}

void TcpSocket::setRemotePort(quint16 port)
{
    m_remotePort = port;
}

void TcpSocket::setRemoteHost(const QString &host)
{
    m_remoteHost = host;
}

void TcpSocket::setConnectTimeout(std::chrono::milliseconds timeout)
{
    m_connectTimeout = timeout;
}

TcpSocket::State TcpSocket::state() const
{
    if (m_server && m_server->isListening())
        return State::Listening;
    if (!m_connection)
        return State::Closed;
    switch (m_connection->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return State::Connecting;
    case QAbstractSocket::ConnectedState:
        return State::Connected;
    default:
        // The attempt failed, or the peer closed or the connection broke.
        return State::Broken;
    }
}

TcpSocket::Result TcpSocket::refuse(const QString &reason)
{
    m_error = reason;
    return Result::Refused;
}

TcpSocket::Result TcpSocket::listen()
{
    if (state() != State::Closed)
        return refuse(NotClosedError);
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &TcpSocket::takeRequests);
    }
    if (!m_server->listen(QHostAddress::Any, m_localPort))
        return refuse(m_server->errorString());
    tellStateLater();
    return Result::Done;
}

TcpSocket::Result TcpSocket::connectToHost()
{
    if (state() != State::Closed)
        return refuse(NotClosedError);
    if (m_remotePort == 0)
        return refuse(NoRemotePortError);
    if (m_remoteHost.isEmpty())
        return refuse(EmptyHostError);
    if (!isWellFormedHost(m_remoteHost))
        return refuse(MalformedHostError + m_remoteHost);
    auto *connection = new QTcpSocket(this);
    m_established = false;
    attach(connection);
    connection->connectToHost(m_remoteHost, m_remotePort);
    if (connection->state() == QAbstractSocket::UnconnectedState) {
        const QString reason = connection->errorString();
        m_connection = nullptr;
        dropAtOnce(connection, this);
        return refuse(reason);
    }
    // Connected only now: a failure inside connectToHost() was the refusal above.
    connect(connection, &QAbstractSocket::connected, this, [this] {
        endAttempt();
        m_established = true;
    });
    connect(connection, &QAbstractSocket::errorOccurred, this,
            [this, connection] { failAttempt(connection, connection->errorString()); });
    m_attemptUnderway = true;
    if (m_connectTimeout)
        m_attemptTimer->start(*m_connectTimeout);
    return Result::Done;
}

TcpSocket::Result TcpSocket::accept(qintptr requestId)
{
    QTcpSocket *request = m_requests.take(requestId);
    if (!request)
        return refuse(UnknownRequestError);
    if (m_server)
        m_server->close();
    if (m_connection) {
        dropAtOnce(m_connection, this);
        m_connection = nullptr;
    }
    endAttempt();
    m_decoder = platform::cp932::StreamDecoder();
    attach(request);
    m_established = true;
    tellStateLater();
    // Bytes may have come with the request, before anyone listened for them.
    if (request->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(
            this,
            [this, request = QPointer<QTcpSocket>(request)] {
                if (request && m_connection == request && request->bytesAvailable() > 0)
                    tellReceived();
            },
            Qt::QueuedConnection);
    }
    return Result::Done;
}

TcpSocket::Result TcpSocket::send(const QString &text)
{
    if (state() != State::Connected)
        return refuse(NotConnectedError);
    const QByteArray bytes = platform::cp932::encode(text);
    if (m_connection->write(bytes) != bytes.size())
        return refuse(m_connection->errorString());
    return Result::Done;
}

QString TcpSocket::takeReceived()
{
    if (!m_connection)
        return {};
    return m_decoder.decode(m_connection->readAll());
}

void TcpSocket::close()
{
    endAttempt();
    m_established = false;
    if (m_server)
        m_server->close();
    if (m_connection) {
        QTcpSocket *connection = m_connection;
        m_connection = nullptr;
        if (connection->state() == QAbstractSocket::ConnectedState)
            finishInBackground(connection, this);
        else
            dropAtOnce(connection, this);
    }
    m_decoder = platform::cp932::StreamDecoder();
    tellStateLater();
}

void TcpSocket::attach(QTcpSocket *connection)
{
    connection->setParent(this);
    m_connection = connection;
    connect(connection, &QIODevice::readyRead, this, &TcpSocket::tellReceived);
    connect(connection, &QAbstractSocket::stateChanged, this, &TcpSocket::tellStateLater);
    // A peer's close ends in disconnected(); a reset may end in an error alone.
    connect(connection, &QAbstractSocket::disconnected, this,
            [this, connection] { loseConnection(connection); });
    connect(connection, &QAbstractSocket::errorOccurred, this, [this, connection] {
        if (connection->state() != QAbstractSocket::ConnectedState)
            loseConnection(connection);
    });
}

void TcpSocket::takeRequests()
{
    while (QTcpSocket *request = m_server->nextPendingConnection()) {
        const qintptr id = ++m_lastRequestId;
        m_requests.insert(id, request);
        if (m_server->isListening()) {
            const QPointer<TcpSocket> self(this);
            Q_EMIT connectionRequested(id);
            if (!self)
                return;
        }
        if (QTcpSocket *left = m_requests.take(id))
            dropAtOnce(left, this);
    }
}

void TcpSocket::failAttempt(QTcpSocket *connection, const QString &reason)
{
    if (connection != m_connection || !m_attemptUnderway)
        return; // not the attempt under way, or already over
    endAttempt();
    m_error = reason;
    // Ends an attempt that had no answer; the socket then shows as broken.
    if (connection->state() != QAbstractSocket::UnconnectedState)
        connection->abort();
    tellStateLater();
    // Told from the event loop: the handler may show a modal dialog or close this socket,
    // which must not happen inside QTcpSocket's own error handling.
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt] {
            if (attempt == m_attempt)
                Q_EMIT connectFailed();
        },
        Qt::QueuedConnection);
}

void TcpSocket::endAttempt()
{
    m_attemptUnderway = false;
    m_attemptTimer->stop();
    ++m_attempt;
}

// From the event loop: a handler may close this socket, which must not happen inside
// QTcpSocket's own state change.
void TcpSocket::tellStateLater()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            const State now = state();
            if (now == m_toldState)
                return;
            m_toldState = now;
            Q_EMIT stateChanged(now);
        },
        Qt::QueuedConnection);
}

void TcpSocket::tellReceived()
{
    if (m_connection && m_connection->bytesAvailable() > 0)
        Q_EMIT received();
}

void TcpSocket::loseConnection(QTcpSocket *connection)
{
    if (connection != m_connection || !m_established)
        return;
    m_established = false;
    // Told from the event loop, after what arrived before the end: the handler may close
    // this socket, which must not happen inside QTcpSocket's own error handling.
    QMetaObject::invokeMethod(
        this,
        [this, connection = QPointer<QTcpSocket>(connection)] {
            if (!connection || connection != m_connection)
                return;
            if (connection->bytesAvailable() > 0)
                Q_EMIT received();
            if (connection == m_connection)
                Q_EMIT connectionLost();
        },
        Qt::QueuedConnection);
}

} // namespace platform
