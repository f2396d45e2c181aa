// SPDX-License-Identifier: GPL-3.0-or-later
// The board window on a real web view: start-up, posting, the address box, the toolbar,
// the resize rule and the end of the program.

#include "band_bar.h"
#include "board_follower.h"
#include "board_missing.h"
#include "board_page_copy.h"
#include "board_format.h"
#include "board_test_support.h"
#include "board_view.h"
#include "board_window.h"
#include "board_window_fixture.h"
#include "board_window_parts.h"
#include "board_window_texts.h"
#include "cp932.h"
#include "page_text.h"
#include "post_job.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "signal_wait.h"
#include "stand_in_window.h"
#include "test_files.h"
#include "tool_bar.h"
#include "twips.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <utility>

using board::BoardWindow;
using platform::WindowRole;

using testing::addressBoxOf;
using testing::bandBarOf;
using testing::statusBarOf;
using testing::statusPanelOf;
using testing::toolBarOf;
using testing::webViewOf;
using testing::writeBoxOf;

namespace {

using testing::boardOf;
using testing::crlfLines;
using testing::postBy;
using testing::readAll;

// The board that most tests start from. Tests that add a post expect the new lines put before
// these, as in boardOf(postBy(...) + OnePost), because the newest post stands first in the file.
const QStringList OnePost =
    postBy(QStringLiteral("伊藤"), QStringLiteral("Red"), QStringLiteral("おはようございます"));

// A web server on 127.0.0.1 that answers every request with a small page naming its path.
class PageServer : public QObject
{
public:
    // Listens without naming a port, so the system picks a free one and test runs side by side do
    // not collide. port() and address() tell which one it became.
    PageServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // takes them until nextPendingConnection gives null. A page load can open more than
            // one connection.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The socket is also the context object here, so the connection ends with it and
                // the lambda never runs with a deleted socket.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString address(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Runs once for each arrival of bytes. What has come so far is kept in a property of the
    // socket, so requests on different connections do not mix and no table of sockets is needed.
    static void answer(QTcpSocket *socket)
    {
        // A request may arrive in pieces; it is whole at the blank line.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        // Stored before the check for the blank line, because readAll has already emptied the
        // socket; a first piece not kept here would be lost to the next call.
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        // "GET /first HTTP/1.1" split at blanks has "/first" at index 1. value() gives an empty
        // path instead of failing when there is no such part.
        const QByteArray path = request.split(' ').value(1);
        const QByteArray body = "<html><body><p>served page " + path + "</p></body></html>";
        // The length is counted from the finished body, and the answer announces that the
        // connection closes. One socket thus serves one request.
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                      "Content-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes once the written bytes have gone out, so the page is not cut short. The
        // disconnected signal then lets the socket delete itself.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

struct Fixture : testing::BoardWindowFixture
{
    // A busy board or a damaged one fails in milliseconds, not seconds.
    explicit Fixture(bool withOtherWindows = false)
        : BoardWindowFixture({.staleLock = std::chrono::minutes(1),
                              .lockTimeout = std::chrono::milliseconds(100),
                              .replaceTimeout = std::chrono::milliseconds(100),
                              .rereadPause = std::chrono::milliseconds(10),
                              .settlePause = std::chrono::milliseconds(10)})
    {
        // Left out by default, because the first half of hotlineButton() needs a program in which
        // no hotline window is registered.
        if (withOtherWindows) {
            for (const WindowRole role : {WindowRole::Settings, WindowRole::Hotline}) {
                // Registering loads no window yet: the function is kept and called later. The role
                // is therefore captured by value, as the loop variable is gone by then.
                services.registerWindow(role, [role](platform::WindowServices &s) {
                    return new testing::StandInWindow(s, role);
                });
            }
        }
    }

    // A stored log folder with a board of one post.
    void prepareBoard(const QByteArray &bytes = boardOf(OnePost))
    {
        // QVERIFY returns from the function it stands in, so a failed write ends this helper and
        // marks the test as failed, while the calling test function goes on to its next line.
        QVERIFY(BoardWindowFixture::prepareBoard(bytes));
    }
};

// Builds the expected bytes of the settings file from the values in the order given. Each value
// brings its own section line, so two values give four lines; neighbours of the same section are
// not merged.
QByteArray settingsFile(const QList<std::pair<settings::Key, QString>> &values)
{
    QStringList lines;
    for (const auto &[key, value] : values) {
        lines << QStringLiteral("[%1]").arg(QString::fromUtf16(key.section))
              << QString::fromUtf16(key.name) + QLatin1Char('=') + value;
    }
    return crlfLines(lines);
}

// Looks at the five controls that differ between the two modes, at this moment and without
// waiting. While a post is under way the send button is off, so the answer is then false although
// the board is shown.
bool inBoardMode(const BoardWindow &window)
{
    const board::ToolBar &bar = *toolBarOf(&window);
    return writeBoxOf(&window)->isEnabled() && bar.button(BoardWindow::SendButton)->isEnabled()
           && !bar.button(BoardWindow::BackButton)->isEnabled()
           && !bar.button(BoardWindow::ForwardButton)->isEnabled()
           && !bar.button(BoardWindow::StopButton)->isEnabled();
}

// Not simply the negation of inBoardMode: each of the five controls has to be in its other state.
// With a half-switched window both functions give false, which is why tests ask for the mode they
// expect rather than for the absence of the other.
bool inBrowsingMode(const BoardWindow &window)
{
    const board::ToolBar &bar = *toolBarOf(&window);
    return !writeBoxOf(&window)->isEnabled() && !bar.button(BoardWindow::SendButton)->isEnabled()
           && bar.button(BoardWindow::BackButton)->isEnabled()
           && bar.button(BoardWindow::ForwardButton)->isEnabled()
           && bar.button(BoardWindow::StopButton)->isEnabled();
}

// The two ways to send a post. Tests take this as a data column, so that both ways are held to the
// same results.
enum class Trigger { Enter, SendButton };
// How the user leaves the board window.
enum class LeaveBy { CloseBox, HotlineButton };

// Returns as soon as the key or click has been handled. A post started by it goes on afterwards,
// so a test that needs its result uses postEnds() or waits for postEnded itself.
void fire(BoardWindow &window, Trigger trigger)
{
    if (trigger == Trigger::Enter)
        QTest::keyClick(writeBoxOf(&window), Qt::Key_Return);
    else
        toolBarOf(&window)->button(BoardWindow::SendButton)->click();
}

// Fires the trigger and waits until the post has ended and its result is shown.
bool postEnds(BoardWindow &window, Trigger trigger)
{
    // The spy is there before the trigger, but wait() counts an emission that comes after it has
    // begun, for five seconds at most. The post therefore has to end from the event loop, well
    // within that time; the fixture's 100 millisecond limits see to it.
    QSignalSpy ended(&window, &BoardWindow::postEnded);
    fire(window, trigger);
    return ended.wait();
}

// No lock folder and no temporary file beside the board file: the folder holds only these.
QStringList folderEntries(const QString &folder)
{
    // Hidden entries are asked for too, so a temporary file with a leading dot would show up. The
    // names come sorted, so expected lists have to be in name order: BBS.htm before BBS.htm.lock.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Clears the box first, since it may still hold the default address or the one typed before. With
// an empty address no character is typed and just Enter is pressed, which emptyAddressBox() relies
// on.
void typeAddress(BoardWindow &window, const QString &address)
{
    addressBoxOf(&window)->clear();
    QTest::keyClicks(addressBoxOf(&window), address);
    QTest::keyClick(addressBoxOf(&window), Qt::Key_Return);
}

// A widget's own geometry is relative to its parent, and the boxes and toolbar may sit inside
// other widgets. Mapping the corner to the window gives positions that compare with one table; the
// window has to be an ancestor of the widget.
QRect geometryIn(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Tells whether an icon has at least one pixel that is not fully transparent. A null icon gives an
// image of height 0, the loops do not run and the answer is false. A plain opaque square counts as
// drawn, so this does not check which picture it is.
bool drawsSomething(const QIcon &icon, int pixels)
{
    const QImage image = icon.pixmap(pixels, pixels).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
        }
    }
    return false;
}

} // namespace

// QTest::addColumn needs the type known to the meta-type system. The macro has to stand outside
// any namespace, after the enum is declared and before the first data function that uses it.
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(LeaveBy)

class TestBoardWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs the slots in the order of declaration and calls a slot ending in _data first, to
    // fill the rows for the slot of the same name. Each test builds its own fixture, so none
    // depends on what an earlier one left behind.
    void layout_data();
    void layout();
    void windowLook();
    void toolbarEntries_data();
    void toolbarEntries();
    void tabOrder();
    void bandBorderCanBeDragged();

