// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What this program must know of Qt's TCP sockets beyond their plain use: listening on
// every local address, which host settings a connect may start with at all, how to tell
// that a connection is over, and the two ways to end one (after what was written has gone
// out, or at once). The socket's owner speaks its own protocol over it.

#include <QString>

#include <functional>
#include <optional>

class QObject;
class QTcpServer;
class QTcpSocket;

namespace platform::tcp {

// Listens on every local address, IPv4 and IPv6. The system's reason when it refuses the
// port (in use, not permitted), or nothing.
[[nodiscard]] std::optional<QString> listenOnAllAddresses(QTcpServer &server, quint16 port);

// Starts the name lookup and the connection on the event loop; a later failure comes as
// the socket's errorOccurred(). The reason when it is refused at once, with nothing
// started: no port, an empty host, or one that is no host name or IPv4/IPv6 address.
[[nodiscard]] std::optional<QString> startConnect(QTcpSocket &socket, const QString &host,
                                                  quint16 port);

// Calls `ended` once when the peer closes a connection that was up, or when it breaks; what
// arrived before the end has been signalled as readyRead() by then.
void whenEnded(QTcpSocket &socket, QObject *context, std::function<void()> ended);

// Takes the socket over: it leaves its parent and the connections to it, writes out what
// it still holds, closes, and deletes itself.
void closeAfterWriting(QTcpSocket *socket);

// Ends the connection at once, without a flush, and deletes the socket from the event loop;
// the socket's parent hears no more of it.
void dropAtOnce(QTcpSocket *socket);

} // namespace platform::tcp
