// SPDX-License-Identifier: GPL-3.0-or-later
// Loading, showing and unloading windows by role, and the end of the program.

#include "event_fence.h"
#include "scripted_dialogs.h"
#include "signal_wait.h"
#include "window_services.h"

#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using platform::WindowRole;

namespace {

// A window that records its load and unload handlers and can run a step inside them.
class RecordingWindow final : public platform::Window
{
public:
    // The log is kept by reference, so the windows of one fixture write into one list and their
    // entries stand in the order in which things happened.
    RecordingWindow(platform::WindowServices &services, WindowRole role, QStringList &log)
        : platform::Window(services, role), m_log(log)
    {
    }

    // Runs inside load(), after "load" has been logged, so whatever the step itself causes is
    // logged behind it.
    std::function<void(RecordingWindow &)> onLoad;
    // Starts as true, so a test that expects false also proves that load() has run.
    bool visibleDuringLoad = true;

    using platform::Window::services;
    using platform::Window::setPlacement;

protected:
    void load() override
    {
        visibleDuringLoad = isVisible();
        m_log.append(QStringLiteral("load"));
        if (onLoad)
            onLoad(*this);
    }
    void unload() override { m_log.append(QStringLiteral("unload")); }

private:
    QStringList &m_log;
};

// Registers a factory for each of the three roles. A test that needs a step during loading sets
// onLoad before it shows the window, because the factory copies the function into the window as it
// creates it; a later change does not reach windows that already exist.
struct Fixture
{
    // Stands before services, which is built from it: members are initialised in the order of
    // their declaration.
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};
    QStringList log;
    // Counts factory calls, which tells a window that was reused from one that was created again.
    int created = 0;
    std::function<void(RecordingWindow &)> onLoad;

    Fixture()
    {
        for (const WindowRole role :
             {WindowRole::Board, WindowRole::Settings, WindowRole::Hotline}) {
            services.registerWindow(role, [this, role](platform::WindowServices &s) {
                ++created;
                auto *window = new RecordingWindow(s, role, log);
                window->onLoad = onLoad;
                // Only the settings window is placed over its opener; the other two keep the
                // default placement. aWindowOpensOverItsOpener() relies on this.
                if (role == WindowRole::Settings)
                    window->setPlacement(platform::Placement::OverOpener);
                return window;
            });
        }
    }
};

} // namespace

// Most tests work on a Fixture of their own, so no window or log entry passes from one test to the
// next. They drive the services by role and then look at three things: the log of handler calls,
// the number of windows created, and whether the old window object is gone.
class TestWindowServices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadRunsTheHandlerBeforeTheWindowIsShown();
    void showingAShownWindowChangesNothing();
    void anUnregisteredRoleIsNotLoaded();
    void unloadRunsTheHandlerAndTheNextShowLoadsAfresh();
    void closeBoxUnloads();
    void aHandlerThatUnloadsItsOwnWindowRunsToItsEnd();
    void aLoadHandlerMayUnloadItsWindow();
    void programEnds_data();
    void programEnds();
    void aWindowComesBackWhereItWasAtItsSize();
    void aWindowOpensOverItsOpener_data();
    void aWindowOpensOverItsOpener();
};

void TestWindowServices::loadRunsTheHandlerBeforeTheWindowIsShown()
{
    Fixture f;
    // The cast holds because the fixture's factories create nothing but RecordingWindow objects.
    auto *window = static_cast<RecordingWindow *>(f.services.show(WindowRole::Board));
    QVERIFY(window);
    QCOMPARE(f.log, QStringList{QStringLiteral("load")});
    // The window was still hidden while load() ran, and the next line finds it visible: loading
    // comes first, showing second.
    QVERIFY(!window->visibleDuringLoad);
    QVERIFY(window->isVisible());
    QVERIFY(!window->parentWidget()); // no owner
    QVERIFY(f.services.isLoaded(WindowRole::Board));
    QVERIFY(!f.services.isLoaded(WindowRole::Settings));
}

void TestWindowServices::showingAShownWindowChangesNothing()
{
    Fixture f;
    platform::Window *first = f.services.show(WindowRole::Settings);
    platform::Window *second = f.services.show(WindowRole::Settings);
    QCOMPARE(second, first);
    // load() on a loaded role also hands back the existing window, and neither the factory nor the
    // load handler runs again.
    QCOMPARE(f.services.load(WindowRole::Settings), first);
    QCOMPARE(f.created, 1);
    QCOMPARE(f.log, QStringList{QStringLiteral("load")});
}

void TestWindowServices::anUnregisteredRoleIsNotLoaded()
{
    testing::ScriptedDialogs dialogs;
    // Built without the fixture, so that no role is registered at all.
    platform::WindowServices services(dialogs);
    QVERIFY(!services.isRegistered(WindowRole::Hotline));
    QCOMPARE(services.show(WindowRole::Hotline), nullptr);
    QVERIFY(!services.anyLoaded());
}

