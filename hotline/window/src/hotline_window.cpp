// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotline_window.h"

#include "accessible_box.h"
#include "caption_fit.h"
#include "desktop_notifier.h"
#include "dialogs.h"
#include "gothic_font.h"
#include "hotline_connection.h"
#include "hotline_layout.h"
#include "hotline_log.h"
#include "hotline_server.h"
#include "key_press.h"
#include "settings_store.h"
#include "transcript_box.h"
#include "twips.h"
#include "window_activation.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>

// Resources of a static library must be registered by hand, from the global namespace.
static void initHotlineResources()
{
    // Q_INIT_RESOURCE declares a function in the namespace where it stands, so inside hotline it
    // would name one the linker cannot find.
    Q_INIT_RESOURCE(hotline);
}

namespace hotline {
namespace {

const QString Caption = QStringLiteral("ゼパチャット ホットライン");
const QString NoConnection = QStringLiteral("無接続状態");
const QString ConfirmCaption = QStringLiteral("確定");

// These words serve twice: load() puts them in the drop-down list and confirm() compares the box's
// text with them. Both must use the same constants, or a listed command would do nothing.
const QString CommandConnect = QStringLiteral("接続要求");
const QString CommandWait = QStringLiteral("待機状態");
const QString CommandSettings = QStringLiteral("設定画面");
const QString CommandClear = QStringLiteral("クリア");
const QString CommandQuit = QStringLiteral("終了");

const QString ConnectStarted = QStringLiteral("に接続要求開始。"); // after the host setting
const QString Watching = QStringLiteral("監視中");
const QString Connecting = QStringLiteral("接続中です。");
const QString PeerLeft = QStringLiteral("相手が切断しました。");
// These two become lines of the transcript, while the status texts above go to the label.
const QString NoticeConnected = QStringLiteral("接続しました。");
const QString NoticeDisconnected = QStringLiteral("切断しました。");

const QString NotConnectedText = QStringLiteral("接続が確立されてません");
const QString NotConnectedTitle = QStringLiteral("確認");
const QString RefusedTitle = QStringLiteral("ホットライン");
// confirm() fills %1 with the port number, so a changed wording must keep the placeholder.
const QString PortRefusedText = QStringLiteral(
    "ポート%1を開けませんでした。ほかのプログラムが使用中か、使用する権限がありません。");
const QString HostRefusedText =
    QStringLiteral("接続先に接続できませんでした。設定画面で接続先を確認してください。");

// Names a screen reader gives the controls that have no caption beside them.
const QString CommandComboName = QStringLiteral("コマンド");
const QString InputBoxName = QStringLiteral("発言の入力");
const QString TranscriptName = QStringLiteral("会話の記録");

// A path into the compiled-in resources, which resolves only after initHotlineResources() has run.
const QString IconPath = QStringLiteral(":/hotline/hotline-icon.svg");

// Fonts, in points.
constexpr qreal CommandBoxPoints = 9.75;
constexpr qreal InputBoxPoints = 9;
constexpr qreal TranscriptPoints = 11.25;

// The QRect passed in only carries four numbers in twips; a layout constant must go through here
// before it reaches setGeometry().
QRect pixels(const QRect &twips)
{
    return platform::twips::rect(twips.x(), twips.y(), twips.width(), twips.height());
}

// Starts from the widget's own palette, so the roles not named keep their colours. setColor()
// without a colour group sets active, inactive and disabled alike, so the colours stay the same
// when the window loses the focus.
void setColours(QWidget *widget, QPalette::ColorRole backgroundRole, const QColor &background,
                QPalette::ColorRole foregroundRole, const QColor &foreground)
{
    QPalette palette = widget->palette();
    palette.setColor(backgroundRole, background);
    palette.setColor(foregroundRole, foreground);
    widget->setPalette(palette);
}

} // namespace

HotlineWindow::HotlineWindow(platform::WindowServices &services,
                             const settings::SettingsStore &settings, quint16 port,
                             std::chrono::milliseconds connectTimeout, const Liveness &liveness)
    : platform::Window(services, platform::WindowRole::Hotline), m_settings(settings), m_port(port),
      m_connectTimeout(connectTimeout), m_liveness(liveness),
      m_server(new Server(settings, liveness, this))
{
    initHotlineResources();
    buildLayout();

    connect(m_confirmButton, &QPushButton::clicked, this, &HotlineWindow::confirm);
    platform::KeyPressHook::install(m_inputBox, [this](int code) { return sendOnEnter(code); });
    platform::KeyPressHook::install(m_transcript, [](int) { return platform::keycode::Discard; });
    platform::KeyPressHook::install(m_commandCombo, [](int) { return platform::keycode::Discard; });

    connect(m_server, &Server::accepted, this, &HotlineWindow::showAccepted);

    m_notifier = new platform::DesktopNotifier(this);
    m_notifier->setGrouping(platform::DesktopNotifier::Grouping::Conversation);
    connect(m_notifier, &platform::DesktopNotifier::activated, this, &HotlineWindow::bringUp);
}

// Nothing is deleted by hand: the widgets and the protocol object have the window as their parent
// or ancestor, and QObject deletes its children.
HotlineWindow::~HotlineWindow() = default;

void HotlineWindow::buildLayout()
{
    setObjectName(QStringLiteral("HotlineWindow"));
    setWindowTitle(Caption);
    setWindowIcon(QIcon(IconPath));
    // Fixed single border: a title, a system menu, minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(platform::twips::size(layout::ClientWidth, layout::ClientHeight));

    buildCommandRow();
    buildTextBoxes();
    buildStatusBar();
    fitStatusLabel();
    nameForScreenReaders();

    setTabOrder(m_commandCombo, m_confirmButton);
    setTabOrder(m_confirmButton, m_inputBox);
    setTabOrder(m_inputBox, m_transcript);
}

void HotlineWindow::buildCommandRow()
{
    m_statusLabel = new QLabel(NoConnection, this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setTextFormat(Qt::PlainText); // the host setting is shown in it
    m_statusLabel->setGeometry(pixels(layout::StatusLabel));

    m_commandCombo = new QComboBox(this);
    m_commandCombo->setObjectName(QStringLiteral("commandBox"));
    m_commandCombo->setEditable(true);
    m_commandCombo->setInsertPolicy(QComboBox::NoInsert);
    m_commandCombo->setFont(platform::gothicFont(CommandBoxPoints));
    {
        // There is no palette role for an inactive caption bar; an inactive selection is
        // the nearest system colour.
        const QColor inactiveCaption =
            QApplication::palette().color(QPalette::Inactive, QPalette::Highlight);
        QPalette palette = m_commandCombo->palette();
        for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window})
            palette.setColor(role, inactiveCaption);
        for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
            palette.setColor(role, colours::CommandBoxText);
        m_commandCombo->setPalette(palette);
    }
    m_commandCombo->setGeometry(pixels(layout::CommandBox));

