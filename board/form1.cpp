/*
 * Runs the board window: a bar with the toolbar, the write box and the address box, a web view
 * that shows the board file, and a status bar. Key presses in the two boxes and toolbar clicks
 * arrive through handlers connected in the constructor; a post goes from the write box to
 * postMessage(), and the view is then refreshed to show it. What is entered in the address box
 * switches the window between board and browsing, which differ only in the controls that are
 * enabled. The log folder is read from the settings each time the window opens the board, so no
 * copy of it is kept here.
 */
#include "form1.h"

#include "board/band_bar.h"
#include "board/board_file.h"
#include "board/board_window_texts.h"
#include "board/posting.h"
#include "board/tool_bar.h"
#include "platform/dialogs.h"
#include "platform/key_press.h"
#include "platform/path_resolver.h"
#include "platform/twips.h"
#include "platform/web_view.h"
#include "settings/settings_store.h"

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
constexpr float LeastWebViewRoom = 340.0f;

// Top plus control height must fit in the band: here 30 + 570 fills the 600, in the two bands
// below 30 + 270 leaves 30 of the 330 free.
constexpr BandLayout ToolbarBand{.height = 600, .headerWidth = 165, .controlTop = 30,
                                 .controlHeight = 570, .rightMargin = 90, .controlMinWidth = 0};
constexpr BandLayout WriteBand{.height = 330, .headerWidth = 885, .controlTop = 30,
                               .controlHeight = 270, .rightMargin = 0, .controlMinWidth = 0};
constexpr BandLayout AddressBand{.height = 330, .headerWidth = 690, .controlTop = 30,
                                 .controlHeight = 270, .rightMargin = 0, .controlMinWidth = 150};
// The write band ends where the write box ends (885 + 6960).
constexpr int WriteBandWidth = 7845;

// The button height equals the toolbar band's controlHeight, so the two change together.
constexpr int ButtonWidth = 585;
constexpr int ButtonHeight = 570;
constexpr int ImagePixels = 32;

const QColor Silver(192, 192, 192);

// ImageList1: the toolbar's images by number.
const char *const ImageList1[] = {
    ":/board/back.svg",    ":/board/forward.svg",  ":/board/stop.svg",   ":/board/refresh.svg",
    ":/board/send.svg",    ":/board/settings.svg", ":/board/hotline.svg",
};
const char *const WindowIcon = ":/board/zepachat.svg";

