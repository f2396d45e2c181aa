// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's listener: waits on the hotline port for one peer. It takes the first that
// comes, stops listening (so the system refuses any further client until the host waits
// again), greets the peer with "0F1" and hands the connection over by accepted().

#include "hotline_protocol.h"

#include <QObject>
#include <QString>

class QTcpServer;

namespace settings {
class SettingsStore;
}

namespace hotline {

class Connection;

class Server : public QObject
{
    Q_OBJECT
public:
    explicit Server(const settings::SettingsStore &settings, QObject *parent = nullptr);
    // The accepted connections watch their peer by `liveness`.
    Server(const settings::SettingsStore &settings, const Liveness &liveness,
           QObject *parent = nullptr);
    ~Server() override;

    // Closes when listening, then listens on every local address. Refused when the system
    // refuses the port (in use, not permitted); errorString() tells why.
    [[nodiscard]] StartResult listen(quint16 port);
    // While listening, the port listened on (the system's choice for 0).
    quint16 port() const;
    bool isListening() const;
    void close();

    QString errorString() const { return m_error; }

Q_SIGNALS:
    // A peer was accepted and greeted. The connection is a child of this server until its
    // receiver takes it over (setParent()); the name in it was read at the accept.
    void accepted(hotline::Connection *connection);

private:
    void takePeer();

    const settings::SettingsStore &m_settings;
    const Liveness m_liveness;
    QTcpServer *m_listener = nullptr;
    QString m_error;
};

} // namespace hotline
