// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What this program must know of Qt's TCP sockets beyond their plain use: listening on
// every local address, which host settings a connect may start with at all, how to tell
// that a connection is over, and the two ways to end one (after what was written has gone
// out, or at once), and how a peer that vanished without a word (switched off, its cable
// pulled) is noticed. The socket's owner speaks its own protocol over it.

#include <QString>

#include <chrono>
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

// How soon a connection whose peer stopped answering ends. An idle connection is probed
// after `idle`, then every `interval`; after `probes` unanswered probes it ends. Data that
// goes unacknowledged for as long (idle + interval * probes) ends it too, so a peer that
// vanishes while lines are sent is noticed within the same time.
struct Liveness
{
    std::chrono::seconds idle;
    std::chrono::seconds interval;
    int probes;
};

// Applies `liveness` to a connected socket: when the peer no longer answers, the socket
// reports an error and ends as if the connection broke (whenEnded() then fires). False
// when the system refused an option; the connection then goes on without it.
bool watchLiveness(QTcpSocket &socket, const Liveness &liveness);

// Takes the socket over: it leaves its parent and the connections to it, writes out what
// it still holds, closes, and deletes itself.
void closeAfterWriting(QTcpSocket *socket);

// Ends the connection at once, without a flush, and deletes the socket from the event loop;
// the socket's parent hears no more of it.
void dropAtOnce(QTcpSocket *socket);

} // namespace platform::tcp
