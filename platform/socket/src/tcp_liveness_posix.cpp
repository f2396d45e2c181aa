// SPDX-License-Identifier: GPL-3.0-or-later
// TCP keep-alive and the send timeout through the socket options of Linux.
#include "tcp_socket.h"

#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform::tcp {
namespace {

bool setOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

bool watchLiveness(QTcpSocket &socket, const Liveness &liveness)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return false;
    const int fd = static_cast<int>(descriptor);
    const auto sendTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        liveness.idle + liveness.interval * liveness.probes);
    bool applied = setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    applied = setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, int(liveness.idle.count())) && applied;
    applied = setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, int(liveness.interval.count())) && applied;
    applied = setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, liveness.probes) && applied;
    // Also bounds the keep-alive: with it set, the kernel ends an unanswered connection
    // once this much time has passed since the peer was last heard, probes or not.
    applied = setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, int(sendTimeout.count())) && applied;
    return applied;
}

} // namespace platform::tcp
