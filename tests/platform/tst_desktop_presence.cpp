// SPDX-License-Identifier: GPL-3.0-or-later
// A request from outside the windows (a later start, the tray) brings the main window up:
// the board window, restored when minimised; the hotline window while it stands in for
// the board window; the board window loaded afresh when only the settings window is open.
#include "desktop_presence.h"

#include "scripted_dialogs.h"
#include "stand_in_window.h"
#include "window_services.h"

#include <QTest>

using platform::WindowRole;

class TestDesktopPresence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bringsUpTheMainWindow_data();
    void bringsUpTheMainWindow();
};

void TestDesktopPresence::bringsUpTheMainWindow_data()
{
    QTest::addColumn<QList<int>>("open");      // the roles loaded before the request
    QTest::addColumn<bool>("minimised");       // the first of them minimised
    QTest::addColumn<int>("expected");         // the role brought up
    QTest::addColumn<int>("boardLoads");       // board windows made in all
    const int board = int(WindowRole::Board);
    const int hotline = int(WindowRole::Hotline);
    const int settings = int(WindowRole::Settings);
    QTest::newRow("board shown") << QList<int>{board} << false << board << 1;
    QTest::newRow("board minimised") << QList<int>{board} << true << board << 1;
    QTest::newRow("board behind the settings window")
        << QList<int>{board, settings} << false << board << 1;
    QTest::newRow("hotline open, board unloaded") << QList<int>{hotline} << true << hotline << 0;
    QTest::newRow("only the settings window") << QList<int>{settings} << false << board << 1;
}

void TestDesktopPresence::bringsUpTheMainWindow()
{
    QFETCH(QList<int>, open);
    QFETCH(bool, minimised);
    QFETCH(int, expected);
    QFETCH(int, boardLoads);
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services(dialogs);
    int made = 0;
    for (const WindowRole role : {WindowRole::Board, WindowRole::Hotline, WindowRole::Settings}) {
        services.registerWindow(role, [role, &made](platform::WindowServices &s) {
            made += role == WindowRole::Board;
            return new testing::StandInWindow(s, role);
        });
    }
    for (const int role : open) {
        platform::Window *window = services.show(WindowRole(role));
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    if (minimised)
        services.window(WindowRole(open.first()))->showMinimized();

    platform::DesktopPresence presence(services);
    presence.bringUpMain();

    platform::Window *up = services.window(WindowRole(expected));
    QVERIFY(up);
    QVERIFY(up->isVisible());
    QVERIFY(!up->isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(up));
    QCOMPARE(made, boardLoads);
    if (expected == int(WindowRole::Hotline))
        QVERIFY(!services.isLoaded(WindowRole::Board));
}

QTEST_MAIN(TestDesktopPresence)
#include "tst_desktop_presence.moc"
