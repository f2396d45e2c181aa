// SPDX-License-Identifier: GPL-3.0-or-later
// The hotline window: commands by role, the transcript and its caret, sending, the reports
// of the hotline socket, and leaving to the board window. Peers are raw sockets on
// loopback (to see the bytes on the wire) or a second hotline window.
#include "cp932.h"
#include "free_port.h"
#include "hotline_layout.h"
#include "hotline_window.h"
#include "hotline_window_parts.h"
#include "raw_tcp_peer.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "stand_in_window.h"
#include "transcript_box.h"
#include "twips.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <optional>

using hotline::Connection;
using hotline::HotlineWindow;
using hotline::Server;
using hotline::TranscriptBox;
using platform::WindowRole;
using testing::freePort;

using testing::commandBoxOf;
using testing::confirmButtonOf;
using testing::connectionOf;
using testing::hotlineClosed;
using testing::hotlineStatusBarOf;
using testing::inputBoxOf;
using testing::serverOf;
using testing::statusLabelOf;
using testing::transcriptOf;

namespace {

// The label of a freshly loaded window, before any command has run. It also stays when a wait is
// refused straight from this state, since the text changes only once the host listens.
const QString NoConnection = QStringLiteral("無接続状態");
// The host shows this as soon as it accepts a peer, the client only once "0F1" has come in. The
// text alone does not prove a live connection: after a refused second wait it is still there
// although the hotline is closed.
const QString Connecting = QStringLiteral("接続中です。");

// One message covers a host setting that is refused at once and an attempt that fails later, so
// both groups of tests compare with it.
const QString HostRefusedText =
    QStringLiteral("接続先に接続できませんでした。設定画面で接続先を確認してください。");

// Short, so that an attempt with no answer fails within the test.
constexpr std::chrono::milliseconds ShortConnectTimeout{50};

// The board window and the settings window, as far as the hotline window sees them.
using testing::StandInWindow;

// One copy of the program: its own program folder, dialogs and windows.
struct Program
{
    // No port: the window's own default.
    explicit Program(const QString &role, std::optional<quint16> port,
                     std::chrono::milliseconds connectTimeout = hotline::ConnectTimeout)
    {
        // The role has to be in the store before open(), because the window fills its command list
        // from it while loading. Settings written after open() are noticed only where the window
        // reads them later, such as the host at the connect command.
        store.write(settings::Role, role);
        // The factory runs later, when the window is shown, so it holds the constructor's
        // arguments by value and the program by its address. A Program must therefore stay where
        // it was built. Without a port the shorter constructor is used and connectTimeout has no
        // effect.
        services.registerWindow(WindowRole::Hotline,
                                [this, port, connectTimeout](platform::WindowServices &s) {
                                    return port ? new HotlineWindow(s, store, *port, connectTimeout)
                                                : new HotlineWindow(s, store);
                                });
        // The counter goes up when the factory runs, so it counts loads, not how often the window
        // is shown.
        services.registerWindow(WindowRole::Board, [this](platform::WindowServices &s) {
            ++boardLoads;
            return new StandInWindow(s, WindowRole::Board);
        });
        services.registerWindow(WindowRole::Settings, [this](platform::WindowServices &s) {
            ++settingsLoads;
            return new StandInWindow(s, WindowRole::Settings);
        });
    }

    HotlineWindow *open()
    {
        // Showing loads the window through the factory registered above. The cast gives null for
        // anything that is not a HotlineWindow, which is why callers check the result first.
        return qobject_cast<HotlineWindow *>(services.show(WindowRole::Hotline));
    }
    HotlineWindow *window() const
    {
        return qobject_cast<HotlineWindow *>(services.window(WindowRole::Hotline));
    }

    // Order matters from here on: the store needs the folder's path and the services need the
    // dialogs. Destruction runs the other way, so the services go while the store and the dialogs
    // they refer to still exist, and the folder goes last.
    QTemporaryDir dir;
    settings::SettingsStore store{dir.path()};
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};
    int boardLoads = 0;
    int settingsLoads = 0;
};

void confirm(HotlineWindow *window, const QString &comboText)
{
    // The box is editable, so any text can be put in, also one that is not in its list. The click
    // runs its handlers before it returns, so what the command does at once can be checked on the
    // next line.
    commandBoxOf(window)->setEditText(comboText);
    confirmButtonOf(window)->click();
}

// Collects every byte that arrives on the socket.
void collect(QTcpSocket &socket, QByteArray &into)
{
    // The buffer is held by reference and must outlive the traffic. Chunks are appended, so tests
    // compare the whole content and do not depend on how the system cuts the stream. The
    // connection belongs to the socket object and survives a disconnect and a new connect.
    QObject::connect(&socket, &QIODevice::readyRead, &socket,
                     [&socket, &into] { into += socket.readAll(); });
}

// A host window listening on a free port, with a raw client connected to it.
struct HostWithPeer
{
    // Waits, connects the peer and takes the "0F1" the host sends first.
    bool start()
    {
        window = program.open();
        // A port of zero is treated as having found none, and the window may have failed to open.
        // Tests must check the result of start() before they touch the window.
        if (!window || port == 0)
            return false;
        confirm(window, QStringLiteral("待機状態"));
        // Connected before the peer dials, so that the host's first bytes are not missed.
        collect(peer, received);
        peer.connectToHost(QHostAddress::LocalHost, port);
        // Both ends have to agree: the bytes have reached the peer and the window counts itself
        // connected. The comparison is exact, so any extra byte from the host makes start() fail.
        const bool up = testing::waitUntil(&peer, &QIODevice::readyRead, [this] {
            return received == "0F1" && testing::isConnected(window);
        });
        // Drops the "0F1", so a test can compare the buffer with exactly what the host sent after
        // the handshake.
        received.clear();
        return up;
    }

    // Sends one chunk and waits until the window has shown `shows` in the transcript.
    bool say(const QByteArray &bytes, const QString &shows)
    {
        // The write may only fill the socket's buffer; the bytes travel while the wait runs the
        // event loop. The text in `shows` must differ from the transcript's present ending, or the
        // condition holds before the new chunk has arrived.
        peer.write(bytes);
        return testing::waitUntil(transcriptOf(window), &QPlainTextEdit::textChanged,
                                  [&] { return transcriptOf(window)->text().endsWith(shows); });
    }

    // Declared ahead of the program, because members are initialised in this order and the
    // program's constructor takes the port. Role "2" makes the window a host.
    quint16 port = freePort();
    Program program{QStringLiteral("2"), port};
    HotlineWindow *window = nullptr;
    QTcpSocket peer;
    QByteArray received;
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once for each row its
// _data slot supplies. Every test builds its own Program, so no settings, windows or sockets carry
// over. QVERIFY and QCOMPARE return from the function on failure, so later steps may rely on
// earlier checks.
class TestHotlineWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadsByRole_data();
    void loadsByRole();
    void layout();
    void confirmIgnoresOtherTexts_data();
    void confirmIgnoresOtherTexts();
    void noValidRoleLeavesOnlyByCloseBox();
    void leavingShowsBoard_data();
    void leavingShowsBoard();
    void enterWithoutSending_data();
    void enterWithoutSending();
    void enterSendsLine_data();
    void enterSendsLine();
    void reportsFromPeer_data();
    void reportsFromPeer();
    void peerGoneWithoutNoticeShownAsLeft_data();
    void peerGoneWithoutNoticeShownAsLeft();
    void hostAcceptChangesOnlyStatus();
    void clientConnectedOnlyBy0F1();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void refusedWaitKeepsLabel();
    void failedConnectTold_data();
    void failedConnectTold();
    void caretRules();
    void caretLineStaysVisible();
    void clearThenAppend();
    void settingsWindowKeepsConnection();
    void nameCountsFromNextConnection();
    void reopeningIsFresh();
    void keysDiscarded_data();
    void keysDiscarded();
    void hostAndClientTalk();
    void attentionForIncomingLine_data();
    void attentionForIncomingLine();
    void floodLeavesWindowAnswering_data();
    void floodLeavesWindowAnswering();
};