// Drawn from the SVG at each size and for 2x screens, so no image plugin is needed.
QIcon iconFromSvg(const char *resource, std::initializer_list<int> sizes)
{
    QSvgRenderer renderer{QString::fromLatin1(resource)};
    QIcon icon;
    for (const int size : sizes) {
        // A size of 32 gives two pixmaps, 32 and 64 pixels wide; the second is marked with ratio 2
        // and so still counts as a 32 pixel image.
        for (const int scale : {1, 2}) {
            QPixmap pixmap(size * scale, size * scale);
            // A new pixmap holds undefined pixels; without the fill they would show wherever the
            // drawing is transparent.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            // Painting has to end before the pixmap is changed and copied into the icon.
            painter.end();
            pixmap.setDevicePixelRatio(scale);
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

// Numbers start at 1, as in the image list: 1 is back.svg, 7 is hotline.svg. The range is not
// checked, so callers must stay within 1 to 7.
QIcon image(int number)
{
    return iconFromSvg(ImageList1[number - 1], {ImagePixels});
}

} // namespace

Form1::Form1(platform::WindowServices &services, const settings::SettingsStore &settings)
    : platform::Window(services, platform::WindowRole::Board), m_settings(settings)
{
    // Must come before the first icon is drawn: until then the ":/board/" paths lead to nothing.
    registerBoardWindowImages();
    setWindowTitle(text::Caption);
    setWindowIcon(iconFromSvg(WindowIcon, {16, 32}));
    QPalette silver = palette();
    silver.setColor(QPalette::Window, Silver);
    silver.setColor(QPalette::Button, Silver);
    setPalette(silver);
    setAutoFillBackground(true);
    // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent() can
    // count on the controls created below.
    resize(twips::size(InnerWidth, InnerHeight));

    m_Toolbar1 = new ToolBar(twips::size(ButtonWidth, ButtonHeight), {ImagePixels, ImagePixels});
    m_Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    buildToolbar();
    m_Text1 = new QLineEdit;
    m_Text1->setObjectName(QStringLiteral("Text1"));
    m_Text2 = new QLineEdit;
    m_Text2->setObjectName(QStringLiteral("Text2"));
    m_CoolBar1 = new BandBar(new Band(QString(), m_Toolbar1, ToolbarBand),
                             new Band(text::WriteBandCaption, m_Text1, WriteBand),
                             new Band(text::AddressBandCaption, m_Text2, AddressBand),
                             WriteBandWidth, this);
    m_CoolBar1->setObjectName(QStringLiteral("CoolBar1"));
    m_CoolBar1->move(0, 0);

    m_WebBrowser1 = new platform::WebView(this);
    m_WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // Only a starting size: applyResizeRule() sets the width, and the height too where there is
    // room. The top edge stays.
    m_WebBrowser1->setGeometry(twips::rect(0, WebViewTop, WebViewStartWidth, WebViewStartHeight));

    m_StatusBar1 = new QStatusBar(this);
    m_StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    m_StatusBar1->setFixedHeight(twips::toPixels(StatusBarHeight));
    m_statusPanel = new QLabel;
    m_statusPanel->setFixedWidth(twips::toPixels(StatusPanelWidth));
    m_statusPanel->setFrameShape(QFrame::Panel);
    m_statusPanel->setFrameShadow(QFrame::Sunken);
    m_StatusBar1->addWidget(m_statusPanel);
    m_StatusBar1->setGeometry(0, height() - m_StatusBar1->height(), width(), m_StatusBar1->height());

    platform::KeyPressHook::install(m_Text1, [this](int code) { return writeBoxKeyPress(code); });
    platform::KeyPressHook::install(m_Text2, [this](int code) { return addressBoxKeyPress(code); });
    connect(m_Toolbar1, &ToolBar::buttonClicked, this, &Form1::toolbarClicked);
}

// The order fixes each entry's number, and separators count too: seven buttons and three
// separators make the ten entries. Settings is thus the seventh entry although its image is number
// 6. Moving an entry affects the button numbers used in enterMode() and toolbarClicked().
void Form1::buildToolbar()
{
    m_Toolbar1->addButton(text::BackToolTip, image(1));
    m_Toolbar1->addButton(text::ForwardToolTip, image(2));
    m_Toolbar1->addButton(text::StopToolTip, image(3));
    m_Toolbar1->addButton(text::RefreshToolTip, image(4));
    m_Toolbar1->addButton(text::SendToolTip, image(5));
    m_Toolbar1->addSeparator();
    m_Toolbar1->addButton(text::SettingsToolTip, image(6));
    m_Toolbar1->addSeparator();
    m_Toolbar1->addButton(text::HotlineToolTip, image(7));
    m_Toolbar1->addSeparator();
    Q_ASSERT_X(m_Toolbar1->count() == EntryCount, "Form1", "the toolbar has ten entries");
}

void Form1::load()
{
    startUp();
}

void Form1::startUp()
{
    for (const int number : {BackButton, ForwardButton, StopButton})
        m_Toolbar1->button(number)->setEnabled(false);

    const QString logFolder = m_settings.read(settings::LogFolder);
    if (!logFolder.isEmpty()) {
        // Only the folder is put in upper case, since the file name is added afterwards: "c:\log"
        // is looked for as "C:\LOG\BBS.htm". The stored setting stays as it was.
        if (!platform::isOrdinaryFile(boardFilePath(logFolder.toUpper()))) {
            dialogs().messageBox(this, text::BoardMissingText, text::BoardMissingTitle,
                                 platform::MessageIcon::Information);
            // The window stays open with an empty view and an empty address box, so the settings
            // button can still be used to correct the folder.
            return;
        }
    } else {
        // First use: the name and the colour are written whether or not a folder is picked.
        m_settings.write(settings::UserName, settings::SettingsStore::computerName());
        const std::optional<QString> picked = dialogs().pickFolder(this, text::FolderPrompt);
        // A cancelled or empty choice leaves the folder unset, so the next start asks again.
        if (picked && !picked->isEmpty())
            m_settings.write(settings::LogFolder, picked->toLower());
        m_settings.write(settings::Colour, text::FirstUseColour);
    }

    // A refused navigation leaves the view empty; the window opens all the same.
    m_WebBrowser1->navigate(boardFilePath(m_settings.read(settings::LogFolder).toUpper()));
    // This only fills the box; nothing is loaded from it until Enter is pressed there.
    m_Text2->setText(text::DefaultWebAddress);
}

void Form1::showEvent(QShowEvent *event)
{
    platform::Window::showEvent(event);
    applyResizeRule();
}

void Form1::resizeEvent(QResizeEvent *event)
{
    platform::Window::resizeEvent(event);
    // The status bar keeps to the bottom edge at full width by itself.
    m_StatusBar1->setGeometry(0, height() - m_StatusBar1->height(), width(), m_StatusBar1->height());
    // In a very low window the web view keeps its former height and would otherwise cover the
    // status bar.
    m_StatusBar1->raise();
    applyResizeRule();
}

bool Form1::focusNextPrevChild(bool next)
{
    // The Tab order: write box, toolbar, web view, address box. The engine makes the web
    // view's inner widgets only once it loads, so the order is kept here, not in the chain.
    QList<QWidget *> order{m_Text1};
    for (QToolButton *button : m_Toolbar1->buttons())
        order.append(button);
    order << m_WebBrowser1 << m_Text2;
    const QWidget *current = focusWidget();
    // Focus may sit on an inner widget of the web view, so a control also matches when it contains
    // the focused widget.
    const auto at = std::find_if(order.cbegin(), order.cend(), [current](const QWidget *control) {
        return control == current || control->isAncestorOf(current);
    });
    if (at == order.cend())
        return platform::Window::focusNextPrevChild(next);
    const qsizetype count = order.size();
    const qsizetype from = at - order.cbegin();
    for (qsizetype step = 1; step < count; ++step) {
        // Going back adds count - step instead of subtracting, which keeps the index from turning
        // negative: with ten controls, one step back from index 0 gives (0 + 9) % 10 = 9, the
        // address box.
        QWidget *candidate = order.at((from + (next ? step : count - step)) % count);
        if (candidate->isEnabled() && candidate->isVisible()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // No other control can take the focus, so it stays put; true keeps Qt from moving it along its
    // own chain.
    return true;
}

void Form1::applyResizeRule()
{
    // A minimized window counts as having no width, so the controls keep their sizes until it is
    // restored.
    const float innerWidth = isMinimized() ? 0.0f : twips::fromPixels(width());
    if (innerWidth == 0.0f)
        return;
    const int widthPixels = twips::toPixels(static_cast<int>(innerWidth));
    m_CoolBar1->resize(widthPixels, m_CoolBar1->height());
    m_WebBrowser1->resize(widthPixels, m_WebBrowser1->height());
    const float room = twips::fromPixels(height())
                       - (twips::fromPixels(m_CoolBar1->height())
                          + twips::fromPixels(m_StatusBar1->height()));
    // With an inner height of 6015, a status bar of 345 and a bar of, say, 930, the room is 4740
    // and the view takes it. At 340 or less the view keeps its last height, so it never shrinks to
    // nothing or below.
    if (room > LeastWebViewRoom)
        m_WebBrowser1->resize(m_WebBrowser1->width(), twips::toPixels(static_cast<int>(room)));
}

// Enter is replaced by Discard once the post has been tried, whatever its result; other keys pass
// unchanged.
int Form1::writeBoxKeyPress(int code)
{
    if (code != platform::keycode::Enter)
        return code;
    postWriteBox();
    return platform::keycode::Discard;
}

void Form1::postWriteBox()
{
    const QString message = m_Text1->text();
    if (message.isEmpty())
        return;
    // The call returns only when the post is settled, including waits for the lock and second
    // reads, so the result can be acted on right here.
    switch (postMessage(m_settings, message)) {
    case PostResult::Posted:
    case PostResult::NothingToPost:
        m_WebBrowser1->refresh();
        // Cleared only on this path: after a failure the text stays in the box for another try.
        m_Text1->clear();
        return;
    case PostResult::BoardBusy:
        dialogs().messageBox(this, text::PostBusyText, text::PostFailedTitle,
                             platform::MessageIcon::Exclamation);
        return;
    // These three share one message; which of them it was is written to the log by the posting
    // code.
    case PostResult::BoardMissing:
    case PostResult::NoEndMarker:
    case PostResult::BoardNotWritable:
        break;
    }
    dialogs().messageBox(this, text::PostFailedText, text::PostFailedTitle,
                         platform::MessageIcon::Exclamation);
}

int Form1::addressBoxKeyPress(int code)
{
    if (code != platform::keycode::Enter)
        return code;
    const QString typed = m_Text2->text();
    if (typed.isEmpty())
        return code;
    // Case is ignored by raising the typed text, so the keyword itself has to be in upper case.
    // Spaces are not trimmed: with one added, the text counts as an address.
    if (typed.toUpper() == text::AddressKeyword) {
        m_WebBrowser1->navigate(boardFilePath(m_settings.read(settings::LogFolder)));
        enterMode(Mode::Board);
    } else {
        // The address goes to the view exactly as typed; the view shows its own error page.
        m_WebBrowser1->navigate(typed);
        enterMode(Mode::Browsing);
    }
    // Unlike in the write box, Enter is handed back here and not discarded.
    return code;
}

// The mode is not stored; it exists only as the enabled state of these controls. Disabling both
// the write box and Send closes both ways to postWriteBox() while browsing, and
// focusNextPrevChild() then skips them.
void Form1::enterMode(Mode mode)
{
    const bool browsing = mode == Mode::Browsing;
    m_Text1->setEnabled(!browsing);
    for (const int number : {BackButton, ForwardButton, StopButton})
        m_Toolbar1->button(number)->setEnabled(browsing);
    m_Toolbar1->button(SendButton)->setEnabled(!browsing);
}

void Form1::toolbarClicked(int number)
{
    // Every step's failure is ignored: the handler goes on and shows nothing.
    switch (number) {
    case BackButton:
        m_WebBrowser1->goBack();
        break;
    case ForwardButton:
        m_WebBrowser1->goForward();
        break;
    case StopButton:
        m_WebBrowser1->stop();
        break;
    case RefreshButton:
        m_WebBrowser1->refresh();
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
