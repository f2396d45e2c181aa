// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board window: shows the board file in a web view, posts from the write box, browses
// typed addresses, and leads to the settings and hotline windows from its toolbar.

#include "post_job.h"
#include "posting.h"
#include "window_services.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStatusBar;

namespace platform {
class DesktopNotifier;
}

namespace settings {
class SettingsStore;
}

namespace board {

class BandBar;
class BoardFolderOpener;
class BoardFollower;
class BoardView;
class FindBar;
class ToolBar;
struct PostText;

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
    static constexpr std::chrono::milliseconds DefaultFollowInterval{250};

    // `postTimes`: how long a post waits for other workstations. Tests pass short times.
    // `folders` opens the board's folder (a share name through the share's own protocol);
    // without one the window makes its own, asking for logins through its dialogs.
    BoardWindow(platform::WindowServices &services, const settings::SettingsStore &settings,
                const PostTimes &postTimes = {},
                std::chrono::milliseconds followInterval = DefaultFollowInterval,
                std::shared_ptr<const BoardFolderOpener> folders = {});

    // The post on its way, if any; it outlives the window.
    PostJob *postUnderWay() const { return m_postUnderWay; }

Q_SIGNALS:
    // The start-up's look for the board file has ended and its result is shown.
    void startUpEnded();
    // A post has ended and its result is shown.
    void postEnded(board::PostResult result);

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildToolbar();
    void createBandBar();
    void createWebView(std::chrono::milliseconds followInterval);
    void makeFolderOpener();
    void createStatusBar();
    void startUp();
    void startUpChecked(bool boardThere, const QString &logFolder);
    void showBoardAtStartUp();
    void showBoard(const QString &logFolder, const QString &boardText);
    void lookAtLogFolder();
    void applyResizeRule();
    int writeBoxKeyPress(int code);
    int addressBoxKeyPress(int code);
    void runToolbarButton(int number);
    void postWriteBox();
    void postEndedWith(PostResult result, const QString &logFolder, const QByteArray &ownPost);
    void showPostUnderWay(bool underWay);
    void switchToHotline();
    void othersPosted(const QList<board::PostText> &posts);
    void bringUp();
    enum class Mode { Board, Browsing };
    void enterMode(Mode mode);

    const settings::SettingsStore &m_settings;
    const PostTimes m_postTimes;
    std::shared_ptr<const BoardFolderOpener> m_folders;
    ToolBar *m_toolbar = nullptr;      // in band 1
    QLineEdit *m_writeBox = nullptr;   // in band 2
    QLineEdit *m_addressBox = nullptr; // in band 3
    BandBar *m_bandBar = nullptr;
    BoardView *m_webView = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_statusPanel = nullptr;
    BoardFollower *m_boardFollower = nullptr;
    QPointer<PostJob> m_postUnderWay;
    // What the user asked for while a post was on its way. It is done once the post has
    // landed; a post that fails keeps the window, with its text and the message.
    enum class AfterPost { Stay, Close, SwitchToHotline };
    AfterPost m_afterPost = AfterPost::Stay;
    // The start-up's look for the board file is on its way and the user has not yet
    // opened anything in the view.
    bool m_startUpPending = false;
    // The log folder setting whose board the view follows; nothing while browsing.
    std::optional<QString> m_followedFolder;
    // Looks at the log folder setting, so that a save in the settings window that changes
    // it brings the new folder's board into the view.
    QTimer m_logFolderLook;
    FindBar *m_findBar = nullptr; // hidden until Ctrl+F
    // Others' posts while the window is not the active one.
    platform::DesktopNotifier *m_notifier = nullptr;
};

} // namespace board