void TestHotlineWindow::loadsByRole_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("comboText");

    // The two lists differ in their first entry alone, and that entry is what the box shows after
    // loading. Tests use this when they press the button without choosing anything.
    const QStringList host{"待機状態", "設定画面", "クリア", "終了"};
    const QStringList client{"接続要求", "設定画面", "クリア", "終了"};
    QTest::newRow("host") << "2" << host << "待機状態";
    QTest::newRow("client") << "1" << client << "接続要求";
    // The role is compared as text, not read as a number: "01" is not "1", and a full-width digit
    // is not its ASCII counterpart. Any other value loads a window with an empty command list.
    QTest::newRow("empty role") << "" << QStringList() << "";
    QTest::newRow("other digit") << "3" << QStringList() << "";
    QTest::newRow("zero-padded") << "01" << QStringList() << "";
    QTest::newRow("full-width digit") << "２" << QStringList() << "";
}

void TestHotlineWindow::loadsByRole()
{
    QFETCH(QString, role);
    QFETCH(QStringList, items);
    QFETCH(QString, comboText);

    Program program(role, freePort());
    HotlineWindow *window = program.open();
    QVERIFY(window);

    QStringList shown;
    // Collected in index order, so the comparison covers the order of the commands as well as
    // their texts.
    for (int i = 0; i < commandBoxOf(window)->count(); ++i)
        shown << commandBoxOf(window)->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(commandBoxOf(window)->currentText(), comboText);
    QCOMPARE(statusLabelOf(window)->text(), NoConnection);
    QCOMPARE(transcriptOf(window)->text(), QString());
    QCOMPARE(inputBoxOf(window)->text(), QString());
    // Loading alone must open nothing: a host starts to listen, and a client to connect, at the
    // command.
    QVERIFY(hotlineClosed(window));
}

void TestHotlineWindow::layout()
{
    Program program("2", freePort());
    HotlineWindow *window = program.open();
    QVERIFY(window);

    QCOMPARE(window->windowTitle(), QStringLiteral("ゼパチャット ホットライン"));
    QCOMPARE(window->size(),
             platform::twips::size(hotline::layout::ClientWidth, hotline::layout::ClientHeight));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!window->windowIcon().isNull());

    // Each control at its place in the window's layout table, and inside the window: the
    // transcript's place is a pixel wider than the window, and no more may be lost.
    for (const hotline::layout::NamedPlace &control : hotline::layout::Places) {
        // The lookup goes by object name, so a control renamed in the window but not in the layout
        // table fails here with the name from the table.
        const auto *widget = window->findChild<QWidget *>(QLatin1String(control.name));
        QVERIFY2(widget, control.name);
        const QRect place = control.place;
        QCOMPARE(widget->geometry(),
                 platform::twips::rect(place.x(), place.y(), place.width(), place.height()));
        QVERIFY2(window->rect().contains(widget->geometry().adjusted(0, 0, -1, 0)), control.name);
    }
    QCOMPARE(confirmButtonOf(window)->text(), QStringLiteral("確定"));
    QVERIFY(commandBoxOf(window)->isEditable());

    const QPalette input = inputBoxOf(window)->palette();
    QCOMPARE(input.color(QPalette::Base), hotline::colours::InputBoxBackground);
    QCOMPARE(input.color(QPalette::Text), hotline::colours::InputBoxText);
    QCOMPARE(transcriptOf(window)->palette().color(QPalette::Text),
             hotline::colours::TranscriptText);
    QCOMPARE(commandBoxOf(window)->palette().color(QPalette::Text),
             hotline::colours::CommandBoxText);
    // At 96 dots per inch these sizes are 15, 13 and 12 pixels: for example 11.25 × 96 / 72 = 15.
    QCOMPARE(transcriptOf(window)->font().pointSizeF(), 11.25);
    QCOMPARE(commandBoxOf(window)->font().pointSizeF(), 9.75);
    QCOMPARE(inputBoxOf(window)->font().pointSizeF(), 9.0);
    // No scroll bar is shown, so the view depends on the caret to bring text into sight, and long
    // lines have to wrap at the box's width.
    QCOMPARE(transcriptOf(window)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(transcriptOf(window)->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(hotlineStatusBarOf(window)->currentMessage(), QString());
}

void TestHotlineWindow::confirmIgnoresOtherTexts_data()
{
    QTest::addColumn<QString>("comboText");

    QTest::newRow("empty") << "";
    // Each row is a near miss that a looser comparison would let through. Trimming would accept
    // the two rows with spaces, compatibility normalisation the half-width one, and a prefix or
    // substring match the last two.
    QTest::newRow("trailing space") << "接続要求 ";
    QTest::newRow("leading space") << " 終了";
    QTest::newRow("half-width katakana") << "ｸﾘｱ";
    QTest::newRow("hiragana") << "くりあ";
    QTest::newRow("prefix of a command") << "設定";
    QTest::newRow("two commands") << "クリア終了";
}

void TestHotlineWindow::confirmIgnoresOtherTexts()
{
    QFETCH(QString, comboText);

    Program program("1", freePort());
    // With a usable host set, a connect started by mistake would get under way and change the
    // status label, instead of ending in the message for an empty host.
    program.store.write(settings::Host, "127.0.0.1");
    HotlineWindow *window = program.open();
    QVERIFY(window);
    // A transcript with content shows up a wrong clear, which would go unnoticed on an empty one.
    const QString transcript = QStringLiteral("\r\n前の行");
    transcriptOf(window)->setText(transcript);

    confirm(window, comboText);

    QCOMPARE(statusLabelOf(window)->text(), NoConnection);
    QCOMPARE(transcriptOf(window)->text(), transcript);
    QVERIFY(hotlineClosed(window));
    QVERIFY(program.services.isLoaded(WindowRole::Hotline));
    QCOMPARE(program.settingsLoads, 0);
    QCOMPARE(program.boardLoads, 0);
    QVERIFY(program.dialogs.messages.isEmpty());
}

void TestHotlineWindow::noValidRoleLeavesOnlyByCloseBox()
{
    Program program("", freePort());
    // The window can be deleted as a result of close(), so it is held by a guarded pointer that
    // turns null instead of dangling.
    QPointer<HotlineWindow> window = program.open();
    QVERIFY(window);
    QCOMPARE(commandBoxOf(window)->count(), 0);

    // The box is empty here, so this presses the button with an empty command text. It must do
    // nothing, not even leave.
    confirmButtonOf(window)->click();
    QCOMPARE(statusLabelOf(window)->text(), NoConnection);
    QVERIFY(program.services.isLoaded(WindowRole::Hotline));
    QCOMPARE(program.settingsLoads, 0);
    QCOMPARE(program.boardLoads, 0);

    window->close();
    QVERIFY(!program.services.isLoaded(WindowRole::Hotline));
    QCOMPARE(program.boardLoads, 1);
    QVERIFY(program.services.window(WindowRole::Board)->isVisible());
    // Deletion may already have happened or may still be waiting for the event loop. The null
    // check comes first, so no spy is set on a deleted object.
    QVERIFY(window.isNull() || QSignalSpy(window.data(), &QObject::destroyed).wait());
}

void TestHotlineWindow::leavingShowsBoard_data()
{
    QTest::addColumn<bool>("byCommand"); // else the close box

    QTest::newRow("終了") << true;
    QTest::newRow("close box") << false;
}

void TestHotlineWindow::leavingShowsBoard()
{
    QFETCH(bool, byCommand);

    Program program("2", freePort());
    // Watches for a moment with no window loaded at all. The spy is set before the hotline window
    // opens, so it covers the whole change from one window to the other.
    QSignalSpy ended(&program.services, &platform::WindowServices::allWindowsUnloaded);
    QPointer<HotlineWindow> window = program.open();
    QVERIFY(window);

    if (byCommand)
        confirm(window, QStringLiteral("終了"));
    else
        window->close();

    QVERIFY(!program.services.isLoaded(WindowRole::Hotline));
    QCOMPARE(program.boardLoads, 1);
    QVERIFY(program.services.window(WindowRole::Board)->isVisible());
    QVERIFY(window.isNull() || QSignalSpy(window.data(), &QObject::destroyed).wait());
    // The board has to be loaded before the hotline window is counted out. In the reverse order
    // the services would report for a moment that all windows are gone.
    QCOMPARE(ended.count(), 0);
}

void TestHotlineWindow::enterWithoutSending_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");

    QTest::newRow("empty box") << "" << false;
    QTest::newRow("text while not connected") << "hello" << true;
    // Spaces count as text: they are refused with the message like a word, while an empty box is
    // passed over silently.
    QTest::newRow("spaces while not connected") << "   " << true;
}