    void firstUse();
    void firstUseCancelledRunsAgainNextTime();
    void missingBoard_data();
    void missingBoard();
    void boardShown_data();
    void boardShown();

    void posting_data();
    void posting();
    void emptyWriteBox_data();
    void emptyWriteBox();
    void failedPost_data();
    void failedPost();
    void postWaitingForTheLock_data();
    void postWaitingForTheLock();
    void closingDuringPost_data();
    void closingDuringPost();

    void addressKeyword_data();
    void addressKeyword();
    void addressBrowses_data();
    void addressBrowses();
    void emptyAddressBox();
    void backAndForward();
    void backAndForwardWithoutHistory();

    void resizeRule_data();
    void resizeRule();
    void minimisedWindowChangesNothing();

    void settingsButtonShowsSettingsWindow();
    void hotlineButton();
    void closingTheBoardEndsTheProgram();
};

void TestBoardWindow::layout_data()
{
    // Holds the object name that findChild looks for, so renaming a control in the window breaks
    // its row here.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("twipsRect"); // relative to the window's inner area

    // Fifteen twips make one pixel here: 930 twips are the 62 pixels and 345 twips the 23 pixels
    // that resizeRule_data() reckons with. The window of 8625 by 6015 twips is 575 by 401 pixels.
    QTest::newRow("band bar") << "bandBar" << QRect(0, 0, 8625, 930);
    QTest::newRow("toolbar") << "toolbar" << QRect(165, 30, 8370, 570);
    QTest::newRow("write box") << "writeBox" << QRect(885, 630, 6960, 270);
    // At the starting size this box lies mostly beyond the right edge: it begins at pixel 573 of
    // 575 and is 10 pixels wide. Dragging the border between the two boxes makes it wider.
    QTest::newRow("address box") << "addressBox" << QRect(8595, 630, 150, 270);
    // After the resize rule on first show: full width, the room below the bars.
    QTest::newRow("web view") << "webView" << QRect(0, 960, 8625, 6015 - 930 - 345);
    // Starts at pixel 378 and fills the last 23 of 401. The web view begins at pixel 64 but gives
    // up just 62 + 23 pixels of height, so its 316 pixels end at 380, two pixels past the status
    // bar's top.
    QTest::newRow("status bar") << "statusBar" << QRect(0, 5670, 8625, 345);
}

void TestBoardWindow::layout()
{
    QFETCH(QString, control);
    QFETCH(QRect, twipsRect);
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    // The web view gets its place from the resize rule on first show, so positions are measured
    // once the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->size(), platform::twips::size(8625, 6015));
    const auto *widget = window->findChild<QWidget *>(control);
    QVERIFY(widget);
    QCOMPARE(
        geometryIn(widget, window),
        platform::twips::rect(twipsRect.x(), twipsRect.y(), twipsRect.width(), twipsRect.height()));
}

void TestBoardWindow::windowLook()
{
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    QCOMPARE(window->windowTitle(), QStringLiteral("ゼパチャット"));
    QVERIFY(window->autoFillBackground());
    QCOMPARE(window->palette().color(QPalette::Window), QColor(192, 192, 192));
    QVERIFY(drawsSomething(window->windowIcon(), 16));
    QVERIFY(drawsSomething(window->windowIcon(), 32));
    QCOMPARE(bandBarOf(window)->band(1)->caption(), QString());
    QCOMPARE(bandBarOf(window)->band(2)->caption(), QStringLiteral("書き込み"));
    // The caption is in half-width katakana. The same word in full-width letters is a different
    // string and would fail the comparison.
    QCOMPARE(bandBarOf(window)->band(3)->caption(), QStringLiteral("ｱﾄﾞﾚｽ"));
    QCOMPARE(writeBoxOf(window)->text(), QString());
    // One empty panel, 1440 twips wide, that nothing writes to.
    QCOMPARE(statusBarOf(window)->findChildren<QLabel *>().size(), 1);
    QCOMPARE(statusPanelOf(window)->width(), platform::twips::toPixels(1440));
    QCOMPARE(statusPanelOf(window)->text(), QString());
}

void TestBoardWindow::toolbarEntries_data()
{
    // The place in the toolbar counted from 1, separators included. That is why settings is number
    // 7 and hotline number 9, with separators at 6, 8 and 10.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("toolTip"); // empty for a separator
    QTest::addColumn<bool>("enabledAtStart");
    QTest::addColumn<QString>("image"); // the picture of the button's role

    QTest::newRow("1 back") << 1 << "戻る" << false << ":/board/back.svg";
    QTest::newRow("2 forward") << 2 << "進む" << false << ":/board/forward.svg";
    QTest::newRow("3 stop") << 3 << "中止" << false << ":/board/stop.svg";
    QTest::newRow("4 refresh") << 4 << "更新" << true << ":/board/refresh.svg";
    QTest::newRow("5 send") << 5 << "送信" << true << ":/board/send.svg";
    QTest::newRow("6 separator") << 6 << "" << false << "";
    QTest::newRow("7 settings") << 7 << "設定" << true << ":/board/settings.svg";
    QTest::newRow("8 separator") << 8 << "" << false << "";
    QTest::newRow("9 hotline") << 9 << "ホットライン" << true << ":/board/hotline.svg";
    QTest::newRow("10 separator") << 10 << "" << false << "";
}

void TestBoardWindow::toolbarEntries()
{
    QFETCH(int, number);
    QFETCH(QString, toolTip);
    QFETCH(bool, enabledAtStart);
    QFETCH(QString, image);
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    const board::ToolBar &bar = *toolBarOf(window);
    QCOMPARE(bar.count(), 10);
    QToolButton *button = bar.button(number);
    // A separator has its place in the count but no button, so its row ends here and the columns
    // for the state and the picture go unused.
    if (toolTip.isEmpty()) {
        QVERIFY(!button);
        return;
    }
    QVERIFY(button);
    QCOMPARE(button->toolTip(), toolTip);
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(button->isEnabled(), enabledAtStart);
    QCOMPARE(button->size(), QSize(39, 38));
    QCOMPARE(button->iconSize(), QSize(32, 32));
    QVERIFY(drawsSomething(button->icon(), 32));
    QImage expected(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. They are cleared first, so that the parts the picture
    // leaves open are transparent, as in the icon.
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    QSvgRenderer(image).render(&painter);
    // Painting has to be finished before the image is read for the comparison.
    painter.end();
    // Image comparison is by pixel, so both sides are brought to the same format first. This ties
    // each button to its own picture, where drawsSomething() would accept any.
    QCOMPARE(button->icon().pixmap(32, 32).toImage().convertToFormat(expected.format()), expected);
}

// Walks the focus from the write box through the enabled buttons to the web view, then tests the
// address box in both directions. Together the steps fix the ring: write box, refresh, send,
// settings, hotline, web view, address box and back to the write box.
void TestBoardWindow::tabOrder()
{
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    QSignalSpy started(window, &BoardWindow::startUpEnded);
    // Waits until start-up is over, so that loading the board does not move the focus or change a
    // button in the middle of the walk.
    QVERIFY(started.wait());
    window->activateWindow();
    // QApplication::focusWidget() gives null as long as no window of the program is active.
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The web view hands the focus to a widget inside itself. A focus on such a child counts as
    // focus on the web view, or the last Tab step could never match.
    const auto focused = [window]() -> QWidget * {
        QWidget *widget = QApplication::focusWidget();
        return widget && webViewOf(window)->isAncestorOf(widget) ? webViewOf(window) : widget;
    };
    // Looks again at each change of focus instead of pausing for a fixed time, as the web view can
    // take the focus later than the key press.
    const auto focusComesTo = [&](QWidget *expected) {
        return testing::waitUntil(qApp, &QApplication::focusChanged,
                                  [&] { return focused() == expected; });
    };
    const board::ToolBar &bar = *toolBarOf(window);
    // Back, forward and stop are off at start-up, so Tab passes them by.
    const QList<std::pair<QWidget *, const char *>> forward{
        {bar.button(BoardWindow::RefreshButton), "Tab from the write box did not reach refresh"},
        {bar.button(BoardWindow::SendButton), "Tab from refresh did not reach send"},
        {bar.button(BoardWindow::SettingsButton), "Tab from send did not reach settings"},
        {bar.button(BoardWindow::HotlineButton), "Tab from settings did not reach hotline"},
        {webViewOf(window), "Tab from hotline did not reach the web view"}};
    writeBoxOf(window)->setFocus();
    QVERIFY2(focusComesTo(writeBoxOf(window)), "the write box did not take the focus");
    // The key goes to whichever widget has the focus now, so each step starts where the one before
    // ended. The steps share one line of code, so each brings its own message to tell which of
    // them failed.
    for (const auto &[next, failure] : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(focusComesTo(next), failure);
    }
    // The step between web view and address box is tested backwards, starting from the address
    // box, so the test does not have to send a Tab into the page.
    addressBoxOf(window)->setFocus();
    QVERIFY2(focusComesTo(addressBoxOf(window)), "the address box did not take the focus");
    QTest::keyClick(addressBoxOf(window), Qt::Key_Backtab);
    QVERIFY2(focusComesTo(webViewOf(window)),
             "Backtab from the address box did not reach the web view");
    addressBoxOf(window)->setFocus();
    QTest::keyClick(addressBoxOf(window), Qt::Key_Tab);
    QVERIFY2(focusComesTo(writeBoxOf(window)),
             "Tab from the address box did not reach the write box");
}

void TestBoardWindow::bandBorderCanBeDragged()
{
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Handle 0 of a QSplitter stands before the first widget and is never shown. Handle 1 is the
    // border between the two boxes.
    QSplitterHandle *border = bandBarOf(window)->secondRow()->handle(1);
    QVERIFY(border);
    const int addressWidth = addressBoxOf(window)->width();
    const int writeWidth = writeBoxOf(window)->width();
    // Drag the border 200 pixels to the left, as the user would.
    const QPoint from = border->rect().center();
    const QPoint to = from - QPoint(200, 0);
    // Sends the event straight to the handle, so the real mouse pointer plays no part. The last
    // argument is the set of buttons held after the event: left for press and move, none for the
    // release.
    auto send = [border](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, border->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(border, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    QCOMPARE(writeBoxOf(window)->width(), writeWidth - 200);
    // The write box has to lose exactly 200 pixels, while the address box may gain up to 10 fewer
    // than that.
    QVERIFY(addressBoxOf(window)->width() >= addressWidth + 190);
}

// Writes the board file but stores no log folder, unlike prepareBoard(). The lacking setting is
// what makes the window ask for a folder.
void TestBoardWindow::firstUse()
{
    Fixture f;
    QVERIFY(testing::writeFile(f.boardPath(), boardOf(OnePost)));
    // Queued before show(), because the window asks for the folder while it is being shown. The
    // checks right after show() already find the prompt recorded.
    f.dialogs.folderAnswers.enqueue(QDir::toNativeSeparators(f.logFolder.path()));
    BoardWindow *window = f.show();
    QCOMPARE(f.dialogs.folderPrompts,
             QStringList{QStringLiteral("ログファイルが存在する場所を選んでください。")});
    QCOMPARE(f.dialogs.owners, QList<QWidget *>{window});
    // No log folder yet: the picker opens in the home folder, and the picked folder is
    // stored as the system spells it.
    QCOMPARE(f.dialogs.folderStarts, QStringList{QString()});
    QVERIFY(f.dialogs.messages.isEmpty());
    // Compares the whole file, so a further or differently ordered setting would fail as well. The
    // settings path is turned to forward slashes so that it can be opened here.
    QCOMPARE(readAll(f.settings.filePath().replace('\\', '/')),
             settingsFile({{settings::UserName, settings::SettingsStore::computerName()},
                           {settings::LogFolder, f.logFolder.path()},
                           {settings::Colour, QStringLiteral("Blue")}}));
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("伊藤 >おはようございます"));
    QCOMPARE(addressBoxOf(window)->text(), board::text::DefaultWebAddress);
    QVERIFY(inBoardMode(*window));
}

// A cancelled folder choice leaves the setting out altogether, so the next window takes itself for
// a first use again and writes the name and colour defaults anew.
void TestBoardWindow::firstUseCancelledRunsAgainNextTime()
{
    Fixture f;
    // An answer without a value stands for the user cancelling the folder choice.
    f.dialogs.folderAnswers.enqueue(std::nullopt);
    BoardWindow *window = f.show();
    const QByteArray withoutFolder =
        settingsFile({{settings::UserName, settings::SettingsStore::computerName()},
                      {settings::Colour, QStringLiteral("Blue")}});
    QCOMPARE(readAll(f.settings.filePath().replace('\\', '/')), withoutFolder);
    // The view is asked for "\BBS.htm" alone.
    QCOMPARE(webViewOf(window)->url(), QUrl::fromLocalFile(QStringLiteral("/BBS.htm")));
    QCOMPARE(addressBoxOf(window)->text(), board::text::DefaultWebAddress);
    QVERIFY(f.dialogs.messages.isEmpty());

    // Values set in between are written over by the next first-use setup.
    f.settings.write(settings::UserName, QStringLiteral("山田"));
    f.settings.write(settings::Colour, QStringLiteral("Red"));
    // The first window has to be unloaded, so that the next show() brings a new one that goes
    // through start-up again.
    f.services.unload(WindowRole::Board);
    f.dialogs.folderAnswers.enqueue(std::nullopt);
    QVERIFY(f.show());
    // One prompt for each of the two windows. The file then has the same bytes as after the first,
    // with neither of the values written in between.
    QCOMPARE(f.dialogs.folderPrompts.size(), 2);
    QCOMPARE(readAll(f.settings.filePath().replace('\\', '/')), withoutFolder);
}

Q_DECLARE_METATYPE(board::BoardMissing)

void TestBoardWindow::missingBoard_data()
{
    // A word that missingBoard() turns into a state of the disk. "no file" needs no step of its
    // own, as the fixture's log folder starts without a board.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<board::BoardMissing>("reason");
    QTest::newRow("no board file in the folder") << "no file" << board::BoardMissing::NoBoardFile;
    QTest::newRow("a folder named BBS.htm") << "folder" << board::BoardMissing::NotReadable;
    QTest::newRow("the log folder is gone") << "no folder" << board::BoardMissing::NoSuchFolder;
}

void TestBoardWindow::missingBoard()
{
    QFETCH(QString, situation);
    QFETCH(board::BoardMissing, reason);
    Fixture f;
    QString folder = f.logFolder.path();
    if (situation == QLatin1String("folder"))
        QVERIFY(QDir(folder).mkdir(QStringLiteral("BBS.htm")));
    // This folder is never created, so the stored setting points to a place that does not exist.
    if (situation == QLatin1String("no folder"))
        folder += QStringLiteral("/gone");
    // A folder is stored in each row, even where it is useless. That keeps the first-use prompt
    // away, which is checked further down.
    f.settings.write(settings::LogFolder, folder);

    BoardWindow *window = f.show();
    // The window does not wait for the look at the share: it is there first, the message
    // comes when the look ends.
    QVERIFY(window->isVisible());
    QVERIFY(f.dialogs.messages.isEmpty());
    QSignalSpy started(window, &BoardWindow::startUpEnded);
    QVERIFY(started.wait());
    QCOMPARE(f.dialogs.messages.size(), 1);
    QCOMPARE(f.dialogs.messages[0].text,
             QStringLiteral("指定された場所にログファイルが存在しません"));
    QCOMPARE(f.dialogs.messages[0].title, QStringLiteral("ファイルが見つかりません"));
    QCOMPARE(f.dialogs.messages[0].icon, platform::MessageIcon::Information);
    QCOMPARE(f.dialogs.owners, QList<QWidget *>{window});
    QVERIFY(f.dialogs.folderPrompts.isEmpty());
    QVERIFY(window->isVisible());
    // In the board's place the view tells why, and follows the board until it is there.
    QCOMPARE(webViewOf(window)->url(),
             QUrl::fromLocalFile(folder + QStringLiteral("/BBS.htm")));
    QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
    // The page may have finished loading before the spy was set. Its state is looked at first, and
    // the wait of up to 20 seconds comes just when it does not tell a reason yet.
    QVERIFY(webViewOf(window)->pageState().missing != board::BoardMissing::None
            || loaded.wait(20000));
    QCOMPARE(webViewOf(window)->pageState().missing, reason);
    QCOMPARE(addressBoxOf(window)->text(), QString());
    QVERIFY(inBoardMode(*window));
}

void TestBoardWindow::boardShown_data()
{
    // Either a pattern for the real path or the word "lower", which stands for that path in small
    // letters.
    QTest::addColumn<QString>("storedFolder"); // %1: the log folder as created
    QTest::newRow("as created") << "%1";
    QTest::newRow("in lower case, as earlier versions stored a picked folder") << "lower";
    QTest::newRow("ending in a separator") << "%1/";
}

void TestBoardWindow::boardShown()
{
    QFETCH(QString, storedFolder);
    Fixture f;
    f.prepareBoard();
    // On a file system that tells capitals from small letters, the path in small letters need not
    // exist as spelled. The board has to be found all the same, and without a message or a folder
    // prompt.
    f.settings.write(settings::LogFolder, storedFolder == QLatin1String("lower")
                                              ? f.logFolder.path().toLower()
                                              : storedFolder.arg(f.logFolder.path()));
    BoardWindow *window = f.show();
    QVERIFY(f.dialogs.messages.isEmpty());
    QVERIFY(f.dialogs.folderPrompts.isEmpty());
    // Shift_JIS text with no charset declaration reads as Japanese.
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("伊藤 >おはようございます"));
    QCOMPARE(addressBoxOf(window)->text(), board::text::DefaultWebAddress);
    QVERIFY(inBoardMode(*window));
}

// Also fills the rows of emptyWriteBox() and postWaitingForTheLock(), so a column added here has
// to be fetched or ignored there too.
void TestBoardWindow::posting_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::newRow("Enter in the write box") << Trigger::Enter;
    QTest::newRow("send button") << Trigger::SendButton;
}

// Follows one post from the box to the file and to the page: the file gets the post on top, the
// box is emptied, and the page takes the post in without loading again.
void TestBoardWindow::posting()
{
    QFETCH(Trigger, trigger);
    Fixture f;
    f.prepareBoard();
    f.settings.write(settings::UserName, QStringLiteral("佐藤"));
    f.settings.write(settings::Colour, QStringLiteral("Blue"));
    BoardWindow *window = f.show();
    // Set right after show(), so that a signal coming while the test waits for the page text is
    // counted. The check further down looks at that count first, because wait() would miss an
    // earlier signal.
    QSignalSpy known(window->findChild<board::BoardFollower *>(), &board::BoardFollower::pageKnown);
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    // Until the window knows which bytes its page shows, a post reloads the page.
    QVERIFY(known.count() > 0 || known.wait());
    QSignalSpy enterReachedBox(writeBoxOf(window), &QLineEdit::returnPressed);
    // Set after the first page is shown, so the count starts at 0 and holds just loads caused by
    // the post.
    QSignalSpy loads(webViewOf(window), &platform::WebView::loadRequested);

    QSignalSpy inserted(webViewOf(window), &board::BoardView::newPostsInserted);
    writeBoxOf(window)->setText(QStringLiteral("お昼にしましょう"));
    QVERIFY(postEnds(*window, trigger));
    // The new post goes into the shown page, no reload.
    QVERIFY(inserted.count() > 0 || inserted.wait());
    QCOMPARE(loads.count(), 0);

    QCOMPARE(readAll(f.boardPath()), boardOf(postBy(QStringLiteral("佐藤"), QStringLiteral("Blue"),
                                                    QStringLiteral("お昼にしましょう"))
                                             + OnePost));
    QCOMPARE(writeBoxOf(window)->text(), QString());
    QVERIFY(f.dialogs.messages.isEmpty());
    // The window takes Enter before the line edit sees it, so the box never reports it. The
    // address box behaves the other way, as addressKeyword() checks.
    QCOMPARE(enterReachedBox.count(), 0);
    const QString posted = QStringLiteral("佐藤 >お昼にしましょう");
    const testing::PageWait shown = testing::waitForPageText(*webViewOf(window), posted);
    QVERIFY2(shown.found, shown.failure(posted).constData());
    // The new post has to stand above the old one. The first text is known to be on the page from
    // the wait before, and if the old post were gone its index of -1 would fail the comparison.
    QVERIFY(shown.seen.indexOf(QStringLiteral("お昼"))
            < shown.seen.indexOf(QStringLiteral("おはよう")));
}

void TestBoardWindow::emptyWriteBox_data()
{
    posting_data();
}

// With nothing written, Enter and the send button must leave the file, the page and the dialogs
// untouched. The box is empty from the start, so no text has to be cleared first.
void TestBoardWindow::emptyWriteBox()
{
    QFETCH(Trigger, trigger);
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    QSignalSpy loads(webViewOf(window), &platform::WebView::loadRequested);
    QSignalSpy enterReachedBox(writeBoxOf(window), &QLineEdit::returnPressed);

    fire(*window, trigger);

    QCOMPARE(readAll(f.boardPath()), boardOf(OnePost));
    QVERIFY(f.dialogs.messages.isEmpty());
    QCOMPARE(enterReachedBox.count(), 0); // Enter is swallowed all the same
    QCOMPARE(loads.count(), 0);
}

void TestBoardWindow::failedPost_data()
{
    QTest::addColumn<Trigger>("trigger");
    // Names the fault that failedPost() brings about after the page is shown. A removed board and
    // one without an end marker share a message, while a held lock has its own, as trying again
    // later can help there.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    const QString failed = board::text::PostFailedText;
    QTest::newRow("Enter, board file removed") << Trigger::Enter << "removed" << failed;
    QTest::newRow("send, board file removed") << Trigger::SendButton << "removed" << failed;
    QTest::newRow("Enter, no end marker") << Trigger::Enter << "no end marker" << failed;
    QTest::newRow("send, no end marker") << Trigger::SendButton << "no end marker" << failed;
    const QString busy = board::text::PostBusyText;
    QTest::newRow("Enter, board locked by another poster") << Trigger::Enter << "busy" << busy;
    QTest::newRow("send, board locked by another poster") << Trigger::SendButton << "busy" << busy;
}

void TestBoardWindow::failedPost()
{
    QFETCH(Trigger, trigger);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    // What readAll() is expected to give for a file that is not there. The row with the removed
    // board thus also checks that a failed post does not create the file again.
    QByteArray boardAfter = "(missing)";
    // Another workstation in the middle of its post holds the board's lock.
    const QString otherPoster = f.logFolder.filePath(QLatin1String(board::LockName));
    if (fault == QLatin1String("removed")) {
        QVERIFY(QFile::remove(f.boardPath()));
    } else if (fault == QLatin1String("busy")) {
        // The lock is a folder beside the board file, so creating it plays the other poster. It is
        // never removed here, and the post gives up after the fixture's 100 milliseconds.
        QVERIFY(QDir().mkdir(otherPoster));
        boardAfter = boardOf(OnePost);
    } else {
        // The window follows the board: it shows the changed board before the post, so
        // that its own reload is not taken for one after the post.
        QSignalSpy reloaded(webViewOf(window), &platform::WebView::loadFinished);
        // The opening lines and the post, but neither of the closing lines: a post finds no end
        // marker in this board.
        boardAfter = crlfLines(QStringList{"<HTML>", "<BODY>"} + OnePost);
        QVERIFY(testing::writeFile(f.boardPath(), boardAfter));
        QVERIFY(reloaded.wait(20000));
    }
    // Begins after the reload for the changed board has finished, so that the count of 0 at the
    // end speaks of the failed post alone.
    QSignalSpy loads(webViewOf(window), &platform::WebView::loadRequested);

    writeBoxOf(window)->setText(QStringLiteral("消えては困る文"));
    QVERIFY(postEnds(*window, trigger));

    QCOMPARE(readAll(f.boardPath()), boardAfter);
    // The text has to survive a failed post, so that the user can send it again without typing it
    // anew.
    QCOMPARE(writeBoxOf(window)->text(), QStringLiteral("消えては困る文"));
    QCOMPARE(f.dialogs.messages.size(), 1);
    QCOMPARE(f.dialogs.messages[0].text, message);
    QCOMPARE(f.dialogs.messages[0].title, QStringLiteral("書き込みエラー"));
    QCOMPARE(f.dialogs.messages[0].icon, platform::MessageIcon::Exclamation);
    QCOMPARE(loads.count(), 0);
}

void TestBoardWindow::postWaitingForTheLock_data()
{
    posting_data();
}

// Another workstation holds the board's lock: the post waits for it off the window's
// thread, and the window goes on answering meanwhile.
void TestBoardWindow::postWaitingForTheLock()
{
    QFETCH(Trigger, trigger);
    Fixture f;
    // Far longer than the test: the test itself lets the lock go.
    f.postTimes.lockTimeout = std::chrono::seconds(60);
    f.prepareBoard();
    f.settings.write(settings::UserName, QStringLiteral("佐藤"));
    f.settings.write(settings::Colour, QStringLiteral("Blue"));
    BoardWindow *window = f.show();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    const QString otherPoster = f.logFolder.filePath(QLatin1String(board::LockName));
    QVERIFY(QDir().mkdir(otherPoster));
    QToolButton *send = toolBarOf(window)->button(BoardWindow::SendButton);
    QSignalSpy ended(window, &BoardWindow::postEnded);

    writeBoxOf(window)->setText(QStringLiteral("お昼にしましょう"));
    fire(*window, trigger);
    // The job exists as soon as the trigger returns. Its address is kept to show later that a
    // second trigger did not start another job.
    board::PostJob *job = window->postUnderWay();
    QVERIFY(job);

    // Events are handled and the window repaints while the post waits.
    QTimer tick;
    // A timer of 0 milliseconds fires at the next turn of the event loop. It would not fire if the
    // post held up the window's thread.
    tick.setSingleShot(true);
    QSignalSpy ticked(&tick, &QTimer::timeout);
    tick.start(0);
    QVERIFY(ticked.wait());
    bool painted = false;
    writeBoxOf(window)->update();
    // std::exchange gives the old value and sets the new one, so the first look at the condition
    // is false and later ones are true. A look taken before any paint event therefore does not
    // pass for a repaint.
    QVERIFY(testing::waitUntilEvent(writeBoxOf(window), QEvent::Paint,
                                    [&painted] { return std::exchange(painted, true); }));
    QCOMPARE(ended.count(), 0);
    // The text stays, and cannot change under the post; the send button is off meanwhile.
    QCOMPARE(writeBoxOf(window)->text(), QStringLiteral("お昼にしましょう"));
    // Read-only instead of disabled: the text stays as it is, and Enter can still be sent to the
    // box, which the test does next.
    QVERIFY(writeBoxOf(window)->isReadOnly());
    QVERIFY(!send->isEnabled());
    // Impatience posts nothing twice.
    QTest::keyClick(writeBoxOf(window), Qt::Key_Return);
    send->click();
    // The same job as before, so neither the key nor the click started a second one. The file
    // check further down confirms it, with the post there once.
    QCOMPARE(window->postUnderWay(), job);

    // Removing the folder is how the other poster lets go. From here the waiting post can take the
    // lock and finish.
    QVERIFY(QDir().rmdir(otherPoster));
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).value<board::PostResult>(), board::PostResult::Posted);
    QVERIFY(!window->postUnderWay());
    QCOMPARE(readAll(f.boardPath()), boardOf(postBy(QStringLiteral("佐藤"), QStringLiteral("Blue"),
                                                    QStringLiteral("お昼にしましょう"))
                                             + OnePost));
    QCOMPARE(writeBoxOf(window)->text(), QString());
    QVERIFY(!writeBoxOf(window)->isReadOnly());
    QVERIFY(send->isEnabled());
    QVERIFY(f.dialogs.messages.isEmpty());
}

