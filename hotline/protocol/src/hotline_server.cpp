// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotline_server.h"

#include "hotline_connection.h"
#include "tcp_socket.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace hotline {

Server::Server(const settings::SettingsStore &settings, QObject *parent)
    : Server(settings, Liveness{}, parent)
{
}

Server::Server(const settings::SettingsStore &settings, const Liveness &liveness,
               QObject *parent)
    : QObject(parent), m_settings(settings), m_liveness(liveness),
      m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, &Server::takePeer);
}

Server::~Server() = default;

StartResult Server::listen(quint16 port)
{
    close();
    if (const std::optional<QString> refused =
            platform::tcp::listenOnAllAddresses(*m_listener, port)) {
        m_error = *refused;
        return StartResult::Refused;
    }
    return StartResult::Started;
}

quint16 Server::port() const
{
    return m_listener->isListening() ? m_listener->serverPort() : 0;
}

bool Server::isListening() const
{
    return m_listener->isListening();
}

void Server::close()
{
    m_listener->close();
}

void Server::takePeer()
{
    QTcpSocket *first = m_listener->nextPendingConnection();
    if (!first || !m_listener->isListening()) {
        if (first)
            platform::tcp::dropAtOnce(first);
        return;
    }
    // One peer only: the system refuses the next, and one that came in the same moment
    // goes at once.
    m_listener->close();
    while (QTcpSocket *other = m_listener->nextPendingConnection())
        platform::tcp::dropAtOnce(other);
    auto *connection = new Connection(first, m_settings, m_liveness, this);
    Q_EMIT accepted(connection);
}

} // namespace hotline