void TestHotlineWindow::enterWithoutSending()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);

    Program program("1", freePort());
    HotlineWindow *window = program.open();
    QVERIFY(window);
    transcriptOf(window)->setText(QStringLiteral("\r\n前の行"));
    // returnPressed comes from the line edit itself, so a count of one means that the window let
    // the Enter key through to the box. When a line is sent the window keeps the key and the count
    // stays zero.
    QSignalSpy leftToBox(inputBoxOf(window), &QLineEdit::returnPressed);

    QTest::keyClicks(inputBoxOf(window), typed);
    QCOMPARE(inputBoxOf(window)->text(), typed);
    QTest::keyClick(inputBoxOf(window), Qt::Key_Return);

    // Refused text stays in the box, so the user can send it after connecting without typing it
    // again.
    QCOMPARE(inputBoxOf(window)->text(), typed);
    QCOMPARE(transcriptOf(window)->text(), QStringLiteral("\r\n前の行"));
    QCOMPARE(leftToBox.count(), 1);
    if (refused) {
        QCOMPARE(program.dialogs.messages.size(), 1);
        QCOMPARE(program.dialogs.messages[0].text, QStringLiteral("接続が確立されてません"));
        QCOMPARE(program.dialogs.messages[0].title, QStringLiteral("確認"));
        QCOMPARE(program.dialogs.messages[0].icon, platform::MessageIcon::Exclamation);
    } else {
        QVERIFY(program.dialogs.messages.isEmpty());
    }
}

void TestHotlineWindow::enterSendsLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");

    // The wire form is the name, "> " (3e 20) and the typed text in CP932, with no line end. In
    // this row that is 4 + 2 + 5 = 11 bytes.
    QTest::newRow("ascii") << "太郎"
                           << "hello" << QByteArray::fromHex("91be98593e2068656c6c6f");
    QTest::newRow("spaces only, as typed") << "太郎"
                                           << "   " << QByteArray::fromHex("91be98593e20202020");
    QTest::newRow("japanese") << "太郎"
                              << "こんにちは"
                              << QByteArray::fromHex("91be98593e2082b182f182c982bf82cd");
    // An empty name still leaves the separator, so the line starts with "> ".
    QTest::newRow("empty name") << ""
                                << "hi" << QByteArray("> hi");
}

void TestHotlineWindow::enterSendsLine()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);

    HostWithPeer host;
    // Written after the window loaded: the name counts from the next connection.
    host.program.store.write(settings::UserName, name);
    QVERIFY(host.start());
    QSignalSpy leftToBox(inputBoxOf(host.window), &QLineEdit::returnPressed);

    inputBoxOf(host.window)->setText(typed);
    QTest::keyClick(inputBoxOf(host.window), Qt::Key_Return);

    const QString line = name + "> " + typed;
    QCOMPARE(transcriptOf(host.window)->text(), "\r\n" + line);
    // The caret stands at the start of the user's own line, just after the "\r\n" that takes
    // positions 0 and 1.
    QCOMPARE(transcriptOf(host.window)->cursorPosition(), 2);
    QCOMPARE(inputBoxOf(host.window)->text(), QString());
    QCOMPARE(leftToBox.count(), 0);
    // Waits for at least the expected length and then compares exactly, so surplus bytes show as a
    // difference and not as a timeout.
    QVERIFY(testing::waitUntil(&host.peer, &QIODevice::readyRead,
                               [&] { return host.received.size() >= wire.size(); }));
    QCOMPARE(host.received, wire);
    QVERIFY(host.program.dialogs.messages.isEmpty());
}

void TestHotlineWindow::reportsFromPeer_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<bool>("closes");

    QTest::newRow("incoming line")
        << QByteArray::fromHex("89d48e713e2082e282a0") << Connecting << "\r\n花子> やあ" << false;
    QTest::newRow("markup shown as typed")
        << QByteArray("<b>x</b>") << Connecting << "\r\n<b>x</b>" << false;
    // The control texts are matched with their case, so "0f1" is shown like any other line and
    // does not count as a confirmation.
    QTest::newRow("lower-case control text is a line")
        << QByteArray("0f1") << Connecting << "\r\n0f1" << false;
    // The host side reacts to a "0F1" as well: it writes the line about the connection, while the
    // label keeps the text it has had since the accept.
    QTest::newRow("confirmed") << QByteArray("0F1") << Connecting << "\r\n接続しました。" << false;
    QTest::newRow("peer left") << QByteArray("0F2") << "相手が切断しました。"
                               << "\r\n切断しました。" << true;
}