void TestBoardWindow::closingDuringPost_data()
{
    // How the user leaves and whether the other poster lets go are combined into four rows. The
    // second column decides between the two halves of checks at the end of the test.
    QTest::addColumn<LeaveBy>("leaveBy");
    QTest::addColumn<bool>("lockLetGo");
    QTest::newRow("closed, the other poster lets go: the post lands, the window goes")
        << LeaveBy::CloseBox << true;
    QTest::newRow("closed, the other poster keeps the lock: the window comes back with the text")
        << LeaveBy::CloseBox << false;
    QTest::newRow("to the hotline, the post lands: then the switch")
        << LeaveBy::HotlineButton << true;
    QTest::newRow("to the hotline, the post fails: the board stays with the text")
        << LeaveBy::HotlineButton << false;
}

// The user leaves the window while its post waits for the lock. The post ends on its own,
// within its bounded time, and leaves no lock folder and no temporary file; the window
// goes only once the post has landed, so a failed post keeps the text.
void TestBoardWindow::closingDuringPost()
{
    QFETCH(LeaveBy, leaveBy);
    QFETCH(bool, lockLetGo);
    Fixture f(true);
    // With the lock let go, 60 seconds make sure that the post does not give up first. With the
    // lock kept, 300 milliseconds bound a wait that can end in failure alone.
    f.postTimes.lockTimeout =
        lockLetGo ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(300);
    f.prepareBoard();
    f.settings.write(settings::UserName, QStringLiteral("佐藤"));
    f.settings.write(settings::Colour, QStringLiteral("Blue"));
    QSignalSpy end(&f.services, &platform::WindowServices::allWindowsUnloaded);
    BoardWindow *window = f.show();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    const QString otherPoster = f.logFolder.filePath(QLatin1String(board::LockName));
    QVERIFY(QDir().mkdir(otherPoster));
    const QString message = QStringLiteral("お昼にしましょう");
    writeBoxOf(window)->setText(message);
    fire(*window, Trigger::Enter);
    // A QPointer, because the job is deleted after its end, and the test waits below for just
    // that.
    QPointer<board::PostJob> job = window->postUnderWay();
    QVERIFY(job);
    // Can be set after the trigger, because the lock is still held and no events have been handled
    // since, so the post cannot have been reported yet.
    QSignalSpy postEnded(window, &BoardWindow::postEnded);

    // Becomes null when the window is deleted. It tells the two outcomes apart and has to be used
    // in place of the plain pointer once the post has ended.
    QPointer<BoardWindow> board(window);
    if (leaveBy == LeaveBy::CloseBox) {
        window->close();
        // Out of sight at once, yet still loaded while the post is on its way.
        QVERIFY(!window->isVisible());
    } else {
        // The switch is put off, not refused: the hotline stays unloaded until the post has
        // landed, and the board remains the loaded window until then.
        toolBarOf(window)->button(BoardWindow::HotlineButton)->click();
        QVERIFY(!f.services.isLoaded(WindowRole::Hotline));
    }
    QCOMPARE(f.services.window(WindowRole::Board), window);
    if (lockLetGo)
        QVERIFY(QDir().rmdir(otherPoster));
    QVERIFY(postEnded.wait(20000));
    QVERIFY(testing::waitForDestroyed(job));

    const auto result = postEnded.at(0).at(0).value<board::PostResult>();
    if (lockLetGo) {
        QCOMPARE(result, board::PostResult::Posted);
        QVERIFY(testing::waitForDestroyed(board));
        // After a close no window is left, so the end of the program has to be signalled, perhaps
        // already before this line. After a switch the hotline is the window that remains.
        if (leaveBy == LeaveBy::CloseBox)
            QVERIFY(end.count() > 0 || end.wait());
        else
            QVERIFY(f.services.window(WindowRole::Hotline)->isVisible());
        // The post is told once it is on the board; its lock goes right after, and the
        // program's end waits for that.
        board::PostJob::waitForAll();
        QCOMPARE(folderEntries(f.logFolder.path()), QStringList{QStringLiteral("BBS.htm")});
        QCOMPARE(
            readAll(f.boardPath()),
            boardOf(postBy(QStringLiteral("佐藤"), QStringLiteral("Blue"), message) + OnePost));
        QVERIFY(f.dialogs.messages.isEmpty());
        return;
    }
    // The lock was never let go, so the post gave up. The window closed or left by the user has to
    // be back in sight with its text, and neither the hotline nor the end of the program may have
    // come.
    QCOMPARE(result, board::PostResult::BoardBusy);
    QVERIFY(board);
    QVERIFY(board->isVisible());
    QCOMPARE(writeBoxOf(board)->text(), message);
    QVERIFY(!f.services.isLoaded(WindowRole::Hotline));
    QCOMPARE(end.count(), 0);
    QCOMPARE(f.dialogs.messages.size(), 1);
    QCOMPARE(f.dialogs.messages[0].text, board::text::PostBusyText);
    // Only the other poster's lock is left, as it was.
    QCOMPARE(folderEntries(f.logFolder.path()),
             (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock")}));
    QCOMPARE(readAll(f.boardPath()), boardOf(OnePost));
}

void TestBoardWindow::addressKeyword_data()
{
    QTest::addColumn<QString>("typed");
    // The keyword is taken in capitals, small letters or a mixture, but as the whole text:
    // addressBrowses_data() shows that a blank before or after it makes it an address.
    QTest::newRow("capitals") << "ZEPA";
    QTest::newRow("small letters") << "zepa";
    QTest::newRow("mixed") << "zEpA";
}

// Leaves the board for a served page, changes the file and returns by the keyword. The changed
// post proves that the board was read again and not brought back from the page history.
void TestBoardWindow::addressKeyword()
{
    QFETCH(QString, typed);
    Fixture f;
    PageServer server;
    f.prepareBoard();
    BoardWindow *window = f.show();
    // The address replaces a shown board, not a load still on its way.
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    typeAddress(*window, server.address(QStringLiteral("/elsewhere")));
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("served page /elsewhere"));
    QVERIFY(inBrowsingMode(*window));
    // The board changes on disk meanwhile; the keyword reads it anew.
    f.prepareBoard(boardOf(postBy("加藤", "Green", "戻りました") + OnePost));
    QSignalSpy enterReachedBox(addressBoxOf(window), &QLineEdit::returnPressed);

    typeAddress(*window, typed);

    QVERIFY(inBoardMode(*window));
    // The typed keyword stays in the box as it was written and is not replaced by the default
    // address.
    QCOMPARE(addressBoxOf(window)->text(), typed);
    QCOMPARE(enterReachedBox.count(), 1); // Enter is not swallowed here
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("加藤 >戻りました"));
    QCOMPARE(webViewOf(window)->url(), QUrl::fromLocalFile(f.boardPath()));
}

