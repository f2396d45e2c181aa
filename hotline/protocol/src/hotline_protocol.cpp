// SPDX-License-Identifier: GPL-3.0-or-later
// The hotline protocol: the moves of both roles over the hotline socket, and the
// classification of what arrives.
#include "hotline_protocol.h"

#include "hotline_log.h"
#include "settings_store.h"
#include "tcp_socket.h"

#include <QPointer>

namespace hotline {
namespace {

using platform::TcpSocket;

// Control texts. Only "0F1" and "0F2" are ever sent; the others are dropped on arrival.
const QString Confirm = QStringLiteral("0F1");
const QString Leaving = QStringLiteral("0F2");
const QString IgnoredControlTexts[] = {QStringLiteral("0F3"), QStringLiteral("0F4"),
                                       QStringLiteral("0F5"), QStringLiteral("0F6"),
                                       QStringLiteral("0F7")};

const QString ChatSeparator = QStringLiteral("> ");

} // namespace

HotlineProtocol::HotlineProtocol(const settings::SettingsStore &settings, quint16 port,
                                 std::chrono::milliseconds connectTimeout, QObject *parent)
    : QObject(parent), m_settings(settings), m_socket(new TcpSocket(this)), m_port(port)
{
    m_socket->setConnectTimeout(connectTimeout);
    connect(m_socket, &TcpSocket::connectionRequested, this, &HotlineProtocol::accept);
    connect(m_socket, &TcpSocket::received, this, &HotlineProtocol::takeChunk);
    // A peer gone without the leaving notice has left all the same.
    connect(m_socket, &TcpSocket::connectionLost, this, &HotlineProtocol::leave);
    connect(m_socket, &TcpSocket::connectFailed, this, [this] {
        m_lastError = m_socket->errorString();
        Q_EMIT connectFailed();
    });
}

HotlineProtocol::~HotlineProtocol() = default;

Role HotlineProtocol::prepare()
{
    const QString role = m_settings.read(settings::Role);
    if (role == QStringView(settings::RoleHost)) {
        m_socket->setLocalPort(m_port);
        return Role::Host;
    }
    if (role == QStringView(settings::RoleClient)) {
        m_socket->setRemotePort(m_port);
        return Role::Client;
    }
    return Role::None;
}

StartResult HotlineProtocol::wait()
{
    if (!isClosed())
        m_socket->close();
    if (m_socket->listen() == TcpSocket::Result::Refused) {
        m_lastError = m_socket->errorString();
        return StartResult::Refused;
    }
    return StartResult::Started;
}

StartResult HotlineProtocol::connectToHost()
{
    // The old connection is closed either way; without the notice the peer sees it break.
    if (isConnected() && m_socket->send(Leaving) == TcpSocket::Result::Refused)
        qCWarning(hotlineLog, "Sending the leaving notice failed: %s",
                  qUtf8Printable(m_socket->errorString()));
    if (!isClosed())
        m_socket->close();
    m_socket->setRemoteHost(m_settings.read(settings::Host));
    if (m_socket->connectToHost() == TcpSocket::Result::Refused) {
        m_lastError = m_socket->errorString();
        return StartResult::Refused;
    }
    return StartResult::Started;
}

std::optional<QString> HotlineProtocol::sendChatLine(const QString &text)
{
    const QString line = m_settings.read(settings::UserName) + ChatSeparator + text;
    if (m_socket->send(line) == TcpSocket::Result::Refused) {
        m_lastError = m_socket->errorString();
        return std::nullopt;
    }
    return line;
}

bool HotlineProtocol::isConnected() const
{
    return m_socket->state() == TcpSocket::State::Connected;
}

bool HotlineProtocol::isClosed() const
{
    return m_socket->state() == TcpSocket::State::Closed;
}

QString HotlineProtocol::lastError() const
{
    return m_lastError;
}

void HotlineProtocol::accept(qintptr requestId)
{
    m_socket->close();
    if (m_socket->accept(requestId) == TcpSocket::Result::Refused) {
        qCWarning(hotlineLog, "Accepting a connection failed: %s",
                  qUtf8Printable(m_socket->errorString()));
        return;
    }
    if (m_socket->send(Confirm) == TcpSocket::Result::Refused)
        qCWarning(hotlineLog, "Sending the confirmation failed: %s",
                  qUtf8Printable(m_socket->errorString()));
    Q_EMIT accepted();
}

void HotlineProtocol::takeChunk()
{
    // The whole chunk is one message, compared as a whole and case-sensitively.
    const QString chunk = m_socket->takeReceived();
    if (chunk.isEmpty())
        return; // only the first byte of a double-byte character so far
    if (chunk == Confirm) {
        Q_EMIT confirmed();
        return;
    }
    if (chunk == Leaving) {
        leave();
        return;
    }
    for (const QString &ignored : IgnoredControlTexts) {
        if (chunk == ignored)
            return;
    }
    Q_EMIT incomingLine(chunk);
}

void HotlineProtocol::leave()
{
    const QPointer<HotlineProtocol> self(this);
    Q_EMIT peerLeft();
    if (self)
        m_socket->close();
}

} // namespace hotline