void TestHotlineWindow::reportsFromPeer()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QString, status);
    QFETCH(QString, transcript);
    QFETCH(bool, closes);

    HostWithPeer host;
    QVERIFY(host.start());
    host.peer.write(chunk);

    QVERIFY(testing::waitUntil(transcriptOf(host.window), &QPlainTextEdit::textChanged,
                               [&] { return transcriptOf(host.window)->text() == transcript; }));
    QCOMPARE(statusLabelOf(host.window)->text(), status);
    // A report goes below the old text and leaves the caret at the end of the line before. The
    // transcript was empty, so that is position 0, ahead of the leading "\r\n".
    QCOMPARE(transcriptOf(host.window)->cursorPosition(), 0);
    // What the user sees is the text itself, never rendered markup.
    QCOMPARE(transcriptOf(host.window)->document()->toPlainText(),
             QString(transcript).replace("\r\n", "\n"));
    if (closes) {
        QVERIFY(hotlineClosed(host.window));
        // The peer does not disconnect by itself here. Its socket becomes unconnected only because
        // the host closes its own side after "0F2".
        QVERIFY(testing::waitUntil(&host.peer, &QAbstractSocket::stateChanged, [&] {
            return host.peer.state() == QAbstractSocket::UnconnectedState;
        }));
    } else {
        QVERIFY(testing::isConnected(host.window));
    }
}

void TestHotlineWindow::peerGoneWithoutNoticeShownAsLeft_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("the peer closes") << false;
    QTest::newRow("the peer's connection is reset") << true;
}

// A peer whose program crashed or whose workstation went away sends no "0F2": shown as
// after "0F2", and the host can wait again.
void TestHotlineWindow::peerGoneWithoutNoticeShownAsLeft()
{
    QFETCH(bool, reset);
    HostWithPeer host;
    QVERIFY(host.start());
    QVERIFY(host.say(QByteArray("x> hi"), QStringLiteral("x> hi")));
    // Fetched while the connection is up, because the wait below needs its signal at the moment
    // the peer goes away.
    Connection *connection = connectionOf(host.window);
    QVERIFY(connection);

    // A reset aborts the connection, while disconnectFromHost() closes it in an orderly way. The
    // socket layer reports the two differently, yet the user must see the same result.
    if (reset)
        testing::resetConnection(host.peer);
    else
        host.peer.disconnectFromHost();
    QVERIFY(testing::waitUntil(connection, &Connection::peerLeft, [&] {
        return statusLabelOf(host.window)->text() == QStringLiteral("相手が切断しました。");
    }));
    QCOMPARE(transcriptOf(host.window)->text(), QStringLiteral("\r\nx> hi\r\n切断しました。"));
    QVERIFY(hotlineClosed(host.window));
    QVERIFY(host.program.dialogs.messages.isEmpty());

    confirm(host.window, QStringLiteral("待機状態"));
    // Reaching the listening label again shows that the lost connection does not block a new wait
    // on the same port.
    QCOMPARE(statusLabelOf(host.window)->text(), QStringLiteral("監視中"));
}

void TestHotlineWindow::hostAcceptChangesOnlyStatus()
{
    HostWithPeer host;
    // start() is not used, because it would run past the states this test looks at: listening,
    // accepted, and "0F1" sent.
    host.window = host.program.open();
    QVERIFY(host.window);
    confirm(host.window, QStringLiteral("待機状態"));
    QCOMPARE(statusLabelOf(host.window)->text(), QStringLiteral("監視中"));

    collect(host.peer, host.received);
    host.peer.connectToHost(QHostAddress::LocalHost, host.port);
    // The label changes with the accept, before anything has come from the peer. The transcript
    // stays empty then, and also after the "0F1" has gone out.
    QVERIFY(testing::waitUntil(serverOf(host.window), &Server::accepted,
                               [&] { return statusLabelOf(host.window)->text() == Connecting; }));
    QCOMPARE(transcriptOf(host.window)->text(), QString());
    QVERIFY(testing::waitUntil(&host.peer, &QIODevice::readyRead,
                               [&] { return host.received.size() >= 3; }));
    QCOMPARE(host.received, QByteArray("0F1"));
    QCOMPARE(transcriptOf(host.window)->text(), QString());
}

void TestHotlineWindow::clientConnectedOnlyBy0F1()
{
    QTcpServer peerHost;
    // The test plays the host with a raw server on a port chosen by the system, so it decides when
    // the "0F1" is sent.
    QVERIFY(peerHost.listen(QHostAddress::LocalHost, 0));
    Program program("1", peerHost.serverPort());
    HotlineWindow *window = program.open();
    QVERIFY(window);
    // Written after the window loaded: the host is read at the connect command.
    program.store.write(settings::Host, "127.0.0.1");

    confirm(window, QStringLiteral("接続要求"));
    const QString connectText = QStringLiteral("127.0.0.1に接続要求開始。");
    QCOMPARE(statusLabelOf(window)->text(), connectText);

    QVERIFY(testing::waitUntil(&peerHost, &QTcpServer::newConnection,
                               [&] { return peerHost.hasPendingConnections(); }));
    QTcpSocket *peer = peerHost.nextPendingConnection();
    const Connection *connection = connectionOf(window);
    QVERIFY(connection);
    // The TCP connection is up at this point, but the window must not show it yet: the label still
    // has the text of the request and the transcript is empty.
    QVERIFY2(testing::waitUntil(connection, &Connection::connected,
                                [&] { return testing::isConnected(window); }),
             "the hotline did not show the connection as up");
    QCOMPARE(statusLabelOf(window)->text(), connectText);
    QCOMPARE(transcriptOf(window)->text(), QString());

    peer->write("0F1");
    // A spy made after the write misses nothing, because the window reads its socket only when
    // events run, and that happens inside wait().
    QVERIFY(QSignalSpy(connection, &Connection::confirmed).wait());
    QCOMPARE(statusLabelOf(window)->text(), Connecting);
    QCOMPARE(transcriptOf(window)->text(), QStringLiteral("\r\n接続しました。"));
    QCOMPARE(transcriptOf(window)->cursorPosition(), 0);
    QVERIFY(program.dialogs.messages.isEmpty());
}

void TestHotlineWindow::refusedAtOnce_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("hostSetting");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");

    // "%1" stands for the port number, which is known only once the occupant has its port.
    QTest::newRow("port in use") << "2"
                                 << ""
                                 << "ポート%1を開けませんでした。ほかのプログラムが使用中か、"
                                    "使用する権限がありません。"
                                 << "無接続状態"; // nothing listens: the label keeps its text
    // The label is the host followed by a fixed ending, so an empty host leaves just the ending.
    // It is set although the host is then refused, unlike the waiting label in the row above.
    QTest::newRow("empty host") << "1"
                                << "" << HostRefusedText << "に接続要求開始。";
    QTest::newRow("malformed host") << "1"
                                    << "pc 01" << HostRefusedText << "pc 01に接続要求開始。";
}

