// SPDX-License-Identifier: GPL-3.0-or-later
// Tries to listen with the TCP socket on the port given as the only argument; prints
// "listening" or "refused: " and the reason. Run as another user by tst_tcp_socket.
#include "tcp_socket.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    platform::TcpSocket socket;
    socket.setLocalPort(static_cast<quint16>(QByteArray(argv[1]).toUShort()));
    if (socket.listen() == platform::TcpSocket::Result::Refused) {
        std::printf("refused: %s\n", socket.errorString().toLocal8Bit().constData());
        return 1;
    }
    std::printf("listening\n");
    return 0;
}