void TestBoardWindow::addressBrowses_data()
{
    QTest::addColumn<QString>("typed"); // %1: the server's port
    // Empty where no page can be expected from the address. The test then checks just that the
    // view has left the board's address.
    QTest::addColumn<QString>("shown");
    QTest::newRow("full address") << "http://127.0.0.1:%1/page"
                                  << "served page /page";
    QTest::newRow("address without a scheme") << "127.0.0.1:%1/bare"
                                              << "served page /bare";
    QTest::newRow("keyword with a blank before") << " ZEPA"
                                                 << "";
    QTest::newRow("keyword with a blank after") << "ZEPA "
                                                << "";
}

void TestBoardWindow::addressBrowses()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Fixture f;
    PageServer server;
    f.prepareBoard();
    BoardWindow *window = f.show();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    // Just the rows with a place for the port get it filled in. Calling arg() on a text without a
    // marker would bring a warning from Qt.
    const QString address = typed.contains(QLatin1String("%1")) ? typed.arg(server.port()) : typed;
    QSignalSpy enterReachedBox(addressBoxOf(window), &QLineEdit::returnPressed);

    typeAddress(*window, address);

    // Asked right after Enter, before the page has arrived: the mode changes with the request, not
    // with the end of the load.
    QVERIFY(inBrowsingMode(*window));
    QCOMPARE(addressBoxOf(window)->text(), address);
    QCOMPARE(enterReachedBox.count(), 1);
    QVERIFY(f.dialogs.messages.isEmpty());
    if (!shown.isEmpty())
        VERIFY_PAGE_SHOWS(webViewOf(window), shown);
    else
        QVERIFY(webViewOf(window)->url() != QUrl::fromLocalFile(f.boardPath()));
}

