// SPDX-License-Identifier: GPL-3.0-or-later
// The system's requests to end reach the event loop, and end the program as closing its
// windows does: a window whose unload shows another does not bring it up, and a dialog
// open in a window's handler is cancelled before its window goes.

#include "dialogs.h"
#include "scripted_dialogs.h"
#include "termination_signals.h"
#include "window_services.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

using platform::WindowRole;

Q_DECLARE_METATYPE(WindowRole)

namespace {

volatile sig_atomic_t s_formerHandlerRan = 0;
extern "C" void formerHandler(int)
{
    s_formerHandlerRan = 1;
}

// A window that logs its unload; the hotline stand-in shows the board window when it is
// unloaded, as the hotline window does.
class StandInWindow final : public platform::Window
{
public:
    StandInWindow(platform::WindowServices &services, WindowRole role, QStringList &log)
        : platform::Window(services, role), m_log(log)
    {
    }

    // Runs a real message box from inside a handler of this window, as a start-up or a
    // post's failure does, and logs whether the window was still there when it returned.
    void runMessageBox()
    {
        const QPointer<StandInWindow> self(this);
        platform::QtDialogs dialogs;
        m_log.append(QStringLiteral("dialog"));
        dialogs.messageBox(this, QStringLiteral("text"), QStringLiteral("title"),
                           platform::MessageIcon::Information);
        m_log.append(self ? QStringLiteral("dialog returned, window there")
                          : QStringLiteral("dialog returned, window gone"));
    }

protected:
    void unload() override
    {
        m_log.append(QStringLiteral("unload %1").arg(int(role())));
        if (role() == WindowRole::Hotline)
            services().show(WindowRole::Board);
    }

private:
    QStringList &m_log;
};

struct Fixture
{
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};
    platform::TerminationSignals termination;
    QStringList log;
    QList<WindowRole> created;

    Fixture()
    {
        for (const WindowRole role :
             {WindowRole::Board, WindowRole::Settings, WindowRole::Hotline}) {
            services.registerWindow(role, [this, role](platform::WindowServices &s) {
                created.append(role);
                return new StandInWindow(s, role, log);
            });
        }
        QObject::connect(&termination, &platform::TerminationSignals::received, &services,
                         &platform::WindowServices::endProgram);
    }
};

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void eachSignalReachesTheEventLoop_data();
    void eachSignalReachesTheEventLoop();
    void theFormerHandlingComesBack();
    void anIgnoredSignalStaysIgnored();
    void aSignalClosesEveryWindow_data();
    void aSignalClosesEveryWindow();
    void aDialogIsCancelledBeforeItsWindowGoes();
};

void TestTerminationSignals::initTestCase()
{
    // As a desktop starts the program; a shell's background job would ignore SIGINT.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signalNumber, SIG_DFL);
}

void TestTerminationSignals::eachSignalReachesTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestTerminationSignals::eachSignalReachesTheEventLoop()
{
    QFETCH(int, signalNumber);
    platform::TerminationSignals termination;
    QVERIFY(termination.isValid());
    QSignalSpy received(&termination, &platform::TerminationSignals::received);
    // Two in a row, as a user who presses Ctrl+C again while the program closes: both are
    // told, and the process lives on.
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(::raise(signalNumber), 0);
    QVERIFY(received.wait());
    if (received.size() < 2)
        QVERIFY(received.wait());
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0).at(0).toInt(), signalNumber);
    QCOMPARE(received.at(1).at(0).toInt(), signalNumber);
}

void TestTerminationSignals::theFormerHandlingComesBack()
{
    struct sigaction own = {};
    own.sa_handler = formerHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGHUP, &own, &before), 0);
    s_formerHandlerRan = 0;
    {
        platform::TerminationSignals termination;
        QVERIFY(termination.isValid());
        // One object at a time: a second one takes nothing over.
        platform::TerminationSignals second;
        QVERIFY(!second.isValid());
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(s_formerHandlerRan, 0);
    }
    QCOMPARE(::raise(SIGHUP), 0);
    const int ran = s_formerHandlerRan;
    ::sigaction(SIGHUP, &before, nullptr);
    QCOMPARE(ran, 1);
}

void TestTerminationSignals::anIgnoredSignalStaysIgnored()
{
    // As under nohup: the hang-up stays ignored, the others are taken over.
    std::signal(SIGHUP, SIG_IGN);
    {
        platform::TerminationSignals termination;
        QVERIFY(termination.isValid());
        QSignalSpy received(&termination, &platform::TerminationSignals::received);
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(::raise(SIGTERM), 0);
        QVERIFY(received.wait());
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toInt(), SIGTERM);
    }
    struct sigaction now = {};
    ::sigaction(SIGHUP, nullptr, &now);
    std::signal(SIGHUP, SIG_DFL);
    QVERIFY(now.sa_handler == SIG_IGN);
}

void TestTerminationSignals::aSignalClosesEveryWindow_data()
{
    QTest::addColumn<QList<WindowRole>>("shown");
    QTest::addColumn<QStringList>("unloads");
    QTest::newRow("board window") << QList<WindowRole>{WindowRole::Board}
                                  << QStringList{QStringLiteral("unload 0")};
    // Closing the hotline window brings the board window back in normal use; here the
    // program ends instead.
    QTest::newRow("hotline window") << QList<WindowRole>{WindowRole::Hotline}
                                    << QStringList{QStringLiteral("unload 2")};
    QTest::newRow("board and settings windows")
        << QList<WindowRole>{WindowRole::Board, WindowRole::Settings}
        << QStringList{QStringLiteral("unload 1"), QStringLiteral("unload 0")};
    QTest::newRow("hotline and settings windows")
        << QList<WindowRole>{WindowRole::Hotline, WindowRole::Settings}
        << QStringList{QStringLiteral("unload 1"), QStringLiteral("unload 2")};
}

void TestTerminationSignals::aSignalClosesEveryWindow()
{
    QFETCH(QList<WindowRole>, shown);
    QFETCH(QStringList, unloads);
    Fixture f;
    for (const WindowRole role : shown)
        QVERIFY(f.services.show(role));
    QSignalSpy ended(&f.services, &platform::WindowServices::allWindowsUnloaded);
    QCOMPARE(::raise(SIGTERM), 0);
    QVERIFY(ended.wait());
    QCOMPARE(f.log, unloads);
    QCOMPARE(f.created, shown);
    QVERIFY(!f.services.anyLoaded());
    // Nothing comes up afterwards either, and a second signal changes nothing.
    QVERIFY(!f.services.show(WindowRole::Board));
    QCOMPARE(::raise(SIGINT), 0);
    QVERIFY(ended.wait());
    QCOMPARE(f.log, unloads);
}

void TestTerminationSignals::aDialogIsCancelledBeforeItsWindowGoes()
{
    Fixture f;
    auto *board = static_cast<StandInWindow *>(f.services.show(WindowRole::Board));
    QVERIFY(board);
    QSignalSpy ended(&f.services, &platform::WindowServices::allWindowsUnloaded);
    // The signal comes while the dialog's own event loop runs.
    QTimer::singleShot(0, board, [board] {
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        board->runMessageBox();
    });
    QVERIFY(ended.wait());
    QCOMPARE(f.log, (QStringList{QStringLiteral("dialog"),
                                 QStringLiteral("dialog returned, window there"),
                                 QStringLiteral("unload 0")}));
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestTerminationSignals)
#include "tst_termination_signals.moc"
