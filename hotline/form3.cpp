/*
 * Builds the fixed-size hotline window and passes actions and news between its widgets and a
 * HotlineProtocol. load() has the protocol read its role and fills the combo with that role's
 * commands; the confirm button then runs the command whose text the combo holds. Enter in the
 * input box sends a line, and the protocol's signals update the status label and the transcript.
 * Sent lines, received lines and connection notices all reach the transcript through append(),
 * which also places the caret.
 */
#include "form3.h"

#include "hotline/transcript_box.h"
#include "platform/dialogs.h"
#include "platform/key_press.h"
#include "platform/twips.h"
#include "settings/settings_store.h"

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
    Q_INIT_RESOURCE(hotline);
}

namespace hotline {
namespace {

const QString Caption = QStringLiteral("ゼパチャット ホットライン");
const QString NoConnection = QStringLiteral("無接続状態");
const QString ConfirmCaption = QStringLiteral("確定");

const QString CommandConnect = QStringLiteral("接続要求");
const QString CommandWait = QStringLiteral("待機状態");
const QString CommandSettings = QStringLiteral("設定画面");
const QString CommandClear = QStringLiteral("クリア");
const QString CommandQuit = QStringLiteral("終了");

const QString ConnectStarted = QStringLiteral("に接続要求開始。"); // after the host setting
const QString Watching = QStringLiteral("監視中");
const QString Connecting = QStringLiteral("接続中です。");
const QString PeerLeft = QStringLiteral("相手が切断しました。");
const QString NoticeConnected = QStringLiteral("接続しました。");
const QString NoticeDisconnected = QStringLiteral("切断しました。");

const QString NotConnectedText = QStringLiteral("接続が確立されてません");
const QString NotConnectedTitle = QStringLiteral("確認");
const QString RefusedTitle = QStringLiteral("ホットライン");
const QString PortRefusedText = QStringLiteral(
    "ポート%1を開けませんでした。ほかのプログラムが使用中か、使用する権限がありません。");
const QString HostRefusedText = QStringLiteral(
    "接続先に接続できませんでした。設定画面で接続先を確認してください。");

const QString LineBreak = QStringLiteral("\r\n");
const QString IconPath = QStringLiteral(":/hotline/hotline-icon.svg");

// Client area and places, in twips.
constexpr int ClientWidth = 6390;
constexpr int ClientHeight = 6495;
constexpr int StatusBarHeight = 315;

// "ＭＳ ゴシック" is rarely installed outside Windows; the fallbacks are Japanese fonts.
QFont gothic(qreal pointSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                      QStringLiteral("Noto Sans Mono CJK JP"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAGothic")});
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(pointSize);
    return font;
}

void setColours(QWidget *widget, QPalette::ColorRole backgroundRole, const QColor &background,
                QPalette::ColorRole foregroundRole, const QColor &foreground)
{
    // Works on a copy of the widget's own palette, so its other roles are kept; setColor() without
    // a colour group sets the active, inactive and disabled groups alike.
    QPalette palette = widget->palette();
    palette.setColor(backgroundRole, background);
    palette.setColor(foregroundRole, foreground);
    widget->setPalette(palette);
}

} // namespace

Form3::Form3(platform::WindowServices &services, const settings::SettingsStore &settings,
             quint16 port)
    : platform::Window(services, platform::WindowRole::Hotline), m_settings(settings),
      m_port(port), m_winsock1(new HotlineProtocol(settings, port, this))
{
    // Must come before buildLayout(), which loads the window icon from the resource path.
    initHotlineResources();
    buildLayout();

    connect(m_command1, &QPushButton::clicked, this, &Form3::onConfirm);
    platform::KeyPressHook::install(m_text2, [this](int code) { return onInputKeyPress(code); });
    // This hook and the combo's answer Discard to whatever key code they get, so neither box takes
    // typed characters, though the combo is editable.
    platform::KeyPressHook::install(m_text1, [](int) { return platform::keycode::Discard; });
    platform::KeyPressHook::install(m_combo1, [](int) { return platform::keycode::Discard; });

    connect(m_winsock1, &HotlineProtocol::accepted, this, &Form3::onAccepted);
    connect(m_winsock1, &HotlineProtocol::confirmed, this, &Form3::onConfirmed);
    connect(m_winsock1, &HotlineProtocol::peerLeft, this, &Form3::onPeerLeft);
    connect(m_winsock1, &HotlineProtocol::incomingLine, this, &Form3::onIncomingLine);
}

Form3::~Form3() = default;

void Form3::buildLayout()
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(Caption);
    setWindowIcon(QIcon(IconPath));
    // Fixed single border: a title, a system menu, minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(twips::size(ClientWidth, ClientHeight));