    m_confirmButton = new QPushButton(ConfirmCaption, this);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    m_confirmButton->setGeometry(pixels(layout::ConfirmButton));
}

void HotlineWindow::buildTextBoxes()
{
    m_inputBox = new QLineEdit(this);
    m_inputBox->setObjectName(QStringLiteral("inputBox"));
    m_inputBox->setFrame(false);
    m_inputBox->setFont(platform::gothicFont(InputBoxPoints));
    setColours(m_inputBox, QPalette::Base, colours::InputBoxBackground, QPalette::Text,
               colours::InputBoxText);
    m_inputBox->setGeometry(pixels(layout::InputBox));

    m_transcript = new TranscriptBox(this);
    m_transcript->setObjectName(QStringLiteral("transcript"));
    m_transcript->setFrameShape(QFrame::NoFrame);
    m_transcript->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_transcript->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_transcript->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_transcript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_transcript->setFont(platform::gothicFont(TranscriptPoints));
    setColours(m_transcript, QPalette::Base, QApplication::palette().color(QPalette::Base),
               QPalette::Text, colours::TranscriptText);
    m_transcript->setGeometry(pixels(layout::Transcript));
}

void HotlineWindow::buildStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setSizeGripEnabled(false);
    auto *panel = new QLabel(m_statusBar);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_statusBar->addWidget(panel, 1);
    m_statusBar->setGeometry(pixels(layout::StatusBar));
}

