/*
 * Builds the window's controls by hand and turns keys, toolbar clicks and window events into calls
 * on the web view, the posting operation and the board follower. The constructor makes the
 * controls and connects them but opens nothing; load() then runs startUp, which finds or asks for
 * the log folder and starts the follower. Enter in the write box and the Send button meet in
 * postWriteBox, while Enter in the address box chooses between the board and a typed address and
 * sets the mode that goes with it. No layout manager is used: applyResizeRule sizes the bars and
 * the web view after a show, a resize or a change of the find bar. The log folder is read from the
 * settings at each use, so a folder changed there counts from the next post or the next opening of
 * the board.
 */
#include "board_window.h"

#include "band_bar.h"
#include "board_file.h"
#include "board_follower.h"
#include "board_window_texts.h"
#include "dialogs.h"
#include "find_bar.h"
#include "key_press.h"
#include "path_resolver.h"
#include "posting.h"
#include "settings_store.h"
#include "tool_bar.h"
#include "twips.h"
#include "web_view.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QToolButton>

#include <algorithm>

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
// In twips. At 96 dpi, with 15 twips to the pixel, a room of 22 pixels (330) is too little and 23
// pixels (345) is enough.
constexpr float LeastWebViewRoom = 340.0f;

// In the toolbar band the control fills the height below its top: 30 + 570 = 600. The write and
// address bands keep 30 twips free below the box: 30 + 270 = 300 of 330.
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

// The button height equals the control height of ToolbarBand, so the two have to change together.
constexpr int ButtonWidth = 585;
constexpr int ButtonHeight = 570;
constexpr int ImagePixels = 32;

const QColor Silver(192, 192, 192);

// ImageList1: the toolbar's images by number.
const char *const ImageList1[] = {
    ":/board/back.svg", ":/board/forward.svg",  ":/board/stop.svg",    ":/board/refresh.svg",
    ":/board/send.svg", ":/board/settings.svg", ":/board/hotline.svg",
};
const char *const WindowIcon = ":/board/zepachat.svg";

