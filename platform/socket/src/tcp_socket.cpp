// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP helpers on QTcpServer and QTcpSocket.
#include "tcp_socket.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <utility>

namespace platform::tcp {
namespace {

const QString NoRemotePortError = QStringLiteral("No remote port is set");
const QString EmptyHostError = QStringLiteral("No remote host is set");
const QString MalformedHostError = QStringLiteral("The remote host is no host name or address: ");

// A host that the name lookup could ever take: an address, or a name that a URL may hold.
bool isWellFormedHost(const QString &host)
{
    if (QHostAddress().setAddress(host))
        return true;
    QUrl url;
    url.setHost(host, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

} // namespace

std::optional<QString> listenOnAllAddresses(QTcpServer &server, quint16 port)
{
    // Any is both families at once; AnyIPv4 would leave out a peer that names us by IPv6.
    if (!server.listen(QHostAddress::Any, port))
        return server.errorString();
    return std::nullopt;
}

std::optional<QString> startConnect(QTcpSocket &socket, const QString &host, quint16 port)
{
    if (port == 0)
        return NoRemotePortError;
    if (host.isEmpty())
        return EmptyHostError;
    if (!isWellFormedHost(host))
        return MalformedHostError + host;
    socket.connectToHost(host, port);
    // A failure inside connectToHost() leaves the socket unconnected at once; its
    // errorOccurred() has gone out meanwhile, before anyone could take it as the attempt's.
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return socket.errorString();
    return std::nullopt;
}

void whenEnded(QTcpSocket &socket, QObject *context, std::function<void()> ended)
{
    // A peer's close ends in disconnected(); a reset may end in an error alone. Either may
    // come first, and only the first counts.
    auto once = std::make_shared<std::function<void()>>(std::move(ended));
    const auto fire = [once] {
        if (!*once)
            return;
        const std::function<void()> call = std::exchange(*once, nullptr);
        call();
    };
    QObject::connect(&socket, &QAbstractSocket::disconnected, context, fire);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, context,
                     [fire, socket = QPointer<QTcpSocket>(&socket)] {
                         if (socket && socket->state() != QAbstractSocket::ConnectedState)
                             fire();
                     });
}

void closeAfterWriting(QTcpSocket *socket)
{
    QObject::disconnect(socket, nullptr, socket->parent(), nullptr);
    socket->setParent(nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->flush();
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
    // Closes once the write buffer is empty; disconnected() follows then.
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void dropAtOnce(QTcpSocket *socket)
{
    QObject::disconnect(socket, nullptr, socket->parent(), nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace platform::tcp