void HotlineWindow::fitStatusLabel()
{
    // The combo overlaps the label's lower edge: the caption is drawn over it, and clicks
    // there still reach the combo.
    m_statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statusLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_statusLabel->raise();
    // Its letters keep above the combo; a host name may carry letters that hang below the
    // line, hence the sample.
    platform::fitCaptionToTop(
        m_statusLabel,
        QRect(0, 0, m_statusLabel->width(), m_commandCombo->y() - m_statusLabel->y()),
        {NoConnection, Watching, Connecting, PeerLeft, QStringLiteral("gjpqy") + ConnectStarted});
}

void HotlineWindow::nameForScreenReaders()
{
    // A combo box is announced by its text and the caption it is labelled by; this one has
    // no caption on screen, so it gets one for screen readers alone.
    auto *commandCaption = new QLabel(CommandComboName, this);
    commandCaption->setBuddy(m_commandCombo);
    commandCaption->hide();
    platform::nameEditableBox(m_commandCombo, CommandComboName);
    m_inputBox->setAccessibleName(InputBoxName);
    m_transcript->setAccessibleName(TranscriptName);
}

void HotlineWindow::load()
{
    // Read once: the role fixes the commands until the window closes.
    const Role role = roleFromSetting(m_settings.read(settings::Role));
    m_localPort = role == Role::Host ? m_port : 0;
    m_remotePort = role == Role::Client ? m_port : 0;
    m_transcript->setText({});
    m_inputBox->clear();
    m_commandCombo->setEditText({});
    switch (role) {
    case Role::Host:
        m_commandCombo->addItems({CommandWait, CommandSettings, CommandClear, CommandQuit});
        m_commandCombo->setEditText(CommandWait);
        break;
    case Role::Client:
        m_commandCombo->addItems({CommandConnect, CommandSettings, CommandClear, CommandQuit});
        m_commandCombo->setEditText(CommandConnect);
        break;
    case Role::None:
        break;
    }
}

void HotlineWindow::unload()
{
    // The conversation's notification goes with the window it would bring up.
    m_notifier->withdraw();
    services().show(platform::WindowRole::Board);
}

void HotlineWindow::changeEvent(QEvent *event)
{
    platform::Window::changeEvent(event);
    // The user looks at the conversation again: what the notification told is seen.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized())
        m_notifier->withdraw();
}

// Centres the window when the program shows it. Spontaneous events come from the window system,
// for example on restoring a minimised window, and are passed over so that the window stays where
// the user put it.
void HotlineWindow::showEvent(QShowEvent *event)
{
    platform::Window::showEvent(event);
    if (event->spontaneous())
        return;
    if (const QScreen *shownOn = screen()) {
        // The frame includes the title bar, and move() places the frame's corner too, so the whole
        // window is centred and not just its client area. The available geometry leaves out the
        // task bar.
        QRect frame = frameGeometry();
        frame.moveCenter(shownOn->availableGeometry().center());
        move(frame.topLeft());
    }
}

void HotlineWindow::confirm()
{
    const QString command = m_commandCombo->currentText();
    if (command == CommandConnect) {
        // The old connection goes first; "0F2" tells its peer when it is up.
        if (m_connection)
            m_connection->leave();
        dropConnection();
        m_server->close();
        const QString host = m_settings.read(settings::Host);
        // The name is read now, for every line of this connection.
        auto *connection = new Connection(m_settings, m_liveness, this);
        if (connection->connectTo(host, m_remotePort, m_connectTimeout) == StartResult::Refused) {
            qCWarning(hotlineLog, "Connect to %s refused: %s", qUtf8Printable(host),
                      qUtf8Printable(connection->errorString()));
            delete connection;
            dialogs().messageBox(this, HostRefusedText, RefusedTitle,
                                 platform::MessageIcon::Exclamation);
        } else {
            take(connection);
        }
        m_statusLabel->setText(host + ConnectStarted);
    } else if (command == CommandWait) {
        dropConnection();
        // Nothing listens after a refusal: the label keeps what it said.
        if (m_server->listen(m_localPort) == StartResult::Refused) {
            qCWarning(hotlineLog, "Waiting on port %u refused: %s",
                      static_cast<unsigned>(m_localPort), qUtf8Printable(m_server->errorString()));
            dialogs().messageBox(this, PortRefusedText.arg(m_localPort), RefusedTitle,
                                 platform::MessageIcon::Exclamation);
            return;
        }
        m_statusLabel->setText(Watching);
    } else if (command == CommandSettings) {
        services().show(platform::WindowRole::Settings);
    } else if (command == CommandClear) {
        m_transcript->setText({});
    } else if (command == CommandQuit) {
        services().unload(role());
    }
}