// Drawn from the SVG at each size and for 2x screens, so no image plugin is needed.
QIcon iconFromSvg(const char *resource, std::initializer_list<int> sizes)
{
    // Each size gives two pixmaps that both count as that size: for 32, one of 32 by 32 pixels at
    // ratio 1 and one of 64 by 64 at ratio 2.
    QSvgRenderer renderer{QString::fromLatin1(resource)};
    QIcon icon;
    for (const int size : sizes) {
        for (const int scale : {1, 2}) {
            QPixmap pixmap(size * scale, size * scale);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            // Painting has to end before the pixmap is copied into the icon. The ratio is set only
            // afterwards, so the drawing is done in plain pixels and fills the larger pixmap too.
            painter.end();
            pixmap.setDevicePixelRatio(scale);
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

// Numbers run from 1 to 7 and are not checked; they count images only, not toolbar entries, so 6
// is the settings image although its button is entry 7.
QIcon image(int number)
{
    return iconFromSvg(ImageList1[number - 1], {ImagePixels});
}

} // namespace

// The settings are kept by reference and must outlive the window; the post times are copied.
BoardWindow::BoardWindow(platform::WindowServices &services,
                         const settings::SettingsStore &settings, const PostTimes &postTimes,
                         std::chrono::milliseconds followInterval)
    : platform::Window(services, platform::WindowRole::Board), m_settings(settings),
      m_postTimes(postTimes)
{
    // Comes before the window icon and the toolbar are made, since both are drawn from these
    // resources.
    registerBoardWindowImages();
    setWindowTitle(text::Caption);
    setWindowIcon(iconFromSvg(WindowIcon, {16, 32}));
    QPalette silver = palette();
    silver.setColor(QPalette::Window, Silver);
    silver.setColor(QPalette::Button, Silver);
    setPalette(silver);
    setAutoFillBackground(true);
    // The window is still hidden, so Qt holds back the resize event until it is shown. resizeEvent
    // uses the status bar, band bar and find bar without null checks and relies on this.
    resize(platform::twips::size(InnerWidth, InnerHeight));

    m_toolbar =
        new ToolBar(platform::twips::size(ButtonWidth, ButtonHeight), {ImagePixels, ImagePixels});
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    buildToolbar();
    m_writeBox = new QLineEdit;
    m_writeBox->setObjectName(QStringLiteral("Text1"));
    m_addressBox = new QLineEdit;
    m_addressBox->setObjectName(QStringLiteral("Text2"));
    m_bandBar = new BandBar(new Band(QString(), m_toolbar, ToolbarBand),
                            new Band(text::WriteBandCaption, m_writeBox, WriteBand),
                            new Band(text::AddressBandCaption, m_addressBox, AddressBand),
                            WriteBandWidth, this);
    m_bandBar->setObjectName(QStringLiteral("CoolBar1"));
    // A screen reader names the boxes by the band captions a sighted user reads.
    m_writeBox->setAccessibleName(text::WriteBandCaption);
    m_addressBox->setAccessibleName(text::AddressBandCaption);
    m_bandBar->move(0, 0);

    m_webView = new platform::WebView(this);
    m_webView->setObjectName(QStringLiteral("WebBrowser1"));
    m_webView->setGeometry(
        platform::twips::rect(0, WebViewTop, WebViewStartWidth, WebViewStartHeight));
    // Made before anything is navigated, so that it hears the view's first loadStarted; it counts
    // loads to tell which page an insertion was meant for.
    m_boardFollower = new BoardFollower(*m_webView, followInterval, this);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setFixedHeight(platform::twips::toPixels(StatusBarHeight));
    m_statusPanel = new QLabel;
    m_statusPanel->setFixedWidth(platform::twips::toPixels(StatusPanelWidth));
    m_statusPanel->setFrameShape(QFrame::Panel);
    m_statusPanel->setFrameShadow(QFrame::Sunken);
    m_statusBar->addWidget(m_statusPanel);
    m_statusBar->setGeometry(0, height() - m_statusBar->height(), width(), m_statusBar->height());

    m_findBar = new FindBar(*m_webView, *this);
    connect(m_findBar, &FindBar::openedOrClosed, this, &BoardWindow::applyResizeRule);

    platform::KeyPressHook::install(m_writeBox,
                                    [this](int code) { return writeBoxKeyPress(code); });
    platform::KeyPressHook::install(m_addressBox,
                                    [this](int code) { return addressBoxKeyPress(code); });
    connect(m_toolbar, &ToolBar::buttonClicked, this, &BoardWindow::toolbarClicked);
}

void BoardWindow::buildToolbar()
{
    // The order of these calls gives the entry numbers in the Button enum. Separators count as
    // entries 6, 8 and 10, which is why Settings is 7 and Hotline is 9. A new entry in the middle
    // shifts the numbers after it, and the enum must follow.
    m_toolbar->addButton(text::BackToolTip, image(1));
    m_toolbar->addButton(text::ForwardToolTip, image(2));
    m_toolbar->addButton(text::StopToolTip, image(3));
    m_toolbar->addButton(text::RefreshToolTip, image(4));
    m_toolbar->addButton(text::SendToolTip, image(5));
    m_toolbar->addSeparator();
    m_toolbar->addButton(text::SettingsToolTip, image(6));
    m_toolbar->addSeparator();
    m_toolbar->addButton(text::HotlineToolTip, image(7));
    m_toolbar->addSeparator();
    Q_ASSERT_X(m_toolbar->count() == EntryCount, "BoardWindow", "the toolbar has ten entries");
}

void BoardWindow::load()
{
    startUp();
}

// Leaves the buttons as Mode::Board has them. With a folder set but no board file there, it stops
// after the message: nothing is followed, the view stays empty and the address box blank. The
// board can still be opened later with the keyword in the address box.
void BoardWindow::startUp()
{
    for (const int number : {BackButton, ForwardButton, StopButton})
        m_toolbar->button(number)->setEnabled(false);

    const QString logFolder = m_settings.read(settings::LogFolder);
    if (!logFolder.isEmpty()) {
        if (!boardFileIsThere(boardFilePath(logFolder.toUpper()), m_postTimes)) {
            dialogs().messageBox(this, text::BoardMissingText, text::BoardMissingTitle,
                                 platform::MessageIcon::Information);
            return;
        }
    } else {
        // First use: the name and the colour are written whether or not a folder is picked.
        m_settings.write(settings::UserName, settings::SettingsStore::computerName());
        // When the picker is cancelled no folder is stored, so unless the settings gain one in the
        // meantime, the next start comes through this branch again and writes the name and colour
        // anew.
        const std::optional<QString> picked = dialogs().pickFolder(this, text::FolderPrompt);
        if (picked && !picked->isEmpty())
            m_settings.write(settings::LogFolder, picked->toLower());
        m_settings.write(settings::Colour, text::FirstUseColour);
    }

    // A refused navigation leaves the view empty; the window opens all the same.
    m_boardFollower->show(boardFilePath(m_settings.read(settings::LogFolder).toUpper()));
    m_addressBox->setText(text::DefaultWebAddress);
}

void BoardWindow::showEvent(QShowEvent *event)
{
    platform::Window::showEvent(event);
    applyResizeRule();
}

// Also runs during construction, when setPalette sends a palette change before m_boardFollower
// exists; the check of the event type keeps that pointer from being used too early.
void BoardWindow::changeEvent(QEvent *event)
{
    platform::Window::changeEvent(event);
    // A minimised window shows nobody the board, so its file is not looked at.
    if (event->type() == QEvent::WindowStateChange)
        m_boardFollower->setPaused(isMinimized());
}

void BoardWindow::resizeEvent(QResizeEvent *event)
{
    platform::Window::resizeEvent(event);
    // The status bar keeps to the bottom edge at full width by itself.
    m_statusBar->setGeometry(0, height() - m_statusBar->height(), width(), m_statusBar->height());
    // In a very low window the web view keeps its former height and can reach over the status bar,
    // so the bar is lifted to the front.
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
    // The focus may be on an inner widget of the web view, so an ancestor counts as a match. With
    // the focus elsewhere, or nowhere, Qt's own order applies.
    const auto at = std::find_if(order.cbegin(), order.cend(), [current](const QWidget *control) {
        return control == current || control->isAncestorOf(current);
    });
    if (at == order.cend())
        return platform::Window::focusNextPrevChild(next);
    const qsizetype count = order.size();
    const qsizetype from = at - order.cbegin();
    // Steps backwards by adding count - step, which keeps the index from going negative: with 10
    // controls, going back from 0 gives (0 + 9) % 10 = 9, the address box. The current control is
    // not tried again. Disabled ones are passed over, such as the write box while browsing.
    for (qsizetype step = 1; step < count; ++step) {
        QWidget *candidate = order.at((from + (next ? step : count - step)) % count);
        if (candidate->isEnabled() && candidate->isVisible()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Nothing else can take the focus, so it stays; true keeps Qt from searching its own chain.
    return true;
}

// Widths follow the window, but the web view's height changes only when enough room is left, and
// otherwise stays as it was. A hidden find bar counts as height 0. For example, at 15 twips to the
// pixel, a window 401 pixels high with a band bar of 64, a status bar of 23 and no find bar leaves
// 314 pixels, or 4710 twips, well above the limit.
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
    // Discard is returned in place of Enter whether or not the post succeeds.
    postWriteBox();
    return platform::keycode::Discard;
}

void BoardWindow::postWriteBox()
{
    const QString message = m_writeBox->text();
    if (message.isEmpty())
        return;
    // Runs on the window's own thread, so the window does not respond while the post waits for
    // other workstations. The write box is cleared only after the switch reports success or
    // nothing to post; after a failure the text stays and can be sent again.
    switch (postMessage(m_settings, message, m_postTimes)) {
    case PostResult::Posted:
        // The post went to the folder now in the settings. If that is not the board being
        // followed, the follower just refreshes the view.
        m_boardFollower->catchUpAfterPost(boardFilePath(m_settings.read(settings::LogFolder)));
        m_writeBox->clear();
        return;
    case PostResult::NothingToPost:
        m_webView->refresh();
        m_writeBox->clear();
        return;
    case PostResult::BoardBusy:
        dialogs().messageBox(this, text::PostBusyText, text::PostFailedTitle,
                             platform::MessageIcon::Exclamation);
        return;
    case PostResult::BoardMissing:
    case PostResult::NoEndMarker:
    case PostResult::BoardNotWritable:
        break;
    }
    dialogs().messageBox(this, text::PostFailedText, text::PostFailedTitle,
                         platform::MessageIcon::Exclamation);
}

int BoardWindow::addressBoxKeyPress(int code)
{
    if (code != platform::keycode::Enter)
        return code;
    const QString typed = m_addressBox->text();
    if (typed.isEmpty())
        return code;
    // The typed text is upper-cased, so the keyword works in any case. It is not trimmed: with a
    // space after it, it is taken as an address.
    if (typed.toUpper() == text::AddressKeyword) {
        m_boardFollower->show(boardFilePath(m_settings.read(settings::LogFolder)));
        enterMode(Mode::Board);
    } else {
        // The address goes to the view exactly as typed; the view shows its own error page.
        m_boardFollower->stop();
        // The follower was stopped first, so that a later change of the board file cannot reload
        // the page the user has gone to.
        m_webView->navigate(typed);
        enterMode(Mode::Browsing);
    }
    return code;
}

// Writing and browsing exclude each other: the write box and Send are enabled for the board, Back,
// Forward and Stop for browsing. Refresh, Settings and Hotline are left as they are.
void BoardWindow::enterMode(Mode mode)
{
    const bool browsing = mode == Mode::Browsing;
    m_writeBox->setEnabled(!browsing);
    for (const int number : {BackButton, ForwardButton, StopButton})
        m_toolbar->button(number)->setEnabled(browsing);
    m_toolbar->button(SendButton)->setEnabled(!browsing);
}

void BoardWindow::toolbarClicked(int number)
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
        // The follower needs no call: it hears the view's load signals, forgets the bytes it knew
        // and reads the board file again.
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
        services().unload(platform::WindowRole::Board);
        services().show(platform::WindowRole::Hotline);
        break;
    default:
        break;
    }
}

} // namespace board
