// SPDX-License-Identifier: GPL-3.0-or-later
// Where the real windows appear: the board window comes back where it was, at its size,
// after the hotline; the hotline window is centred on the screen; the settings window opens
// over the window it was opened from.

#include "../board/board_window_parts.h"
#include "../hotline/hotline_window_parts.h"
#include "program_windows.h"
#include "board_window.h"
#include "hotline_window.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "settings_window.h"
#include "signal_wait.h"
#include "test_files.h"
#include "web_engine_startup.h"
#include "web_view.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using platform::WindowRole;

using testing::toolBarOf;
using testing::webViewOf;

namespace {

// Drives the program's real windows through their own buttons and compares where they appear. Each
// test makes its own Program, calls showBoard first and may then call switchToHotline, which needs
// a live board window. Switching destroys one window and makes another, so pointers from before a
// switch must not be followed afterwards; QPointer is used where a test waits for a window to go.
constexpr int LoadTimeoutMs = 20000;

struct Program : testing::ProgramWindows
{
    Program() : ProgramWindows(QStringLiteral("2")) { }

    // Gives the current board window, or nullptr when there is none. Ask again after each switch,
    // because the object is a new one.
    board::BoardWindow *board() const
    {
        return qobject_cast<board::BoardWindow *>(services.window(WindowRole::Board));
    }

    // Shows the board window and waits until it shows the board.
    board::BoardWindow *showBoard()
    {
        auto *shown = qobject_cast<board::BoardWindow *>(services.show(WindowRole::Board));
        if (!shown || !QTest::qWaitForWindowExposed(shown))
            return nullptr;
        QSignalSpy loaded(webViewOf(shown), &platform::WebView::loadFinished);
        return loaded.wait(LoadTimeoutMs) ? shown : nullptr;
    }

    // The hotline button: the board window goes, the hotline window comes.
    platform::Window *switchToHotline()
    {
        // A QPointer turns null once the window is destroyed, where a plain pointer would dangle
        // during the wait below.
        QPointer<board::BoardWindow> left = board();
        toolBarOf(left)->button(board::BoardWindow::HotlineButton)->click();
        // Looked up as soon as click returns, so the button has to make the hotline window before
        // its handler ends.
        platform::Window *hotline = services.window(WindowRole::Hotline);
        if (!hotline || !QTest::qWaitForWindowExposed(hotline) || !testing::waitForDestroyed(left))
            return nullptr;
        return hotline;
    }
};

// Half the size added to the corner: 210,140 with 700 x 520 gives 560,400. QRect::center() would
// give 559,399, since its right and bottom edges lie one pixel inside.
QPoint centreOf(const QRect &rect)
{
    return rect.topLeft() + QPoint(rect.width() / 2, rect.height() / 2);
}

} // namespace

class TestWindowPlaces : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void boardWindowComesBackWhereItWas();
    void settingsWindowOpensOverItsOpener_data();
    void settingsWindowOpensOverItsOpener();
};

void TestWindowPlaces::boardWindowComesBackWhereItWas()
{
    Program program;
    board::BoardWindow *board = program.showBoard();
    QVERIFY(board);
    // The user moved it and made it larger.
    const QRect place(210, 140, 700, 520);
    board->setGeometry(place);
    // Checked before the switch, so that a display which refuses the move fails here and not as a
    // place that was lost.
    QCOMPARE(board->geometry(), place);

    platform::Window *hotline = program.switchToHotline();
    QVERIFY(hotline);
    const QRect screen = hotline->screen()->availableGeometry();
    // Adds the horizontal and vertical distances; up to 2 pixels in all are allowed, enough for
    // halves rounded differently on each axis.
    QVERIFY2((centreOf(hotline->frameGeometry()) - centreOf(screen)).manhattanLength() <= 2,
             "the hotline window is not centred on the screen");

    QPointer<platform::Window> closed = hotline;
    hotline->close();
    QVERIFY(testing::waitForDestroyed(closed));
    board::BoardWindow *again = program.board();
    // The old board window is destroyed by now, so its pointer is only compared, never followed.
    QVERIFY(again && again != board);
    QVERIFY(QTest::qWaitForWindowExposed(again));
    QCOMPARE(again->geometry(), place);

    // And once more: the place is kept for every round trip of the run.
    const QRect moved(40, 60, 640, 480);
    // Differs from the first place in both position and size, so bringing back the earlier one
    // would fail.
    again->setGeometry(moved);
    QCOMPARE(again->geometry(), moved);
    hotline = program.switchToHotline();
    QVERIFY(hotline);
    closed = hotline;
    hotline->close();
    QVERIFY(testing::waitForDestroyed(closed));
    QVERIFY(program.board());
    QVERIFY(QTest::qWaitForWindowExposed(program.board()));
    QCOMPARE(program.board()->geometry(), moved);
}

void TestWindowPlaces::settingsWindowOpensOverItsOpener_data()
{
    QTest::addColumn<bool>("fromHotline");
    QTest::newRow("the board window's settings button") << false;
    QTest::newRow("the hotline window's command") << true;
}

void TestWindowPlaces::settingsWindowOpensOverItsOpener()
{
    QFETCH(bool, fromHotline);
    Program program;
    board::BoardWindow *board = program.showBoard();
    QVERIFY(board);
    board->setGeometry(QRect(500, 300, 640, 480));
    // setGeometry places the area inside the frame while pos() includes the frame, so the two
    // agree only when no frame adds a left or top margin.
    QCOMPARE(board->pos(), QPoint(500, 300));

    platform::Window *opener = board;
    if (fromHotline) {
        // The board window is gone after this, so the opener has to be the hotline window from
        // here on.
        opener = program.switchToHotline();
        QVERIFY(opener);
        QComboBox *commands = testing::commandBoxOf(opener);
        // Puts the command in the box as typed text; the confirm button then carries it out.
        commands->setEditText(QStringLiteral("設定画面"));
        testing::confirmButtonOf(opener)->click();
    } else {
        toolBarOf(board)->button(board::BoardWindow::SettingsButton)->click();
    }
    platform::Window *settingsWindow = program.services.window(WindowRole::Settings);
    QVERIFY(settingsWindow);
    QVERIFY(QTest::qWaitForWindowExposed(settingsWindow));
    // Compares centres because the two windows may differ in size. Being off by 1 pixel each way
    // passes, by 2 and 1 fails.
    QVERIFY2((centreOf(settingsWindow->frameGeometry()) - centreOf(opener->frameGeometry()))
                     .manhattanLength()
                 <= 2,
             qPrintable(QStringLiteral("the settings window is at %1,%2, its opener at %3,%4")
                            .arg(settingsWindow->x())
                            .arg(settingsWindow->y())
                            .arg(opener->x())
                            .arg(opener->y())));
}

int main(int argc, char *argv[])
{
    // Qt WebEngine needs its set-up done before the application object exists, so this call stays
    // first.
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    // During a switch the last open window may close; by Qt's default that would ask the
    // application to quit in the middle of a test.
    QApplication::setQuitOnLastWindowClosed(false);
    TestWindowPlaces test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_places.moc"