void TestHotlineWindow::refusedAtOnce()
{
    QFETCH(QString, role);
    QFETCH(QString, hostSetting);
    QFETCH(QString, message);
    QFETCH(QString, status);

    QTcpServer occupant;
    // Listening on all addresses keeps the port taken for the whole test, so the host row cannot
    // open it. In the client rows the host setting is refused before the port matters.
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    const quint16 port = occupant.serverPort();
    Program program(role, port);
    program.store.write(settings::Host, hostSetting);
    HotlineWindow *window = program.open();
    QVERIFY(window);

    // Pressed without choosing a command: the box already shows the role's first entry, which is
    // the wait for a host and the connect for a client. The message must be there when the click
    // returns.
    confirmButtonOf(window)->click();

    QCOMPARE(program.dialogs.messages.size(), 1);
    // Only the port message has a placeholder. Calling arg() on a text without one makes Qt print
    // a warning.
    const QString expected = message.contains("%1") ? message.arg(port) : message;
    QCOMPARE(program.dialogs.messages[0].text, expected);
    QCOMPARE(program.dialogs.messages[0].title, QStringLiteral("ホットライン"));
    QCOMPARE(program.dialogs.messages[0].icon, platform::MessageIcon::Exclamation);
    QCOMPARE(statusLabelOf(window)->text(), status);
    QVERIFY(hotlineClosed(window));
}

void TestHotlineWindow::refusedWaitKeepsLabel()
{
    HostWithPeer host;
    QVERIFY(host.start());
    QCOMPARE(statusLabelOf(host.window)->text(), Connecting);
    // The accepted connection keeps the port; its listener is gone, so another program
    // can take the port meanwhile.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, host.port));

    // The new wait gives up the running connection before it finds the port taken. The result is a
    // closed hotline whose label still has the earlier text.
    confirm(host.window, QStringLiteral("待機状態"));

    QCOMPARE(host.program.dialogs.messages.size(), 1);
    QCOMPARE(host.program.dialogs.messages[0].title, QStringLiteral("ホットライン"));
    QCOMPARE(statusLabelOf(host.window)->text(), Connecting);
    QVERIFY(hotlineClosed(host.window));
}

// The ways in which an attempt fails after it has begun. Refused needs just a free port where
// nobody listens, NoAnswer needs a port that is kept from answering, and UnknownHost fails at the
// name lookup before any port is used.
enum class Failure { Refused, NoAnswer, UnknownHost };

void TestHotlineWindow::failedConnectTold_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("host");

    QTest::newRow("refused: nothing listens") << Failure::Refused << "127.0.0.1";
    QTest::newRow("no answer within the timeout") << Failure::NoAnswer << "127.0.0.1";
    // The top-level name "invalid" is reserved and does not resolve, so this row does not depend
    // on the network's name entries.
    QTest::newRow("unknown host name") << Failure::UnknownHost << "no-such-host.invalid";
}

void TestHotlineWindow::failedConnectTold()
{
    QFETCH(Failure, failure);
    QFETCH(QString, host);

    // Optional for two reasons: only one row needs it, and it has to be released halfway through
    // the test so that a real server can take over its port.
    std::optional<testing::UnansweredPort> unanswered;
    quint16 port = freePort();
    if (failure == Failure::NoAnswer) {
        unanswered.emplace();
        port = unanswered->port();
        QVERIFY(port != 0);
    }
    Program program("1", port, ShortConnectTimeout);
    program.store.write(settings::Host, host);
    HotlineWindow *window = program.open();
    QVERIFY(window);
    confirm(window, QStringLiteral("接続要求"));
    // Told from the event loop, so a spy made now sees it.
    QVERIFY(connectionOf(window));
    QSignalSpy failed(connectionOf(window), &Connection::connectFailed);
    const QString connectText = host + QStringLiteral("に接続要求開始。");
    QCOMPARE(statusLabelOf(window)->text(), connectText);
    // If the message is already there, the signal came before the spy was made, and waiting for it
    // would run into the timeout.
    if (program.dialogs.messages.isEmpty())
        QVERIFY(failed.wait(testing::PeerTimeoutMs));

    QCOMPARE(program.dialogs.messages.size(), 1);
    QCOMPARE(program.dialogs.messages[0].text, HostRefusedText);
    QCOMPARE(program.dialogs.messages[0].title, QStringLiteral("ホットライン"));
    QCOMPARE(program.dialogs.messages[0].icon, platform::MessageIcon::Exclamation);
    // The message has to belong to the hotline window. value(0) gives null on an empty list, so a
    // missing owner shows as a failed comparison and not as a crash.
    QCOMPARE(program.dialogs.owners.value(0), window);
    // The failure is told in the message box alone; the label goes on naming the host that was
    // tried.
    QCOMPARE(statusLabelOf(window)->text(), connectText);
    QVERIFY(!testing::isConnected(window));

    // The window goes on: once the host is there, the next connect command reaches it.
    unanswered.reset();
    testing::RawServer server;
    // The window keeps the port it was built with, so the server has to appear on that same port.
    QVERIFY(server.listen(port));
    // Needed for the row with the unknown name: the host is read again at every connect command,
    // and the old setting would fail a second time.
    program.store.write(settings::Host, QStringLiteral("127.0.0.1"));
    confirm(window, QStringLiteral("接続要求"));
    testing::RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);
    peer->send("0F1");
    QVERIFY(connectionOf(window));
    QSignalSpy confirmed(connectionOf(window), &Connection::confirmed);
    QVERIFY(confirmed.wait(testing::PeerTimeoutMs));
    QCOMPARE(statusLabelOf(window)->text(), Connecting);
    // Still the one message from the failed attempt, so the successful one has added none.
    QCOMPARE(program.dialogs.messages.size(), 1);
}

void TestHotlineWindow::caretRules()
{
    HostWithPeer host;
    host.program.store.write(settings::UserName, "太郎");
    QVERIFY(host.start());
    hotline::TranscriptBox *transcript = transcriptOf(host.window);

    // A received line: the caret at the end of the line before it.
    QVERIFY(host.say("abc", "abc"));
    QCOMPARE(transcript->text(), QStringLiteral("\r\nabc"));
    QCOMPARE(transcript->cursorPosition(), 0);

    // The user's own line: the caret at the start of the new line.
    inputBoxOf(host.window)->setText("hi");
    QTest::keyClick(inputBoxOf(host.window), Qt::Key_Return);
    QCOMPARE(transcript->text(), QStringLiteral("\r\nabc\r\n太郎> hi"));
    // Positions count characters of text(), where a line break is two. "\r\n" + "abc" + "\r\n" is
    // 2 + 3 + 2 = 7, the start of the user's own line.
    QCOMPARE(transcript->cursorPosition(), 7);

    // Bare line ends from the peer count as the characters they are.
    QVERIFY(host.say("x\ny\r", "x\ny\r"));
    QCOMPARE(transcript->text(), QStringLiteral("\r\nabc\r\n太郎> hi\r\nx\ny\r"));
    // The user's line "太郎> hi" has 6 characters, so the old text ended at 7 + 6 = 13, and the
    // caret stays there when the peer's chunk is added.
    QCOMPARE(transcript->cursorPosition(), 13);

    inputBoxOf(host.window)->setText("ok");
    QTest::keyClick(inputBoxOf(host.window), Qt::Key_Return);
    QCOMPARE(transcript->text(), QStringLiteral("\r\nabc\r\n太郎> hi\r\nx\ny\r\r\n太郎> ok"));
    // The peer's chunk took 2 + 4 characters, which makes 19, and the next line break brings the
    // start of the new line to 21. The lone "\r" at the end of the chunk is not merged with the
    // "\r\n" that follows it.
    QCOMPARE(transcript->cursorPosition(), 21);

    QVERIFY(host.say("0F2", "切断しました。"));
    // The notice of the disconnect follows the rule for received lines: 21 + 6 = 27 is the end of
    // the user's last line. The two checks below confirm the same place in the document, whose own
    // positions count a line break once.
    QCOMPARE(transcript->cursorPosition(), 27);
    QCOMPARE(transcript->textCursor().block().text(), QStringLiteral("太郎> ok"));
    QVERIFY(transcript->textCursor().atBlockEnd());
}