// Enter in an empty box reaches the box but asks for no load, so the board stays and the window
// does not change to browsing mode.
void TestBoardWindow::emptyAddressBox()
{
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    const QUrl shownBefore = webViewOf(window)->url();
    QSignalSpy loads(webViewOf(window), &platform::WebView::loadRequested);
    QSignalSpy enterReachedBox(addressBoxOf(window), &QLineEdit::returnPressed);

    typeAddress(*window, QString());

    QVERIFY(inBoardMode(*window));
    QCOMPARE(enterReachedBox.count(), 1);
    QCOMPARE(loads.count(), 0);
    QCOMPARE(webViewOf(window)->url(), shownBefore);
}

// The history grows to three pages: the board, /first and /second. Back goes to /first and forward
// to /second. Each page names its own path, so a wait cannot be met by the page before it.
void TestBoardWindow::backAndForward()
{
    Fixture f;
    PageServer server;
    f.prepareBoard();
    BoardWindow *window = f.show();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("おはようございます"));
    typeAddress(*window, server.address(QStringLiteral("/first")));
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("served page /first"));
    typeAddress(*window, server.address(QStringLiteral("/second")));
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("served page /second"));

    toolBarOf(window)->button(BoardWindow::BackButton)->click();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("served page /first"));
    toolBarOf(window)->button(BoardWindow::ForwardButton)->click();
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("served page /second"));
    // Stepping through the history leaves the mode alone.
    QVERIFY(inBrowsingMode(*window));
}

