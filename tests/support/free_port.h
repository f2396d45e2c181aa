// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A loopback port for a test's own listener or for a connection that must find nobody.

#include <QHostAddress>
#include <QTcpServer>

namespace testing {

// A port that nothing listens on right now.
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any, 0))
        return 0;
    return probe.serverPort();
}

} // namespace testing
