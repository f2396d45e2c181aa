// SPDX-License-Identifier: GPL-3.0-or-later
// Switching between the board window and the hotline window, with the real board window:
// the board comes back loaded afresh, and the program ends only when the last window goes.
#include "../board/board_window_parts.h"
#include "board_window.h"
#include "cp932.h"
#include "event_fence.h"
#include "free_port.h"
#include "hotline_window.h"
#include "page_text.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "signal_wait.h"
#include "test_files.h"
#include "tool_bar.h"
#include "web_engine_startup.h"
#include "web_view.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using platform::WindowRole;

using testing::addressBoxOf;
using testing::toolBarOf;
using testing::webViewOf;
using testing::writeBoxOf;

namespace {

// Takes the real board and hotline windows through one round trip in a temporary program folder.
// Program writes the folder and settings and registers one factory per window role; WindowServices
// creates the windows, and the test looks them up by role after each switch. The first board
// window is given a draft, a history and another page, so that a second one without them is shown
// to be fresh. One spy on allWindowsUnloaded spans the test and must stay at zero until the last
// close.
const QString DefaultWebAddress = QStringLiteral("https://www.yahoo.co.jp/");

using testing::freePort;
using testing::writeFile;

// One copy of the program with a log folder that holds a board file, and a second page.
struct Program
{
    Program()
    {
        const QString logFolder = folder.filePath("log");
        QDir().mkpath(logFolder);
        boardFile = logFolder + "/BBS.htm";
        // The page declares no charset and holds CP932 bytes, so the Japanese half of the marker
        // reads correctly at the end only if the view decodes them as CP932.
        writeFile(boardFile, "<html><body><p>board-marker "
                                 + platform::cp932::encode(QStringLiteral("掲示板"))
                                 + "</p></body></html>\r\n");
        writeFile(folder.filePath("other.htm"), "<html><body><p>other-page</p></body></html>\r\n");
        store.write(settings::LogFolder, logFolder);
        store.write(settings::UserName, QStringLiteral("太郎"));
        store.write(settings::Role, QStringLiteral("2"));
        const quint16 port = freePort();
        services.registerWindow(WindowRole::Board, [this](platform::WindowServices &s) {
            return new board::BoardWindow(s, store);
        });
        // The port is captured by value because the factory runs after this constructor has
        // returned; this is captured too, so a Program must stay where it was built.
        services.registerWindow(WindowRole::Hotline, [this, port](platform::WindowServices &s) {
            return new hotline::HotlineWindow(s, store, port);
        });
    }

    board::BoardWindow *board() const
    {
        return qobject_cast<board::BoardWindow *>(services.window(WindowRole::Board));
    }
    hotline::HotlineWindow *hotlineWindow() const
    {
        return qobject_cast<hotline::HotlineWindow *>(services.window(WindowRole::Hotline));
    }

    // Member order matters: store is built from folder's path, and services, declared last, is
    // destroyed first, while the store and dialogs it works with still live.
    QTemporaryDir folder; // the program folder, with the log folder in it
    QString boardFile;
    settings::SettingsStore store{folder.path()};
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};
};

} // namespace

class TestSwitching : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void boardToHotlineAndBack();
};

void TestSwitching::boardToHotlineAndBack()
{
    Program program;
    // A missing file has an empty canonical path, so without this check the path comparison near
    // the end could match two empty strings.
    QVERIFY(QFileInfo::exists(program.boardFile));
    QSignalSpy ended(&program.services, &platform::WindowServices::allWindowsUnloaded);

    // The board window as the user leaves it: browsing another page, a message half typed.
    QVERIFY(program.services.show(WindowRole::Board));
    QSignalSpy firstLoad(webViewOf(program.board()), &platform::WebView::loadFinished);
    QVERIFY(firstLoad.wait(20000));
    // Typed before browsing, since the write box is disabled once the other page shows.
    writeBoxOf(program.board())->setText(QStringLiteral("書きかけ"));
    QSignalSpy browsed(webViewOf(program.board()), &platform::WebView::loadFinished);
    addressBoxOf(program.board())->setText(program.folder.filePath("other.htm"));
    QTest::keyClick(addressBoxOf(program.board()), Qt::Key_Return);
    QVERIFY(browsed.wait(20000));
    QVERIFY(webViewOf(program.board())->canGoBack());
    QVERIFY(!writeBoxOf(program.board())->isEnabled());

    // The hotline button: the board goes, the hotline comes, the program goes on.
    QPointer<board::BoardWindow> leftBoard = program.board();
    // click() runs directly connected handlers before it returns, and the role must have changed
    // hands by then; only the old window's deletion may wait for the event loop.
    toolBarOf(leftBoard)->button(board::BoardWindow::HotlineButton)->click();
    QVERIFY(!program.services.isLoaded(WindowRole::Board));
    QVERIFY(program.hotlineWindow());
    QVERIFY(program.hotlineWindow()->isVisible());
    QVERIFY2(testing::waitForDestroyed(leftBoard), "the board window left was not removed");
    // Gives a queued signal the chance to arrive; a count of zero taken earlier would prove
    // little.
    QVERIFY(testing::passQueuedCalls());
    QCOMPARE(ended.count(), 0);

    // Closing the hotline window brings the board window back, loaded afresh.
    QPointer<hotline::HotlineWindow> hotline = program.hotlineWindow();
    hotline->close();
    QVERIFY(!program.services.isLoaded(WindowRole::Hotline));
    board::BoardWindow *again = program.board();
    QVERIFY(again);
    QVERIFY(again->isVisible());
    QSignalSpy reloaded(webViewOf(again), &platform::WebView::loadFinished);
    QVERIFY(reloaded.wait(20000));
    QVERIFY2(testing::waitForDestroyed(hotline), "the closed hotline window was not removed");
    QVERIFY(testing::passQueuedCalls());
    QCOMPARE(ended.count(), 0);

    QCOMPARE(writeBoxOf(again)->text(), QString());
    QVERIFY(writeBoxOf(again)->isEnabled());
    QVERIFY(toolBarOf(again)->button(board::BoardWindow::SendButton)->isEnabled());
    for (const int button : {board::BoardWindow::BackButton, board::BoardWindow::ForwardButton,
                             board::BoardWindow::StopButton})
        QVERIFY(!toolBarOf(again)->button(button)->isEnabled());
    QVERIFY(!webViewOf(again)->canGoBack());
    QCOMPARE(addressBoxOf(again)->text(), DefaultWebAddress);
    // Canonical paths on both sides, so a symbolic link in the temporary folder's path makes no
    // difference.
    QCOMPARE(QFileInfo(webViewOf(again)->url().toLocalFile()).canonicalFilePath(),
             QFileInfo(program.boardFile).canonicalFilePath());
    VERIFY_PAGE_SHOWS(webViewOf(again), QStringLiteral("board-marker 掲示板"));
    QVERIFY(program.dialogs.messages.isEmpty());

    // The last window closed: now the program ends.
    again->close();
    QVERIFY2(testing::waitUntil(&program.services, &platform::WindowServices::allWindowsUnloaded,
                                [&] { return ended.count() == 1; }),
             "the program did not end when the last window closed");
}

int main(int argc, char *argv[])
{
    // Comes before QApplication because Qt WebEngine takes settings such as custom URL schemes and
    // shared OpenGL contexts only before the application object exists.
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    // Otherwise Qt could quit in the moment between one window closing and the next one showing,
    // and end the event loops the waits run in.
    QApplication::setQuitOnLastWindowClosed(false);
    TestSwitching test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_switching.moc"