void TestWindowServices::unloadRunsTheHandlerAndTheNextShowLoadsAfresh()
{
    Fixture f;
    // A QPointer turns null when its object is destroyed, which lets the test follow the window
    // past its unloading.
    QPointer<platform::Window> first = f.services.show(WindowRole::Board);
    f.services.unload(WindowRole::Board);
    QVERIFY(!f.services.isLoaded(WindowRole::Board));
    // Directly after unload() the window is hidden and no longer counts as loaded, yet the object
    // still exists. Its removal is waited for further down.
    QVERIFY(first && !first->isVisible());
    f.services.unload(WindowRole::Board);      // unloading a window that is not loaded: nothing
    QVERIFY2(testing::waitForDestroyed(first), // removed with all it holds
             "the unloaded window was not removed");

    platform::Window *again = f.services.show(WindowRole::Board);
    QVERIFY(again);
    // Two factory calls: the second show() made a new window and did not bring the old one back.
    QCOMPARE(f.created, 2);
    QCOMPARE(f.log, (QStringList{"load", "unload", "load"}));
}

void TestWindowServices::closeBoxUnloads()
{
    Fixture f;
    QPointer<platform::Window> window = f.services.show(WindowRole::Settings);
    // Closing the window itself must have the same effect as unload(): the handler runs, the role
    // is no longer loaded and the object is removed later.
    QVERIFY(window->close());
    QVERIFY(!f.services.isLoaded(WindowRole::Settings));
    QCOMPARE(f.log, (QStringList{"load", "unload"}));
    QVERIFY2(testing::waitForDestroyed(window), "the closed window was not removed");
}

void TestWindowServices::aHandlerThatUnloadsItsOwnWindowRunsToItsEnd()
{
    Fixture f;
    auto *board = static_cast<RecordingWindow *>(f.services.show(WindowRole::Board));
    QPointer<RecordingWindow> guard = board;
    // As the hotline button does: unload its own window, then carry on using it.
    board->services().unload(WindowRole::Board);
    // Code running in the window may go on using it after unloading it, because the object is not
    // destroyed within the call. If it were, the two uses below would touch freed memory.
    QVERIFY(guard);
    board->setWindowTitle(QStringLiteral("still here"));
    board->services().show(WindowRole::Hotline);
    QVERIFY(f.services.isLoaded(WindowRole::Hotline));
    QVERIFY2(testing::waitForDestroyed(guard), "the unloaded window was not removed");
}

void TestWindowServices::aLoadHandlerMayUnloadItsWindow()
{
    Fixture f;
    // The step runs inside show(), before the window appears. show() then has no window to return
    // and gives null, so callers have to expect null for a registered role too.
    f.onLoad = [](RecordingWindow &w) { w.services().unload(w.role()); };
    QCOMPARE(f.services.show(WindowRole::Board), nullptr);
    QVERIFY(!f.services.isLoaded(WindowRole::Board));
    QCOMPARE(f.log, (QStringList{"load", "unload"}));
}

void TestWindowServices::programEnds_data()
{
    QTest::addColumn<QList<WindowRole>>("open");
    QTest::addColumn<QList<WindowRole>>("unloadThenShowAtOnce"); // pairs: unload a, show b
    QTest::addColumn<QList<WindowRole>>("closeLater");
    QTest::addColumn<bool>("ends");

    QTest::newRow("the only window closed")
        << QList{WindowRole::Board} << QList<WindowRole>{} << QList{WindowRole::Board} << true;
    QTest::newRow("board closed while settings open")
        << QList{WindowRole::Board, WindowRole::Settings} << QList<WindowRole>{}
        << QList{WindowRole::Board} << false;
    QTest::newRow("board then settings closed")
        << QList{WindowRole::Board, WindowRole::Settings} << QList<WindowRole>{}
        << QList{WindowRole::Board, WindowRole::Settings} << true;
    // Between the two calls no window is loaded at all, but the event loop does not run there, so
    // this gap must not end the program.
    QTest::newRow("board unloaded, hotline shown in one handler")
        << QList{WindowRole::Board} << QList{WindowRole::Board, WindowRole::Hotline}
        << QList<WindowRole>{} << false;
    QTest::newRow("hotline closed after replacing the board")
        << QList{WindowRole::Board} << QList{WindowRole::Board, WindowRole::Hotline}
        << QList{WindowRole::Hotline} << true;
}

