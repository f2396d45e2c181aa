// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_window.h"

#include "background_work.h"
#include "band_bar.h"
#include "board_file.h"
#include "board_folder_opener.h"
#include "board_follower.h"
#include "board_format.h"
#include "board_view.h"
#include "board_window_texts.h"
#include "desktop_notifier.h"
#include "dialogs.h"
#include "find_bar.h"
#include "key_press.h"
#include "path_resolver.h"
#include "post_job.h"
#include "posting.h"
#include "settings_store.h"
#include "share_connector.h"
#include "share_keyring.h"
#include "share_login_asker.h"
#include "tool_bar.h"
#include "twips.h"

#include <QCloseEvent>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QToolButton>

#include <algorithm>
#include <utility>

// Resources of a static library must be registered by hand, outside any namespace.
static void registerBoardWindowImages()
{
    Q_INIT_RESOURCE(board_window);
}

namespace board {
namespace {

// Layout, in twips.
constexpr int InnerWidth = 8625;
constexpr int InnerHeight = 6015;
constexpr int WebViewTop = 960;
constexpr int WebViewStartWidth = 3195;
constexpr int WebViewStartHeight = 3105;
constexpr int StatusBarHeight = 345;
constexpr int StatusPanelWidth = 1440;
constexpr float LeastWebViewRoom = 340.0f;

constexpr BandLayout ToolbarBand{.height = 600,
                                 .headerWidth = 165,
                                 .controlTop = 30,
                                 .controlHeight = 570,
                                 .rightMargin = 90,
                                 .controlMinWidth = 0};
constexpr BandLayout WriteBand{.height = 330,
                               .headerWidth = 885,
                               .controlTop = 30,
                               .controlHeight = 270,
                               .rightMargin = 0,
                               .controlMinWidth = 0};
constexpr BandLayout AddressBand{.height = 330,
                                 .headerWidth = 690,
                                 .controlTop = 30,
                                 .controlHeight = 270,
                                 .rightMargin = 0,
                                 .controlMinWidth = 150};
// The write band ends where the write box ends (885 + 6960).
constexpr int WriteBandWidth = 7845;

constexpr int ButtonWidth = 585;
constexpr int ButtonHeight = 570;
constexpr int ImagePixels = 32;

const QColor Silver(192, 192, 192);

// The image list's seven images, numbered as the list holds them.
enum class ToolbarImage { Back = 1, Forward, Stop, Refresh, Send, Settings, Hotline };

const char *imageFile(ToolbarImage image)
{
    switch (image) {
    case ToolbarImage::Back:
        return ":/board/back.svg";
    case ToolbarImage::Forward:
        return ":/board/forward.svg";
    case ToolbarImage::Stop:
        return ":/board/stop.svg";
    case ToolbarImage::Refresh:
        return ":/board/refresh.svg";
    case ToolbarImage::Send:
        return ":/board/send.svg";
    case ToolbarImage::Settings:
        return ":/board/settings.svg";
    case ToolbarImage::Hotline:
        return ":/board/hotline.svg";
    }
    Q_UNREACHABLE();
}

// The toolbar's buttons by their numbers, each with its tool tip and its image; the
// numbers between them are separators.
struct ToolbarEntry
{
    BoardWindow::Button button;
    const QString &toolTip;
    ToolbarImage image;
};
const ToolbarEntry ToolbarButtons[] = {
    {BoardWindow::BackButton, text::BackToolTip, ToolbarImage::Back},
    {BoardWindow::ForwardButton, text::ForwardToolTip, ToolbarImage::Forward},
    {BoardWindow::StopButton, text::StopToolTip, ToolbarImage::Stop},
    {BoardWindow::RefreshButton, text::RefreshToolTip, ToolbarImage::Refresh},
    {BoardWindow::SendButton, text::SendToolTip, ToolbarImage::Send},
    {BoardWindow::SettingsButton, text::SettingsToolTip, ToolbarImage::Settings},
    {BoardWindow::HotlineButton, text::HotlineToolTip, ToolbarImage::Hotline},
};
const char *const WindowIcon = ":/board/zepachat.svg";

// Drawn from the SVG at each size and for 2x screens, so no image plugin is needed.
QIcon iconFromSvg(const char *resource, std::initializer_list<int> sizes)
{
    QSvgRenderer renderer{QString::fromLatin1(resource)};
    QIcon icon;
    for (const int size : sizes) {
        for (const int scale : {1, 2}) {
            QPixmap pixmap(size * scale, size * scale);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            painter.end();
            pixmap.setDevicePixelRatio(scale);
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

QIcon image(ToolbarImage image)
{
    return iconFromSvg(imageFile(image), {ImagePixels});
}

} // namespace

BoardWindow::BoardWindow(platform::WindowServices &services,
                         const settings::SettingsStore &settings, const PostTimes &postTimes,
                         std::chrono::milliseconds followInterval,
                         std::shared_ptr<const BoardFolderOpener> folders)
    : platform::Window(services, platform::WindowRole::Board), m_settings(settings),
      m_postTimes(postTimes), m_folders(std::move(folders))
{
    if (!m_folders)
        makeFolderOpener();
    registerBoardWindowImages();
    setWindowTitle(text::Caption);
    setWindowIcon(iconFromSvg(WindowIcon, {16, 32}));
    QPalette silver = palette();
    silver.setColor(QPalette::Window, Silver);
    silver.setColor(QPalette::Button, Silver);
    setPalette(silver);
    setAutoFillBackground(true);
    resize(platform::twips::size(InnerWidth, InnerHeight));

    createBandBar();
    createWebView(followInterval);
    createStatusBar();

    m_findBar = new FindBar(*m_webView, *this);
    connect(m_findBar, &FindBar::openedOrClosed, this, &BoardWindow::applyResizeRule);

    platform::KeyPressHook::install(m_writeBox,
                                    [this](int code) { return writeBoxKeyPress(code); });
    platform::KeyPressHook::install(m_addressBox,
                                    [this](int code) { return addressBoxKeyPress(code); });
    connect(m_toolbar, &ToolBar::buttonClicked, this, &BoardWindow::runToolbarButton);
}

void BoardWindow::makeFolderOpener()
{
    auto logins = std::make_shared<platform::ShareLogins>();
    std::shared_ptr<platform::ShareKeyring> keyring = platform::desktopKeyring();
    platform::ShareChainOptions chain;
    chain.tryKerberos = platform::userHasKerberosTicket();
    // The login box is asked from the event loop; the worker that needs it waits.
    auto *asker = new platform::ShareLoginAsker(dialogs(), logins, keyring, chain, this);
    m_folders = std::make_shared<const BoardFolderOpener>(
        logins, keyring, ShareOptions{chain.timeoutMs, chain.tryKerberos, chain.userName},
        askThroughEventLoop(*asker));
}

void BoardWindow::createBandBar()
{
    m_toolbar =
        new ToolBar(platform::twips::size(ButtonWidth, ButtonHeight), {ImagePixels, ImagePixels});
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    buildToolbar();
    m_writeBox = new QLineEdit;
    m_writeBox->setObjectName(QStringLiteral("writeBox"));
    m_addressBox = new QLineEdit;
    m_addressBox->setObjectName(QStringLiteral("addressBox"));
    m_bandBar = new BandBar(new Band(QString(), m_toolbar, ToolbarBand),
                            new Band(text::WriteBandCaption, m_writeBox, WriteBand),
                            new Band(text::AddressBandCaption, m_addressBox, AddressBand),
                            WriteBandWidth, this);
    m_bandBar->setObjectName(QStringLiteral("bandBar"));
    // A screen reader names the boxes by the band captions a sighted user reads.
    m_writeBox->setAccessibleName(text::WriteBandCaption);
    m_addressBox->setAccessibleName(text::AddressBandCaption);
    m_bandBar->move(0, 0);
}

void BoardWindow::createWebView(std::chrono::milliseconds followInterval)
{
    m_webView = new BoardView(this);
    m_webView->setObjectName(QStringLiteral("webView"));
    m_webView->setDialogs(dialogs());
    m_webView->setGeometry(
        platform::twips::rect(0, WebViewTop, WebViewStartWidth, WebViewStartHeight));
    m_webView->setBoardOpener(m_folders);
    m_boardFollower = new BoardFollower(*m_webView, followInterval, this);
    m_boardFollower->setBoardOpener(m_folders);
    connect(m_boardFollower, &BoardFollower::othersPosted, this, &BoardWindow::othersPosted);
    m_notifier = new platform::DesktopNotifier(this);
    connect(m_notifier, &platform::DesktopNotifier::activated, this, &BoardWindow::bringUp);
    m_logFolderLook.setInterval(followInterval);
    connect(&m_logFolderLook, &QTimer::timeout, this, &BoardWindow::lookAtLogFolder);
}

void BoardWindow::createStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setFixedHeight(platform::twips::toPixels(StatusBarHeight));
    m_statusPanel = new QLabel;
    m_statusPanel->setFixedWidth(platform::twips::toPixels(StatusPanelWidth));
    m_statusPanel->setFrameShape(QFrame::Panel);
    m_statusPanel->setFrameShadow(QFrame::Sunken);
    m_statusBar->addWidget(m_statusPanel);
    m_statusBar->setGeometry(0, height() - m_statusBar->height(), width(), m_statusBar->height());
}

void BoardWindow::buildToolbar()
{
    const ToolbarEntry *next = std::begin(ToolbarButtons);
    for (int number = 1; number <= EntryCount; ++number) {
        if (next != std::end(ToolbarButtons) && next->button == number) {
            m_toolbar->addButton(next->toolTip, image(next->image));
            ++next;
        } else {
            m_toolbar->addSeparator();
        }
    }
    Q_ASSERT_X(m_toolbar->count() == EntryCount, "BoardWindow", "the toolbar has ten entries");
}

void BoardWindow::load()
{
    startUp();
}

void BoardWindow::startUp()
{
    for (const int number : {BackButton, ForwardButton, StopButton})
        m_toolbar->button(number)->setEnabled(false);

    const QString logFolder = m_settings.read(settings::LogFolder);
    if (!logFolder.isEmpty()) {
        // The share may be slow or out of reach: the window shows at once with an empty view,
        // and the board, or the message that it is missing, follows when the look ends.
        m_startUpPending = true;
        // The board's name as posting spells it, the folder as stored: the path resolver
        // ignores letter case, so an upper-cased folder names the same file, only with a
        // case-blind match of every folder on the way.
        runInBackground(
            this,
            [boardText = boardFilePath(logFolder), times = m_postTimes, folders = m_folders] {
                return boardFileIsThere(boardText, times, *folders);
            },
            [this, logFolder](bool boardThere) { startUpChecked(boardThere, logFolder); });
        return;
    }
    // First use: the name and the colour are written whether or not a folder is picked.
    m_settings.write(settings::UserName, settings::SettingsStore::computerName());
    // The picker opens in the home folder; the folder is stored as the system spells it.
    const std::optional<QString> picked = dialogs().pickFolder(this, FolderPrompt);
    if (picked && !picked->isEmpty())
        m_settings.write(settings::LogFolder, *picked);
    m_settings.write(settings::Colour, text::FirstUseColour);
    m_startUpPending = true;
    showBoardAtStartUp();
}

void BoardWindow::startUpChecked(bool boardThere, const QString &logFolder)
{
    if (!boardThere) {
        // The view tells why in the board's place and shows the board once it is there;
        // a save of another log folder brings that one's board.
        if (std::exchange(m_startUpPending, false))
            showBoard(logFolder, boardFilePath(logFolder));
        dialogs().messageBox(this, text::BoardMissingText, text::BoardMissingTitle,
                             platform::MessageIcon::Information);
    } else {
        showBoardAtStartUp();
    }
    Q_EMIT startUpEnded();
}

void BoardWindow::showBoardAtStartUp()
{
    // What the user opened in the view while the look was on its way stays.
    if (!m_startUpPending)
        return;
    m_startUpPending = false;
    // A refused navigation leaves the view empty; the window opens all the same.
    const QString logFolder = m_settings.read(settings::LogFolder);
    showBoard(logFolder, boardFilePath(logFolder));
    m_addressBox->setText(text::DefaultWebAddress);
}

void BoardWindow::showBoard(const QString &logFolder, const QString &boardText)
{
    m_followedFolder = logFolder;
    m_logFolderLook.start();
    m_boardFollower->show(boardText);
}

void BoardWindow::lookAtLogFolder()
{
    // The settings file lies beside the program, on this workstation: a cheap read.
    const QString logFolder = m_settings.read(settings::LogFolder);
    if (m_followedFolder && logFolder != *m_followedFolder)
        showBoard(logFolder, boardFilePath(logFolder));
}

void BoardWindow::showEvent(QShowEvent *event)
{
    platform::Window::showEvent(event);
    applyResizeRule();
}

void BoardWindow::changeEvent(QEvent *event)
{
    platform::Window::changeEvent(event);
    // A minimised window shows nobody the board: its page waits until it is shown again.
    if (event->type() == QEvent::WindowStateChange)
        m_boardFollower->setShown(isMinimized() ? BoardFollower::Shown::Minimised
                                                : BoardFollower::Shown::Normal);
    // The user looks at the board again: what the notification told is seen.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized())
        m_notifier->withdraw();
}

void BoardWindow::resizeEvent(QResizeEvent *event)
{
    platform::Window::resizeEvent(event);
    // The status bar keeps to the bottom edge at full width by itself.
    m_statusBar->setGeometry(0, height() - m_statusBar->height(), width(), m_statusBar->height());
    m_statusBar->raise();
    applyResizeRule();
}

bool BoardWindow::focusNextPrevChild(bool next)
{
    // The Tab order: write box, toolbar, web view, address box. The engine makes the web
    // view's inner widgets only once it loads, so the order is kept here, not in the chain.
    QList<QWidget *> order{m_writeBox};
    for (QToolButton *button : m_toolbar->buttons())
        order.append(button);
    order << m_webView << m_addressBox;
    const QWidget *current = focusWidget();
    const auto at = std::find_if(order.cbegin(), order.cend(), [current](const QWidget *control) {
        return control == current || control->isAncestorOf(current);
    });
    if (at == order.cend())
        return platform::Window::focusNextPrevChild(next);
    const qsizetype count = order.size();
    const qsizetype from = at - order.cbegin();
    for (qsizetype step = 1; step < count; ++step) {
        QWidget *candidate = order.at((from + (next ? step : count - step)) % count);
        if (candidate->isEnabled() && candidate->isVisible()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

void BoardWindow::applyResizeRule()
{
    const float innerWidth = isMinimized() ? 0.0f : platform::twips::fromPixels(width());
    if (innerWidth == 0.0f)
        return;
    const int widthPixels = platform::twips::toPixels(static_cast<int>(innerWidth));
    m_bandBar->resize(widthPixels, m_bandBar->height());
    m_webView->resize(widthPixels, m_webView->height());
    // The open find bar sits just above the status bar and takes its room from the web view.
    const int findBarHeight = m_findBar->isHidden() ? 0 : m_findBar->sizeHint().height();
    m_findBar->setGeometry(0, height() - m_statusBar->height() - findBarHeight, widthPixels,
                           findBarHeight);
    const float room = platform::twips::fromPixels(height())
                       - (platform::twips::fromPixels(m_bandBar->height())
                          + platform::twips::fromPixels(m_statusBar->height())
                          + platform::twips::fromPixels(findBarHeight));
    if (room > LeastWebViewRoom)
        m_webView->resize(m_webView->width(), platform::twips::toPixels(static_cast<int>(room)));
}

int BoardWindow::writeBoxKeyPress(int code)
{
    if (code != platform::keycode::Enter)
        return code;
    postWriteBox();
    return platform::keycode::Discard;
}

void BoardWindow::postWriteBox()
{
    // One post at a time: a second Enter or send while a post is on its way is ignored, and
    // the box, read-only meanwhile, keeps the text that is being posted.
    if (m_postUnderWay)
        return;
    const QString message = m_writeBox->text();
    if (message.isEmpty())
        return;
    // One look at the settings for the whole post; the job writes exactly this post.
    const settings::SettingsSnapshot now = m_settings.snapshot();
    const Post post = makePost(now, message);
    m_boardFollower->expectOwnPost(post.ownPost());
    m_postUnderWay = PostJob::start(post, m_postTimes, m_folders);
    connect(m_postUnderWay, &PostJob::finished, this,
            [this, logFolder = now.logFolder](PostResult result, const QByteArray &ownPost) {
                postEndedWith(result, logFolder, ownPost);
            });
    showPostUnderWay(true);
}

void BoardWindow::postEndedWith(PostResult result, const QString &logFolder,
                                const QByteArray &ownPost)
{
    m_postUnderWay = nullptr;
    showPostUnderWay(false);
    const AfterPost afterPost = std::exchange(m_afterPost, AfterPost::Stay);
    if (result == PostResult::Posted && afterPost != AfterPost::Stay) {
        m_boardFollower->forgetOwnPost(ownPost);
        m_writeBox->clear();
        Q_EMIT postEnded(result);
        if (afterPost == AfterPost::Close)
            close();
        else
            switchToHotline();
        return;
    }
    // The post failed after the window was closed: it comes back, text and all.
    if (afterPost == AfterPost::Close)
        show();
    if (result != PostResult::Posted)
        m_boardFollower->forgetOwnPost(ownPost);
    switch (result) {
    case PostResult::Posted:
        m_boardFollower->catchUpAfterPost(boardFilePath(logFolder));
        m_writeBox->clear();
        break;
    case PostResult::NothingToPost:
        m_webView->refresh();
        m_writeBox->clear();
        break;
    case PostResult::BoardBusy:
        dialogs().messageBox(this, text::PostBusyText, text::PostFailedTitle,
                             platform::MessageIcon::Exclamation);
        break;
    case PostResult::BoardMissing:
    case PostResult::NoEndMarker:
    case PostResult::BoardNotWritable:
        dialogs().messageBox(this, text::PostFailedText, text::PostFailedTitle,
                             platform::MessageIcon::Exclamation);
        break;
    }
    Q_EMIT postEnded(result);
}

void BoardWindow::showPostUnderWay(bool underWay)
{
    m_writeBox->setReadOnly(underWay);
    m_toolbar->button(SendButton)->setEnabled(!underWay && m_writeBox->isEnabled());
}

void BoardWindow::othersPosted(const QList<PostText> &posts)
{
    if (isActiveWindow() && !isMinimized())
        return;
    services().askForAttention(*this);
    // Told oldest first, so that a notification that counts them ends on the newest.
    for (auto post = posts.crbegin(); post != posts.crend(); ++post)
        m_notifier->tell(post->name, post->message);
}

void BoardWindow::bringUp()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

int BoardWindow::addressBoxKeyPress(int code)
{
    if (code != platform::keycode::Enter)
        return code;
    const QString typed = m_addressBox->text();
    if (typed.isEmpty())
        return code;
    m_startUpPending = false;
    if (typed.toUpper() == text::AddressKeyword) {
        const QString logFolder = m_settings.read(settings::LogFolder);
        showBoard(logFolder, boardFilePath(logFolder));
        enterMode(Mode::Board);
    } else {
        // The address goes to the view exactly as typed; the view shows its own error page.
        // A text that makes no address at all leaves the view as it was.
        m_followedFolder.reset();
        m_logFolderLook.stop();
        m_boardFollower->stop();
        static_cast<void>(m_webView->navigate(typed));
        enterMode(Mode::Browsing);
    }
    return code;
}

void BoardWindow::enterMode(Mode mode)
{
    const bool browsing = mode == Mode::Browsing;
    m_writeBox->setEnabled(!browsing);
    for (const int number : {BackButton, ForwardButton, StopButton})
        m_toolbar->button(number)->setEnabled(browsing);
    m_toolbar->button(SendButton)->setEnabled(!browsing && !m_postUnderWay);
}

void BoardWindow::switchToHotline()
{
    services().unload(platform::WindowRole::Board);
    services().show(platform::WindowRole::Hotline);
}

void BoardWindow::closeEvent(QCloseEvent *event)
{
    // The window goes out of sight at once, but stays until its post has landed: a post
    // that fails brings it back with the text, so nothing typed is lost.
    if (m_postUnderWay) {
        m_afterPost = AfterPost::Close;
        event->ignore();
        hide();
        return;
    }
    platform::Window::closeEvent(event);
}

void BoardWindow::runToolbarButton(int number)
{
    // Every step's failure is ignored: the handler goes on and shows nothing.
    switch (number) {
    case BackButton:
        m_webView->goBack();
        break;
    case ForwardButton:
        m_webView->goForward();
        break;
    case StopButton:
        m_webView->stop();
        break;
    case RefreshButton:
        m_webView->refresh();
        break;
    case SendButton:
        postWriteBox();
        break;
    case SettingsButton:
        services().show(platform::WindowRole::Settings);
        break;
    case HotlineButton:
        // Until a hotline window exists the button does nothing, so the board stays open.
        if (!services().isRegistered(platform::WindowRole::Hotline))
            break;
        if (m_postUnderWay) {
            m_afterPost = AfterPost::SwitchToHotline;
            break;
        }
        switchToHotline();
        break;
    default:
        break;
    }
}

} // namespace board