void TestHotlineWindow::caretLineStaysVisible()
{
    HostWithPeer host;
    QVERIFY(host.start());
    hotline::TranscriptBox *transcript = transcriptOf(host.window);
    const auto caretVisible = [transcript] {
        return transcript->viewport()->rect().contains(transcript->cursorRect());
    };

    // Enough lines to overflow the box, which the scroll bar's value confirms below. Without that
    // the visibility check would pass trivially.
    for (int i = 0; i < 60; ++i) {
        inputBoxOf(host.window)->setText(QStringLiteral("行%1").arg(i));
        QTest::keyClick(inputBoxOf(host.window), Qt::Key_Return);
    }
    QVERIFY(transcript->textCursor().block().text().endsWith(QStringLiteral("> 行59")));
    QVERIFY(transcript->verticalScrollBar()->value() > 0);
    QVERIFY(caretVisible());

    QVERIFY(host.say("last", "last"));
    // A received line leaves the caret on the line before it, so the view has to hold that line in
    // sight, and the caret is still in the user's last one.
    QVERIFY(transcript->textCursor().block().text().endsWith(QStringLiteral("> 行59")));
    QVERIFY(caretVisible());
}

void TestHotlineWindow::clearThenAppend()
{
    HostWithPeer host;
    QVERIFY(host.start());
    QVERIFY(host.say("abc", "abc"));

    confirm(host.window, QStringLiteral("クリア"));
    QCOMPARE(transcriptOf(host.window)->text(), QString());
    QVERIFY(testing::isConnected(host.window));

    QVERIFY(host.say("def", "def"));
    // After a clear the next line starts with "\r\n" again and the caret is at 0, just as in a new
    // window. The old text leaves no trace in the positions.
    QCOMPARE(transcriptOf(host.window)->text(), QStringLiteral("\r\ndef"));
    QCOMPARE(transcriptOf(host.window)->cursorPosition(), 0);
}

void TestHotlineWindow::settingsWindowKeepsConnection()
{
    HostWithPeer host;
    host.program.store.write(settings::UserName, "太郎");
    QVERIFY(host.start());

    confirm(host.window, QStringLiteral("設定画面"));

    QCOMPARE(host.program.settingsLoads, 1);
    QVERIFY(host.program.services.window(WindowRole::Settings)->isVisible());
    QVERIFY(host.program.services.isLoaded(WindowRole::Hotline));
    QCOMPARE(statusLabelOf(host.window)->text(), Connecting);
    QVERIFY(testing::isConnected(host.window));

    // Traffic is tried in both directions, since a label and a connected flag could look right on
    // a connection that no longer carries anything.
    QVERIFY(host.say("still here", "still here"));
    inputBoxOf(host.window)->setText("yes");
    QTest::keyClick(inputBoxOf(host.window), Qt::Key_Return);
    const QByteArray line = QByteArray::fromHex("91be98593e20") + "yes";
    QVERIFY(testing::waitUntil(&host.peer, &QIODevice::readyRead,
                               [&] { return host.received.size() >= line.size(); }));
    // The buffer has been empty since start(), so an exact match also shows that opening the
    // settings window sent nothing to the peer.
    QCOMPARE(host.received, line);
    QVERIFY(host.program.dialogs.messages.isEmpty());
}

// A name saved in the settings window while connected counts from the next connection.
void TestHotlineWindow::nameCountsFromNextConnection()
{
    HostWithPeer host;
    host.program.store.write(settings::UserName, "太郎");
    QVERIFY(host.start());
    // Clears the buffer first, so the comparison covers this one line. It returns a bool and
    // leaves the check to the caller, because a QVERIFY inside the lambda would return from the
    // lambda alone.
    const auto send = [&](const QString &text, const QByteArray &wire) {
        host.received.clear();
        inputBoxOf(host.window)->setText(text);
        QTest::keyClick(inputBoxOf(host.window), Qt::Key_Return);
        return testing::waitUntil(&host.peer, &QIODevice::readyRead,
                                  [&] { return host.received.size() >= wire.size(); })
               && host.received == wire;
    };

    host.program.store.write(settings::UserName, "次郎");
    // The store already has the new name, but the line goes out under the old one: the name was
    // taken when this connection was made. The user's own transcript shows the old name too.
    QVERIFY(send("a", QByteArray::fromHex("91be98593e20") + "a"));
    QVERIFY(transcriptOf(host.window)->text().endsWith(QStringLiteral("\r\n太郎> a")));

    // The peer comes again: the host's new connection has the new name.
    host.peer.disconnectFromHost();
    QVERIFY(testing::waitUntil(transcriptOf(host.window), &QPlainTextEdit::textChanged, [&] {
        return transcriptOf(host.window)->text().endsWith(QStringLiteral("切断しました。"));
    }));
    // The window may report the peer gone before the peer's own socket has finished closing.
    // connectToHost() needs an unconnected socket, so the rest of the close is awaited here.
    if (host.peer.state() != QAbstractSocket::UnconnectedState)
        QVERIFY(QSignalSpy(&host.peer, &QAbstractSocket::disconnected).wait());
    confirm(host.window, QStringLiteral("待機状態"));
    // No second collect() is needed, as the first is tied to the socket object and goes on filling
    // the same buffer.
    host.received.clear();
    host.peer.connectToHost(QHostAddress::LocalHost, host.port);
    QVERIFY(testing::waitUntil(&host.peer, &QIODevice::readyRead, [&] {
        return host.received == "0F1" && testing::isConnected(host.window);
    }));
    QVERIFY(send("b", QByteArray::fromHex("8e9f98593e20") + "b"));
    QVERIFY(transcriptOf(host.window)->text().endsWith(QStringLiteral("\r\n次郎> b")));
}

void TestHotlineWindow::reopeningIsFresh()
{
    HostWithPeer host;
    QVERIFY(host.start());
    QVERIFY(host.say("abc", "abc"));
    // host.window is a plain pointer and dangles once the window is deleted, so from here on the
    // test uses the guarded one.
    QPointer<HotlineWindow> first = host.window;

    first->close();
    QCOMPARE(host.program.boardLoads, 1);
    QVERIFY(first.isNull() || QSignalSpy(first.data(), &QObject::destroyed).wait());
    // Closing the window has to end its connection as well. The peer's socket becoming unconnected
    // is how that is seen from outside.
    QVERIFY(testing::waitUntil(&host.peer, &QAbstractSocket::stateChanged, [&] {
        return host.peer.state() == QAbstractSocket::UnconnectedState;
    }));
    QCOMPARE(host.received, QByteArray()); // the peer got nothing on the way out

    host.program.services.unload(WindowRole::Board);
    HotlineWindow *second = host.program.open();
    QVERIFY(second);
    QCOMPARE(transcriptOf(second)->text(), QString());
    QCOMPARE(statusLabelOf(second)->text(), NoConnection);
    QCOMPARE(commandBoxOf(second)->currentText(), QStringLiteral("待機状態"));
    QVERIFY(hotlineClosed(second));

    // The first window's socket went with it: the port is free to listen on again.
    confirm(second, QStringLiteral("待機状態"));
    // An empty list means that the wait was not refused, which is what an occupied port would
    // cause.
    QVERIFY(host.program.dialogs.messages.isEmpty());
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, host.port);
    // The accept is reported when events run, so a spy made after connectToHost() is still in
    // time.
    QVERIFY(QSignalSpy(serverOf(second), &Server::accepted).wait());
    QCOMPARE(statusLabelOf(second)->text(), Connecting);
}