void TestWindowServices::programEnds()
{
    QFETCH(QList<WindowRole>, open);
    QFETCH(QList<WindowRole>, unloadThenShowAtOnce);
    QFETCH(QList<WindowRole>, closeLater);
    QFETCH(bool, ends);

    Fixture f;
    // Made before the first window is shown, so that an end signal sent too early is counted as
    // well.
    QSignalSpy end(&f.services, &platform::WindowServices::allWindowsUnloaded);
    for (const WindowRole role : open)
        f.services.show(role);
    // Steps through the list in pairs. {Board, Hotline} gives one round, with Board unloaded and
    // Hotline shown; an empty list gives none, since 0 + 1 < 0 is false.
    for (qsizetype i = 0; i + 1 < unloadThenShowAtOnce.size(); i += 2) {
        f.services.unload(unloadThenShowAtOnce[i]);
        f.services.show(unloadThenShowAtOnce[i + 1]);
    }
    for (const WindowRole role : closeLater) {
        f.services.window(role)->close();
        // Between two closings the queued end check gets its turn while the other window is still
        // open, and must find no reason to end. After the last closing the queue is left alone:
        // wait() below counts only a signal that arrives during the wait.
        if (role != closeLater.last())
            QVERIFY(testing::passQueuedCalls());
    }
    if (ends) {
        QVERIFY(end.wait(5000));
        // Exactly one signal, even when several windows were closed one after the other.
        QCOMPARE(end.count(), 1);
        QVERIFY(!f.services.anyLoaded());
    } else {
        // The end check is queued on the event loop; a later queued call runs after it.
        QVERIFY(testing::passQueuedCalls());
        QCOMPARE(end.count(), 0);
        QVERIFY(f.services.anyLoaded());
    }
}

void TestWindowServices::aWindowComesBackWhereItWasAtItsSize()
{
    Fixture f;
    QPointer<platform::Window> first = f.services.show(WindowRole::Board);
    // The geometry is set once the window is on the screen, so that its first placement does not
    // override it.
    QVERIFY(QTest::qWaitForWindowExposed(first));
    first->setGeometry(123, 77, 321, 234);
    // Read back instead of reusing the numbers above, because the window system may have adjusted
    // them.
    const QRect left = first->geometry();
    // As the hotline button does: the board goes, another window comes and goes.
    f.services.unload(WindowRole::Board);
    f.services.show(WindowRole::Hotline);
    f.services.unload(WindowRole::Hotline);
    // The first window is gone by now, so its place and size must have been kept outside it.
    QVERIFY(testing::waitForDestroyed(first));

    platform::Window *again = f.services.show(WindowRole::Board);
    QVERIFY(again && again != first);
    QVERIFY(QTest::qWaitForWindowExposed(again));
    QCOMPARE(again->geometry(), left);
}

void TestWindowServices::aWindowOpensOverItsOpener_data()
{
    QTest::addColumn<int>("opener");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QPoint>("openerPlace");
    QTest::newRow("from the active board window")
        << int(WindowRole::Board) << true << QPoint(40, 30);
    // Here the opener is not activated by the test, so it has to be found without relying on it
    // being the active window.
    QTest::newRow("from the hotline window, shown alone but not active")
        << int(WindowRole::Hotline) << false << QPoint(300, 200);
    // Centred over it, the window would reach past the screen's right and lower edges.
    QTest::newRow("from a window in the screen's corner")
        << int(WindowRole::Board) << true << QPoint(-1, -1);
}

void TestWindowServices::aWindowOpensOverItsOpener()
{
    QFETCH(int, opener);
    QFETCH(bool, active);
    QFETCH(QPoint, openerPlace);
    Fixture f;
    // Its size is known before it is first shown, as a window's layout sets it.
    f.onLoad = [](RecordingWindow &w) {
        if (w.role() == WindowRole::Settings)
            w.resize(200, 120);
    };
    platform::Window *from = f.services.show(WindowRole(opener));
    QVERIFY(QTest::qWaitForWindowExposed(from));
    const QRect screen = from->screen()->availableGeometry();
    const QSize openerSize(300, 200);
    // On a screen area of 1920x1080 at (0, 0), bottomRight() is (1919, 1079), which puts the
    // opener at (1619, 879). It covers x up to 1918 and y up to 1078 and so just stays inside.
    if (openerPlace == QPoint(-1, -1))
        openerPlace = screen.bottomRight() - QPoint(openerSize.width(), openerSize.height());
    from->setGeometry(QRect(openerPlace, openerSize));
    if (active) {
        from->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(from));
    }

    platform::Window *opened = f.services.show(WindowRole::Settings);
    QVERIFY(QTest::qWaitForWindowExposed(opened));
    const QRect frame = opened->frameGeometry();
    QVERIFY2(screen.contains(frame), "the window reaches past the screen");
    // Both centres are taken from the frames, title bar included. Without borders, an opener of
    // 300x200 at (40, 30) has its centre at (189, 129) and a 200x120 window has its own at (99,
    // 59), so the window is expected at (90, 70).
    const QRect wanted =
        QRect(QPoint(), frame.size())
            .translated(from->frameGeometry().center() - QRect(QPoint(), frame.size()).center());
    // The exact place is required only where it fits the screen. Otherwise the window has to be
    // moved, and it is enough that it still overlaps its opener.
    if (screen.contains(wanted))
        QCOMPARE(frame, wanted);
    else
        QVERIFY(frame.intersects(from->frameGeometry()));

    // Shown again while it is shown: it stays where the user put it.
    opened->move(5, 5);
    // The position is read back after the move, so the comparison holds even if the window system
    // did not grant exactly (5, 5).
    const QPoint moved = opened->pos();
    f.services.show(WindowRole::Settings);
    QCOMPARE(opened->pos(), moved);
}

QTEST_MAIN(TestWindowServices)
#include "tst_window_services.moc"