void TestBoardWindow::backAndForwardWithoutHistory()
{
    Fixture f;
    PageServer server;
    f.settings.write(settings::LogFolder, f.logFolder.path()); // no board: the view stays empty
    BoardWindow *window = f.show();
    QSignalSpy started(window, &BoardWindow::startUpEnded);
    // The message about the lacking board comes at the end of start-up. Waiting for it here makes
    // the count of one message a fixed starting point for the check after the clicks.
    QVERIFY(started.wait());
    QCOMPARE(f.dialogs.messages.size(), 1);
    // The typed address is the only page: nothing before it, nothing after it.
    typeAddress(*window, server.address(QStringLiteral("/only")));
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("served page /only"));
    QVERIFY(inBrowsingMode(*window));
    const QUrl only = webViewOf(window)->url();
    QSignalSpy loads(webViewOf(window), &platform::WebView::loadRequested);

    toolBarOf(window)->button(BoardWindow::BackButton)->click();
    toolBarOf(window)->button(BoardWindow::ForwardButton)->click();

    // With nowhere to go, both buttons leave the view alone: no load is asked for, no further
    // message appears, and page and mode stay.
    QCOMPARE(loads.count(), 0);
    QCOMPARE(f.dialogs.messages.size(), 1);
    QCOMPARE(webViewOf(window)->url(), only);
    VERIFY_PAGE_SHOWS(webViewOf(window), QStringLiteral("served page /only"));
    QVERIFY(inBrowsingMode(*window));
}

