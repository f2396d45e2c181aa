#pragma once
// The hotline window: runs the hotline, shows its status and the transcript of the
// conversation, and sends the lines the user types.

#include "hotline/hotline_protocol.h"
#include "platform/window_services.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace settings {
class SettingsStore;
}

namespace hotline {

class TranscriptBox;

class Form3 : public platform::Window
{
    Q_OBJECT
public:
    // `port` is the hotline port; tests pass a free one.
    Form3(platform::WindowServices &services, const settings::SettingsStore &settings,
          quint16 port = HotlinePort);
    ~Form3() override;

    QLabel *statusLabel() const { return m_label1; }
    QComboBox *commandCombo() const { return m_combo1; }
    QPushButton *confirmButton() const { return m_command1; }
    QLineEdit *inputBox() const { return m_text2; }
    TranscriptBox *transcript() const { return m_text1; }
    QStatusBar *statusBar() const { return m_statusBar1; }
    const HotlineProtocol &hotlineSocket() const { return *m_winsock1; }

protected:
    void load() override;
    void unload() override;
    void showEvent(QShowEvent *event) override;

private:
    enum class Caret { EndOfLineBefore, StartOfNewLine };

    void buildLayout();
    void onConfirm();
    int onInputKeyPress(int code);
    void append(const QString &piece, Caret caret);

    void onAccepted();
    void onConfirmed();
    void onPeerLeft();
    void onIncomingLine(const QString &text);

    const settings::SettingsStore &m_settings;
    quint16 m_port;
    QLabel *m_label1 = nullptr;         // status label
    QComboBox *m_combo1 = nullptr;      // command combo
    QPushButton *m_command1 = nullptr;  // confirm button
    QLineEdit *m_text2 = nullptr;       // input box
    TranscriptBox *m_text1 = nullptr;   // transcript
    QStatusBar *m_statusBar1 = nullptr; // status bar, never written
    HotlineProtocol *m_winsock1 = nullptr; // hotline socket, a child: dies with the window
};

} // namespace hotline