void TestHotlineWindow::keysDiscarded_data()
{
    QTest::addColumn<bool>("inTranscript"); // else the command combo
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("committed"); // text of an input method, instead of a key

    const int none = Qt::NoModifier;
    for (const bool inTranscript : {true, false}) {
        const char *where = inTranscript ? "transcript" : "combo";
        QTest::addRow("%s: letter", where) << inTranscript << int(Qt::Key_A) << none << "";
        QTest::addRow("%s: Enter", where) << inTranscript << int(Qt::Key_Return) << none << "";
        QTest::addRow("%s: Backspace", where)
            << inTranscript << int(Qt::Key_Backspace) << none << "";
        // A row with committed text sends an input method event, and its key value of 0 is not
        // used.
        QTest::addRow("%s: input method", where) << inTranscript << 0 << none << "あ";
    }
    QTest::newRow("transcript: Delete") << true << int(Qt::Key_Delete) << none << "";
    QTest::newRow("transcript: paste") << true << int(Qt::Key_V) << int(Qt::ControlModifier) << "";
}

void TestHotlineWindow::keysDiscarded()
{
    QFETCH(bool, inTranscript);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, committed);

    Program program("2", freePort());
    HotlineWindow *window = program.open();
    QVERIFY(window);
    // Gives the paste row something to insert, so an unchanged transcript is a real result and not
    // the effect of an empty clipboard.
    QApplication::clipboard()->setText(QStringLiteral("貼り付け"));
    transcriptOf(window)->setText(QStringLiteral("\r\n前の行"));
    // Position 3 is after the first character of the second line, so Backspace and Delete both
    // have something to remove if they are let through.
    transcriptOf(window)->setCursorPosition(3);

    QWidget *target = inTranscript ? static_cast<QWidget *>(transcriptOf(window))
                                   : static_cast<QWidget *>(commandBoxOf(window));
    target->setFocus();
    if (committed.isEmpty()) {
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    } else {
        // An input method hands over finished text without a key press, so a filter on key events
        // alone would not stop it.
        QInputMethodEvent commit;
        commit.setCommitString(committed);
        QApplication::sendEvent(target, &commit);
    }

    QCOMPARE(transcriptOf(window)->text(), QStringLiteral("\r\n前の行"));
    QCOMPARE(commandBoxOf(window)->currentText(), QStringLiteral("待機状態"));
    // An editable QComboBox by default adds its text to the list on Enter, so the count is checked
    // as well as the shown text.
    QCOMPARE(commandBoxOf(window)->count(), 4);
}

void TestHotlineWindow::hostAndClientTalk()
{
    // Ports below 1024 need special rights on many systems. The test is skipped with the reason
    // given where the default port cannot be opened.
    if (const std::optional<QString> forbidden = testing::listeningForbidden(hotline::HotlinePort))
        QSKIP(qPrintable(*forbidden));
    // Both windows on their default port, 1000.
    Program hostProgram("2", std::nullopt);
    Program clientProgram("1", std::nullopt);
    hostProgram.store.write(settings::UserName, "太郎");
    clientProgram.store.write(settings::UserName, "花子");
    clientProgram.store.write(settings::Host, "127.0.0.1");
    HotlineWindow *host = hostProgram.open();
    HotlineWindow *client = clientProgram.open();
    QVERIFY(host && client);

    confirm(host, QStringLiteral("待機状態"));
    // Checked before the client starts, so a taken port is reported as such and not as a client
    // that cannot connect.
    QVERIFY2(hostProgram.dialogs.messages.isEmpty(), "port 1000 could not be opened");
    QCOMPARE(statusLabelOf(host)->text(), QStringLiteral("監視中"));
    confirm(client, QStringLiteral("接続要求"));
    QCOMPARE(statusLabelOf(client)->text(), QStringLiteral("127.0.0.1に接続要求開始。"));

    QVERIFY(connectionOf(client));
    QVERIFY(testing::waitUntil(connectionOf(client), &Connection::confirmed,
                               [&] { return statusLabelOf(client)->text() == Connecting; }));
    QCOMPARE(transcriptOf(client)->text(), QStringLiteral("\r\n接続しました。"));
    QCOMPARE(statusLabelOf(host)->text(), Connecting);
    QCOMPARE(transcriptOf(host)->text(), QString());

    inputBoxOf(client)->setText(QStringLiteral("こんにちは"));
    QTest::keyClick(inputBoxOf(client), Qt::Key_Return);
    QCOMPARE(transcriptOf(client)->text(),
             QStringLiteral("\r\n接続しました。\r\n花子> こんにちは"));
    QVERIFY(testing::waitUntil(transcriptOf(host), &QPlainTextEdit::textChanged, [&] {
        return transcriptOf(host)->text() == QStringLiteral("\r\n花子> こんにちは");
    }));
    QCOMPARE(transcriptOf(host)->cursorPosition(), 0);

    inputBoxOf(host)->setText(QStringLiteral("元気？"));
    QTest::keyClick(inputBoxOf(host), Qt::Key_Return);
    const QString clientShows =
        QStringLiteral("\r\n接続しました。\r\n花子> こんにちは\r\n太郎> 元気？");
    QVERIFY(testing::waitUntil(transcriptOf(client), &QPlainTextEdit::textChanged,
                               [&] { return transcriptOf(client)->text() == clientShows; }));
    // The caret is at the end of the client's own line: 2 + 7 for the notice, 2 for the line break
    // and 9 for "花子> こんにちは" make 20.
    QCOMPARE(transcriptOf(client)->cursorPosition(), 20);

    // Connecting anew while connected tells the host first.
    Connection *hostSide = connectionOf(host);
    QVERIFY(hostSide);
    confirm(client, QStringLiteral("接続要求"));
    QCOMPARE(statusLabelOf(client)->text(), QStringLiteral("127.0.0.1に接続要求開始。"));
    QVERIFY(connectionOf(client));
    // The client's connection is asked for again after the command, and the spy is set before the
    // host's side is awaited, because the failure may arrive during that wait.
    QSignalSpy failed(connectionOf(client), &Connection::connectFailed);
    QVERIFY(testing::waitUntil(hostSide, &Connection::peerLeft, [&] {
        return statusLabelOf(host)->text() == QStringLiteral("相手が切断しました。");
    }));
    QCOMPARE(transcriptOf(host)->text(),
             QStringLiteral("\r\n花子> こんにちは\r\n太郎> 元気？\r\n切断しました。"));
    QVERIFY(hotlineClosed(host));

    // The host does not listen any more: the new attempt fails, and the client says so.
    QVERIFY(!failed.isEmpty() || failed.wait(testing::PeerTimeoutMs));
    QCOMPARE(clientProgram.dialogs.messages.size(), 1);
    QCOMPARE(clientProgram.dialogs.messages[0].text, HostRefusedText);
    QCOMPARE(statusLabelOf(client)->text(), QStringLiteral("127.0.0.1に接続要求開始。"));
    QVERIFY(hostProgram.dialogs.messages.isEmpty());
}

