#pragma once
// The board window: shows the board file in a web view, posts from the write box, browses
// typed addresses, and leads to the settings and hotline windows from its toolbar.

#include "platform/window_services.h"

class QLabel;
class QLineEdit;
class QStatusBar;

namespace settings {
class SettingsStore;
}

namespace platform {
class WebView;
}

namespace board {

class BandBar;
class ToolBar;

class Form1 final : public platform::Window
{
    Q_OBJECT
public:
    // The toolbar's entries by number.
    enum Button {
        BackButton = 1,
        ForwardButton = 2,
        StopButton = 3,
        RefreshButton = 4,
        SendButton = 5,
        SettingsButton = 7,
        HotlineButton = 9,
        EntryCount = 10,
    };

    Form1(platform::WindowServices &services, const settings::SettingsStore &settings);

    BandBar *bandBar() const { return m_CoolBar1; }
    ToolBar *toolbar() const { return m_Toolbar1; }
    QLineEdit *writeBox() const { return m_Text1; }
    QLineEdit *addressBox() const { return m_Text2; }
    platform::WebView *webView() const { return m_WebBrowser1; }
    QStatusBar *statusBar() const { return m_StatusBar1; }
    QLabel *statusPanel() const { return m_statusPanel; }

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildToolbar();
    void startUp();
    void applyResizeRule();
    int writeBoxKeyPress(int code);
    int addressBoxKeyPress(int code);
    void toolbarClicked(int number);
    void postWriteBox();
    enum class Mode { Board, Browsing };
    void enterMode(Mode mode);

    const settings::SettingsStore &m_settings;
    ToolBar *m_Toolbar1 = nullptr;      // in band 1
    QLineEdit *m_Text1 = nullptr;       // write box, in band 2
    QLineEdit *m_Text2 = nullptr;       // address box, in band 3
    BandBar *m_CoolBar1 = nullptr;
    platform::WebView *m_WebBrowser1 = nullptr;
    QStatusBar *m_StatusBar1 = nullptr;
    QLabel *m_statusPanel = nullptr;
};

} // namespace board
