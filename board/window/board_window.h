#pragma once
// The board window: shows the board file in a web view, posts from the write box, browses
// typed addresses, and leads to the settings and hotline windows from its toolbar.

#include "posting.h"
#include "window_services.h"

#include <chrono>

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
class BoardFollower;
class FindBar;
class ToolBar;

class BoardWindow final : public platform::Window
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

    // How often the shown board file is looked at for posts of other workstations.
    static constexpr std::chrono::milliseconds DefaultFollowInterval{1000};

    // `postTimes`: how long a post waits for other workstations. Tests pass short times.
    BoardWindow(platform::WindowServices &services, const settings::SettingsStore &settings,
                const PostTimes &postTimes = {},
                std::chrono::milliseconds followInterval = DefaultFollowInterval);

    BandBar *bandBar() const { return m_bandBar; }
    ToolBar *toolbar() const { return m_toolbar; }
    QLineEdit *writeBox() const { return m_writeBox; }
    QLineEdit *addressBox() const { return m_addressBox; }
    platform::WebView *webView() const { return m_webView; }
    QStatusBar *statusBar() const { return m_statusBar; }
    QLabel *statusPanel() const { return m_statusPanel; }

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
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
    const PostTimes m_postTimes;
    ToolBar *m_toolbar = nullptr;           // Toolbar1, in band 1
    QLineEdit *m_writeBox = nullptr;        // Text1, in band 2
    QLineEdit *m_addressBox = nullptr;      // Text2, in band 3
    BandBar *m_bandBar = nullptr;           // CoolBar1
    platform::WebView *m_webView = nullptr; // WebBrowser1
    QStatusBar *m_statusBar = nullptr;      // StatusBar1
    QLabel *m_statusPanel = nullptr;
    BoardFollower *m_boardFollower = nullptr;
    FindBar *m_findBar = nullptr; // hidden until Ctrl+F
};

} // namespace board