int HotlineWindow::sendOnEnter(int code)
{
    if (code != platform::keycode::Enter)
        return code;
    const QString text = m_inputBox->text();
    if (text.isEmpty())
        return code;
    const std::optional<QString> line =
        m_connection ? m_connection->sendChatLine(text) : std::nullopt;
    if (!line) {
        dialogs().messageBox(this, NotConnectedText, NotConnectedTitle,
                             platform::MessageIcon::Exclamation);
        return code;
    }
    append(*line, Caret::StartOfNewLine);
    m_inputBox->clear();
    return platform::keycode::Discard;
}

// Every line reaches the transcript through here, with CR LF put in front. After "ab", the piece
// "xyz" gives 7 characters: StartOfNewLine puts the caret at 7 - 3 = 4, EndOfLineBefore at 2. In
// an empty transcript the first piece therefore stands below a blank line.
void HotlineWindow::append(const QString &piece, Caret caret)
{
    m_transcript->appendLine(piece, caret);
}

void HotlineWindow::take(Connection *connection)
{
    dropConnection();
    connection->setParent(this);
    m_connection = connection;
    connect(connection, &Connection::confirmed, this, &HotlineWindow::showConfirmed);
    connect(connection, &Connection::peerLeft, this, &HotlineWindow::showPeerLeft);
    connect(connection, &Connection::incomingLine, this, &HotlineWindow::showIncomingLine);
    connect(connection, &Connection::connectFailed, this, &HotlineWindow::showConnectFailed);
}

void HotlineWindow::dropConnection()
{
    Connection *connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return;
    connection->disconnect(this);
    connection->close();
    // Later: this may run inside one of its reports.
    connection->deleteLater();
}

void HotlineWindow::showAccepted(Connection *connection)
{
    take(connection);
    m_statusLabel->setText(Connecting);
}

// Sets the same label as showAccepted(), so it is right whether or not that report came first.
// Only this one writes the notice, which keeps an accepted but unconfirmed connection out of the
// transcript.
void HotlineWindow::showConfirmed()
{
    m_statusLabel->setText(Connecting);
    append(NoticeConnected, Caret::EndOfLineBefore);
}

void HotlineWindow::showPeerLeft()
{
    m_statusLabel->setText(PeerLeft);
    append(NoticeDisconnected, Caret::EndOfLineBefore);
    dropConnection();
}

void HotlineWindow::showIncomingLine(const QString &text)
{
    append(text, Caret::EndOfLineBefore);
    if (!isActiveWindow() || isMinimized())
        tellUnseenLine(text);
}

void HotlineWindow::tellUnseenLine(const QString &text)
{
    services().askForAttention(*this);
    // A chat line names its sender in front of "> "; a chunk that holds none (part of a
    // line) is told as the program's.
    const qsizetype separator = text.indexOf(ChatSeparator);
    if (separator < 0)
        m_notifier->tell({}, text);
    else
        m_notifier->tell(text.first(separator), text.sliced(separator + ChatSeparator.size()));
}

void HotlineWindow::bringUp(const QString &activationToken)
{
    platform::bringToFront(*this, activationToken);
}

void HotlineWindow::showConnectFailed()
{
    qCWarning(hotlineLog, "Connect failed: %s",
              qUtf8Printable(m_connection ? m_connection->errorString() : QString()));
    // The status label keeps the connect text.
    dialogs().messageBox(this, HostRefusedText, RefusedTitle, platform::MessageIcon::Exclamation);
}

} // namespace hotline
