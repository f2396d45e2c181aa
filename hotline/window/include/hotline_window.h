// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline window: runs the hotline, shows its status and the transcript of the
// conversation, and sends the lines the user types. It talks to the hotline through one
// connection at a time, and through the server while the host waits.

#include "hotline_protocol.h"
#include "transcript_box.h"
#include "window_services.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace platform {
class DesktopNotifier;
}

namespace settings {
class SettingsStore;
}

namespace hotline {

class Connection;
class Server;

class HotlineWindow : public platform::Window
{
    Q_OBJECT
public:
    // `port` is the hotline port; tests pass a free one, a short connect timeout and short
    // times for noticing a peer that vanished.
    HotlineWindow(platform::WindowServices &services, const settings::SettingsStore &settings,
                  quint16 port = HotlinePort,
                  std::chrono::milliseconds connectTimeout = ConnectTimeout,
                  const Liveness &liveness = {});
    ~HotlineWindow() override;

protected:
    void load() override;
    void unload() override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    using Caret = TranscriptBox::Caret;

    void buildLayout();
    void buildCommandRow();
    void buildTextBoxes();
    void buildStatusBar();
    void fitStatusLabel();
    void nameForScreenReaders();
    void confirm();
    int sendOnEnter(int code);
    void append(const QString &piece, Caret caret);

    // Makes `connection` the window's one connection, ending any other without a word.
    void take(Connection *connection);
    // Ends the connection without a word, if there is one; safe inside its reports.
    void dropConnection();

    // The hotline's reports.
    void showAccepted(Connection *connection);
    void showConfirmed();
    void showPeerLeft();
    void showIncomingLine(const QString &text);
    void showConnectFailed();
    // A line the user may not see: the task bar entry flashes and the desktop notifies.
    void tellUnseenLine(const QString &text);
    void bringUp(const QString &activationToken);

    const settings::SettingsStore &m_settings;
    quint16 m_port;
    std::chrono::milliseconds m_connectTimeout;
    Liveness m_liveness;
    // Set by the role when the window loads; 0 where the role has no use for it, so that
    // the connect or wait a role does not offer goes nowhere.
    quint16 m_remotePort = 0;
    quint16 m_localPort = 0;
    QLabel *m_statusLabel = nullptr;
    QComboBox *m_commandCombo = nullptr;
    QPushButton *m_confirmButton = nullptr;
    QLineEdit *m_inputBox = nullptr;
    TranscriptBox *m_transcript = nullptr;
    QStatusBar *m_statusBar = nullptr; // never written
    // Children: they end with the window, without a word to the peer.
    Server *m_server = nullptr;
    Connection *m_connection = nullptr; // nothing while closed
    // The peer's lines while the window is not the active one.
    platform::DesktopNotifier *m_notifier = nullptr;
};

} // namespace hotline