    m_label1 = new QLabel(NoConnection, this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setTextFormat(Qt::PlainText); // the host setting is shown in it
    m_label1->setGeometry(twips::rect(60, 90, 6195, 285));

    m_combo1 = new QComboBox(this);
    m_combo1->setObjectName(QStringLiteral("Combo1"));
    // load() sets the shown command with setEditText(), which has an effect only on an editable
    // combo.
    m_combo1->setEditable(true);
    m_combo1->setInsertPolicy(QComboBox::NoInsert);
    m_combo1->setFont(gothic(9.75));
    {
        // There is no palette role for an inactive caption bar; an inactive selection is
        // the nearest system colour.
        const QColor inactiveCaption =
            QApplication::palette().color(QPalette::Inactive, QPalette::Highlight);
        QPalette palette = m_combo1->palette();
        for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window})
            palette.setColor(role, inactiveCaption);
        for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
            palette.setColor(role, Qt::white);
        m_combo1->setPalette(palette);
    }
    m_combo1->setGeometry(twips::rect(30, 300, 5385, 315));

    m_command1 = new QPushButton(ConfirmCaption, this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command1->setGeometry(twips::rect(5460, 300, 885, 315));

    m_text2 = new QLineEdit(this);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setFrame(false);
    m_text2->setFont(gothic(9));
    setColours(m_text2, QPalette::Base, QColor(255, 255, 192), QPalette::Text,
               QColor(0, 0, 255));
    m_text2->setGeometry(twips::rect(60, 690, 6255, 195));

    m_text1 = new TranscriptBox(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setFrameShape(QFrame::NoFrame);
    m_text1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With the horizontal scroll bar off, a long run without a break must wrap inside the word, or
    // its end would be out of sight.
    m_text1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text1->setFont(gothic(11.25));
    setColours(m_text1, QPalette::Base, QApplication::palette().color(QPalette::Base),
               QPalette::Text, QColor(0, 128, 0));
    m_text1->setGeometry(twips::rect(0, 960, 6405, 5205));

    m_statusBar1 = new QStatusBar(this);
    m_statusBar1->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar1->setSizeGripEnabled(false);
    auto *panel = new QLabel(m_statusBar1);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_statusBar1->addWidget(panel, 1);
    m_statusBar1->setGeometry(
        twips::rect(0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight));

    // The combo overlaps the label's lower edge: the caption is drawn over it, and clicks
    // there still reach the combo.
    m_label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label1->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The combo was created after the label and so lies above it. The label spans 90 to 375 twips
    // from the top and the combo begins at 300, so without this the label's lowest 75 twips would
    // be covered.
    m_label1->raise();

    setTabOrder(m_combo1, m_command1);
    setTabOrder(m_command1, m_text2);
    setTabOrder(m_text2, m_text1);
}

void Form3::load()
{
    // prepare() also sets the socket's port, the local one for a host and the remote one for a
    // client, so it must run before the first wait or connect.
    const Role role = m_winsock1->prepare();
    m_text1->setText({});
    m_text2->clear();
    m_combo1->setEditText({});
    switch (role) {
    case Role::Host:
        m_combo1->addItems({CommandWait, CommandSettings, CommandClear, CommandQuit});
        m_combo1->setEditText(CommandWait);
        break;
    case Role::Client:
        m_combo1->addItems({CommandConnect, CommandSettings, CommandClear, CommandQuit});
        m_combo1->setEditText(CommandConnect);
        break;
    // With no role the combo's text stays empty, which matches no command, so the confirm button
    // does nothing.
    case Role::None:
        break;
    }
}

void Form3::unload()
{
    services().show(platform::WindowRole::Board);
}

void Form3::showEvent(QShowEvent *event)
{
    platform::Window::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored; centring then would undo the user's own placing of the window.
    if (event->spontaneous())
        return;
    if (const QScreen *shownOn = screen()) {
        // The frame rectangle counts the title bar and borders, and move() places the frame's
        // corner too, so the whole window is centred.
        QRect frame = frameGeometry();
        frame.moveCenter(shownOn->availableGeometry().center());
        move(frame.topLeft());
    }
}

void Form3::onConfirm()
{
    const QString command = m_combo1->currentText();
    if (command == CommandConnect) {
        // An existing connection is ended first, with "0F2" to the peer, and the host is read from
        // the settings at each attempt. Started means only that the attempt is under way.
        if (m_winsock1->connectToHost() == StartResult::Refused)
            dialogs().messageBox(this, HostRefusedText, RefusedTitle,
                                 platform::MessageIcon::Exclamation);
        m_label1->setText(m_settings.read(settings::Host) + ConnectStarted);
    } else if (command == CommandWait) {
        // A socket that is not closed is closed first, without a notice to the peer, so confirming
        // again while waiting starts the wait anew.
        if (m_winsock1->wait() == StartResult::Refused)
            dialogs().messageBox(this, PortRefusedText.arg(m_port), RefusedTitle,
                                 platform::MessageIcon::Exclamation);
        m_label1->setText(Watching);
    } else if (command == CommandSettings) {
        services().show(platform::WindowRole::Settings);
    } else if (command == CommandClear) {
        m_text1->setText({});
    } else if (command == CommandQuit) {
        services().unload(role());
    }
}

int Form3::onInputKeyPress(int code)
{
    if (code != platform::keycode::Enter)
        return code;
    const QString text = m_text2->text();
    if (text.isEmpty())
        return code;
    // The result is the line as it went out, the user's name and "> " included, so the transcript
    // shows what was sent. When the send is refused there is no line, and the typed text stays in
    // the box for another try.
    const std::optional<QString> line = m_winsock1->sendChatLine(text);
    if (!line) {
        dialogs().messageBox(this, NotConnectedText, NotConnectedTitle,
                             platform::MessageIcon::Exclamation);
        return code;
    }
    append(*line, Caret::StartOfNewLine);
    m_text2->clear();
    return platform::keycode::Discard;
}

// Adds the piece after a line break and moves the caret to one of two places: the end of the old
// text, before the break, or the start of the new piece. If the old text has 10 characters, the
// break counts 2 and the piece 5, the new length is 17 and the caret goes to 10 or to 12.
void Form3::append(const QString &piece, Caret caret)
{
    const qsizetype oldLength = m_text1->text().size();
    m_text1->appendText(LineBreak + piece);
    const qsizetype newLength = m_text1->text().size();
    m_text1->setCursorPosition(static_cast<int>(
        caret == Caret::StartOfNewLine ? newLength - piece.size() : oldLength));
}

// Host side: the protocol has taken the connection and tried to send "0F1" before this runs. Only
// the status changes; the notice in the transcript belongs to onConfirmed().
void Form3::onAccepted()
{
    m_label1->setText(Connecting);
}

// Runs when "0F1" arrives, which is the host's first message, so it is the client that sees this
// notice.
void Form3::onConfirmed()
{
    m_label1->setText(Connecting);
    append(NoticeConnected, Caret::EndOfLineBefore);
}

// Runs before the protocol closes its socket, so the socket must not be taken for closed here.
void Form3::onPeerLeft()
{
    m_label1->setText(PeerLeft);
    append(NoticeDisconnected, Caret::EndOfLineBefore);
}

// The text is shown as it arrived: the sender has already put the name in front.
void Form3::onIncomingLine(const QString &text)
{
    append(text, Caret::EndOfLineBefore);
}

} // namespace hotline
