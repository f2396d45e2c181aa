// SPDX-License-Identifier: GPL-3.0-or-later
// Tries to listen on every local address on the port given as the only argument; prints
// "listening" or "refused: " and the reason. Run as another user by tst_tcp_socket.
#include "tcp_socket.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QTcpServer server;
    const quint16 port = static_cast<quint16>(QByteArray(argv[1]).toUShort());
    if (const std::optional<QString> refused = platform::tcp::listenOnAllAddresses(server, port)) {
        std::printf("refused: %s\n", refused->toLocal8Bit().constData());
        return 1;
    }
    std::printf("listening\n");
    return 0;
}