void TestBoardWindow::resizeRule_data()
{
    QTest::addColumn<QSize>("first");  // pixels
    QTest::addColumn<QSize>("second"); // pixels
    QTest::addColumn<int>("webViewHeight");

    // The bars take 62 + 23 pixels (930 + 345 twips).
    QTest::newRow("larger") << QSize(700, 500) << QSize(800, 600) << 600 - 85;
    QTest::newRow("smaller") << QSize(700, 500) << QSize(400, 300) << 300 - 85;
    // The limit of 340 twips lies between 22 and 23 pixels. A room of 23 pixels is 345 twips and
    // is used; 22 pixels are 330 twips, so the next row keeps the 415 pixels from the first size.
    QTest::newRow("room just above 340 twips") << QSize(700, 500) << QSize(500, 85 + 23) << 23;
    QTest::newRow("room of 330 twips keeps the last height")
        << QSize(700, 500) << QSize(500, 85 + 22) << 500 - 85;
    // A height of 40 leaves 40 - 85 = -45 pixels. The web view keeps its 315 pixels from the first
    // size and takes the new width alone.
    QTest::newRow("no room at all keeps the last height")
        << QSize(700, 400) << QSize(300, 40) << 400 - 85;
}

void TestBoardWindow::resizeRule()
{
    QFETCH(QSize, first);
    QFETCH(QSize, second);
    QFETCH(int, webViewHeight);
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // A minimum size of the window could refuse the small sizes in the table, such as 300 by 40.
    window->setMinimumSize(1, 1);
    window->resize(first);
    const QSize firstWebView(first.width(), first.height() - 85);
    // The first size has to have reached the web view before the second is asked for, because rows
    // with too little room expect exactly this height to be kept.
    QVERIFY2(testing::waitUntilEvent(webViewOf(window), QEvent::Resize,
                                     [&] { return webViewOf(window)->size() == firstWebView; }),
             "the web view did not take the first size");
    window->resize(second);
    // Waits on the window and not on the web view, whose height may rightly stay the same.
    QVERIFY2(
        testing::waitUntilEvent(window, QEvent::Resize, [&] { return window->size() == second; }),
        "the window did not take the second size");
    QCOMPARE(webViewOf(window)->width(), second.width());
    QCOMPARE(bandBarOf(window)->width(), second.width());
    QCOMPARE(webViewOf(window)->height(), webViewHeight);
    QCOMPARE(webViewOf(window)->y(), 64); // the top never moves
    // The status bar sticks to the bottom edge whatever the web view does: at a height of 40 it
    // begins at 17.
    QCOMPARE(statusBarOf(window)->geometry(), QRect(0, second.height() - 23, second.width(), 23));
}