void TestHotlineWindow::attentionForIncomingLine_data()
{
    QTest::addColumn<bool>("active");

    QTest::newRow("another window is active") << false;
    QTest::newRow("the hotline window is active") << true;
}

void TestHotlineWindow::attentionForIncomingLine()
{
    QFETCH(bool, active);

    HostWithPeer host;
    QVERIFY(host.start());
    // Shown only when the hotline window is not to be active: the platform hands it the
    // activation of its own accord.
    StandInWindow other(host.program.services, WindowRole::Board);
    if (!active)
        other.show();
    QApplication::setActiveWindow(active ? static_cast<QWidget *>(host.window) : &other);
    // Confirms the starting condition. If the platform did not give activation as asked, the
    // counts below would say nothing about the window's behaviour.
    QCOMPARE(host.window->isActiveWindow(), active);
    // Made after the windows have changed places, so it counts only what the incoming line causes.
    QSignalSpy attention(&host.program.services, &platform::WindowServices::attentionRequested);
    QVERIFY(connectionOf(host.window));
    QSignalSpy lines(connectionOf(host.window), &Connection::incomingLine);

    host.peer.write("Hanako> hello");
    QVERIFY(lines.wait(testing::PeerTimeoutMs));

    QCOMPARE(transcriptOf(host.window)->text(), QStringLiteral("\r\nHanako> hello"));
    if (active) {
        QCOMPARE(attention.count(), 0);
    } else {
        QCOMPARE(attention.count(), 1);
        // The request names the window that wants attention as its first argument, and that must
        // be the hotline window although the other one is active.
        QCOMPARE(attention.first().first().value<WindowRole>(), WindowRole::Hotline);
    }
}

void TestHotlineWindow::floodLeavesWindowAnswering_data()
{
    QTest::addColumn<QList<QByteArray>>("sends");

    // Ordinary chat lines, as fast as loopback takes them; the system cuts the chunks.
    QList<QByteArray> sends{QByteArray()};
    qsizetype total = 0;
    for (int i = 0; total < 10 * 1024 * 1024; ++i) {
        // A new block starts between lines and not within one, so no two-byte character is split
        // and each block can be decoded on its own later.
        if (sends.last().size() >= 1024 * 1024)
            sends.append(QByteArray());
        // The running number makes every line different, so the kept tail can match the flood at
        // its true end alone.
        const QByteArray line = platform::cp932::encode(
            QStringLiteral("花子> 今日の会議は十五時からです。 資料は共有フォルダに置きました %1")
                .arg(i));
        sends.last() += line;
        total += line.size();
    }
    QTest::newRow("10 MB of chat lines") << sends;
    // Exactly 1,048,576 bytes: the run of "x" is three shorter to leave room for "end", which
    // marks the tail.
    QTest::newRow("1 MB without a blank in one send")
        << QList<QByteArray>{QByteArray(1024 * 1024 - 3, 'x') + "end"};
}

void TestHotlineWindow::floodLeavesWindowAnswering()
{
    QFETCH(QList<QByteArray>, sends);

    HostWithPeer host;
    host.program.store.write(settings::UserName, QStringLiteral("太郎"));
    QVERIFY(host.start());
    QVERIFY(connectionOf(host.window));
    // Set before the first write, because the loop below has to account for every chunk.
    QSignalSpy lines(connectionOf(host.window), &Connection::incomingLine);
    QString flood;
    for (const QByteArray &send : std::as_const(sends)) {
        // The socket buffers what it cannot send yet, and the rest goes out while the waits below
        // run the event loop.
        host.peer.write(send);
        flood += platform::cp932::decode(send);
    }

    // Every chunk as it comes, until all of the flood is in.
    qsizetype arrived = 0;
    QString lastChunk;
    // Counts decoded characters, not bytes. The sum equals the flood's length only if no character
    // is lost or damaged where the system cuts the stream.
    while (arrived < flood.size()) {
        // Waits only when no chunk is in store, since one wait may record several. Taking them out
        // one by one keeps the spy from holding the whole flood.
        if (lines.isEmpty())
            QVERIFY2(lines.wait(testing::PeerTimeoutMs), qPrintable(QString::number(arrived)));
        lastChunk = lines.takeFirst().first().toString();
        arrived += lastChunk.size();
    }
    QCOMPARE(arrived, flood.size());

    // Only a tail is kept, and it is the flood's own tail, cut at the start of a chunk.
    TranscriptBox *transcript = transcriptOf(host.window);
    const QString kept = transcript->text();
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.size() <= TranscriptBox::MaxCharacters);
    QVERIFY(transcript->document()->blockCount() <= TranscriptBox::MaxLines);
    // Two outcomes are allowed. A last chunk that fits stands whole after its line break; one that
    // exceeds the limit is itself cut, and what is kept is just its end.
    QVERIFY(kept.endsWith(QStringLiteral("\r\n") + lastChunk)
            || kept == lastChunk.right(kept.size()));
    // The flood has no line ends of its own, so removing the "\r\n" put before each chunk must
    // give back an unbroken end of it.
    QVERIFY(flood.endsWith(QString(kept).remove(QStringLiteral("\r\n"))));
    QCOMPARE(transcript->document()->toPlainText(), QString(kept).replace("\r\n", "\n"));
    // The caret rule holds on what is kept: at the end of the line before the last chunk.
    QCOMPARE(transcript->cursorPosition(), qMax(qsizetype(0), kept.size() - lastChunk.size() - 2));

    // The window still answers: a key reaches the input box, a queued call runs, and the
    // user's own line goes out and lands at the start of a new last line.
    QTest::keyClicks(inputBoxOf(host.window), QStringLiteral("ok"));
    QCOMPARE(inputBoxOf(host.window)->text(), QStringLiteral("ok"));
    bool fenced = false;
    // A queued call runs when the event loop reaches it, so the flag can turn true only during the
    // wait below, and only if the window's events are still being handled.
    QMetaObject::invokeMethod(
        host.window, [&fenced] { fenced = true; }, Qt::QueuedConnection);
    QTest::keyClick(inputBoxOf(host.window), Qt::Key_Return);
    QSignalSpy sent(&host.peer, &QIODevice::readyRead);
    QVERIFY(sent.wait(testing::PeerTimeoutMs));
    QVERIFY(fenced);
    const QString ownLine = QStringLiteral("太郎> ok");
    QVERIFY(transcript->text().endsWith(ownLine));
    // The user's own line has 6 characters, so the caret is 6 before the end, even if adding the
    // line made the transcript drop old text at its top.
    QCOMPARE(transcript->cursorPosition(), transcript->text().size() - ownLine.size());
    QVERIFY(transcript->text().size() <= TranscriptBox::MaxCharacters);
    QVERIFY(host.program.dialogs.messages.isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestHotlineWindow)
#include "tst_hotline_window.moc"
