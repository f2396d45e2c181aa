// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline window: runs the hotline, shows its status and the transcript of the
// conversation, and sends the lines the user types.

#include "hotline_protocol.h"
#include "transcript_box.h"
#include "window_services.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace settings {
class SettingsStore;
}

namespace hotline {

class HotlineWindow : public platform::Window
{
    Q_OBJECT
public:
    // `port` is the hotline port; tests pass a free one, and a short connect timeout.
    HotlineWindow(platform::WindowServices &services, const settings::SettingsStore &settings,
                  quint16 port = HotlinePort,
                  std::chrono::milliseconds connectTimeout = ConnectTimeout);
    ~HotlineWindow() override;

protected:
    void load() override;
    void unload() override;
    void showEvent(QShowEvent *event) override;

private:
    using Caret = TranscriptBox::Caret;

    void buildLayout();
    void confirm();
    int sendOnEnter(int code);
    void append(const QString &piece, Caret caret);

    // The hotline's reports.
    void showAccepted();
    void showConfirmed();
    void showPeerLeft();
    void showIncomingLine(const QString &text);
    void showConnectFailed();

    const settings::SettingsStore &m_settings;
    quint16 m_port;
    QLabel *m_statusLabel = nullptr;            // Label1
    QComboBox *m_commandCombo = nullptr;        // Combo1, the command box
    QPushButton *m_confirmButton = nullptr;     // Command1
    QLineEdit *m_inputBox = nullptr;            // Text2
    TranscriptBox *m_transcript = nullptr;      // Text1
    QStatusBar *m_statusBar = nullptr;          // StatusBar1, never written
    HotlineProtocol *m_hotlineSocket = nullptr; // Winsock1; a child, it dies with the window
};

} // namespace hotline