void TestBoardWindow::minimisedWindowChangesNothing()
{
    Fixture f;
    f.prepareBoard();
    BoardWindow *window = f.show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QSize webView = webViewOf(window)->size();
    const int bandBar = bandBarOf(window)->width();
    window->showMinimized();
    QVERIFY(window->isMinimized());
    // The resize is a real one and reaches the window, which the wait below makes sure of. Without
    // it, unchanged sizes would prove nothing about the minimised state.
    window->resize(800, 600);
    QVERIFY2(testing::waitUntilEvent(window, QEvent::Resize,
                                     [&] { return window->size() == QSize(800, 600); }),
             "the minimised window did not take the new size");
    QCOMPARE(webViewOf(window)->size(), webView);
    QCOMPARE(bandBarOf(window)->width(), bandBar);
}

void TestBoardWindow::settingsButtonShowsSettingsWindow()
{
    Fixture f(true);
    f.prepareBoard();
    BoardWindow *window = f.show();
    toolBarOf(window)->button(BoardWindow::SettingsButton)->click();
    platform::Window *settingsWindow = f.services.window(WindowRole::Settings);
    QVERIFY(settingsWindow);
    QVERIFY(settingsWindow->isVisible());
    // Without a parent it is a window in its own right and does not go when the board window is
    // deleted.
    QVERIFY(!settingsWindow->parentWidget());
    // A second click has to bring up the same window again, not make another one.
    toolBarOf(window)->button(BoardWindow::SettingsButton)->click();
    QCOMPARE(f.services.window(WindowRole::Settings), settingsWindow);
    QVERIFY(f.services.isLoaded(WindowRole::Board));
}

void TestBoardWindow::hotlineButton()
{
    {
        // Without a hotline window the button does nothing and the board stays.
        Fixture f;
        f.prepareBoard();
        BoardWindow *window = f.show();
        toolBarOf(window)->button(BoardWindow::HotlineButton)->click();
        QCOMPARE(f.services.window(WindowRole::Board), window);
        QVERIFY(window->isVisible());
    }
    Fixture f(true);
    f.prepareBoard();
    QSignalSpy end(&f.services, &platform::WindowServices::allWindowsUnloaded);
    BoardWindow *window = f.show();
    QSignalSpy boardGone(window, &QObject::destroyed);
    toolBarOf(window)->button(BoardWindow::HotlineButton)->click();
    // The services drop the board at once, while the window object is deleted later from the event
    // loop; hence the separate wait for destroyed.
    QVERIFY(!f.services.isLoaded(WindowRole::Board));
    QVERIFY(f.services.window(WindowRole::Hotline)->isVisible());
    QVERIFY(boardGone.wait(5000));
    // The hotline is loaded by then, so leaving the board for it does not count as the end of the
    // program.
    QCOMPARE(end.count(), 0);

    // Back from the hotline: the board window comes afresh, in board mode.
    f.services.unload(WindowRole::Hotline);
    BoardWindow *again = f.show();
    QVERIFY(inBoardMode(*again));
    QCOMPARE(writeBoxOf(again)->text(), QString());
    // The view is new as well: nothing of an earlier window's history can be reached from it.
    QVERIFY(!webViewOf(again)->canGoBack());
    VERIFY_PAGE_SHOWS(webViewOf(again), QStringLiteral("おはようございます"));
    QCOMPARE(addressBoxOf(again)->text(), board::text::DefaultWebAddress);
    // Between unloading the hotline and showing the board no window was loaded. That gap must not
    // be reported as the end of the program.
    QCOMPARE(end.count(), 0);
}

void TestBoardWindow::closingTheBoardEndsTheProgram()
{
    Fixture f;
    f.prepareBoard();
    QSignalSpy end(&f.services, &platform::WindowServices::allWindowsUnloaded);
    BoardWindow *window = f.show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // close() gives true when the window accepts being closed. It is unloaded by the time the call
    // returns, whereas the end of the program is signalled from the event loop, so that needs a
    // wait.
    QVERIFY(window->close());
    QVERIFY(!f.services.isLoaded(WindowRole::Board));
    QVERIFY(end.wait(5000));
}

int main(int argc, char *argv[])
{
    // Comes before the QApplication, because Qt WebEngine accepts its process-wide set-up, such as
    // custom schemes, just until the application object exists. QTEST_MAIN creates that object
    // itself, so this test has its own main.
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    // Tests close, hide and replace windows all the time. By default the last window to close
    // would make the application quit, which would also end the event loops that the waits in the
    // tests run on.
    QApplication::setQuitOnLastWindowClosed(false);
    TestBoardWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_board_window.moc"
