// SPDX-License-Identifier: GPL-3.0-or-later
// The board window's desktop notifications for other workstations' posts, through a
// notification service of the test's own on a private session bus: who posted and what,
// several posts in one notification, a click that brings the window up, the notification
// withdrawn once the window is active, and none while it is the active window.

#include "board_follower.h"
#include "board_test_support.h"
#include "board_view.h"
#include "board_window.h"
#include "board_window_fixture.h"
#include "board_window_parts.h"
#include "fake_notification_service.h"
#include "settings_store.h"
#include "web_engine_startup.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Qt::StringLiterals;
using board::BoardWindow;
using testing::webViewOf;

namespace {

const QString PostManyPath = QStringLiteral(POST_MANY_PATH);

} // namespace

class TestBoardNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void othersPostsWhileInactive();
    void noneWhileActive();

private:
    // A board window over a log folder that another workstation ("田中") posts to.
    struct Board : testing::BoardWindowFixture
    {
        QTemporaryDir otherProgramFolder;
        Board() : BoardWindowFixture({}, std::chrono::milliseconds(5))
        {
            QVERIFY(prepareBoard(testing::boardOfPosts(3)));
            settings.write(settings::UserName, u"佐藤"_s);
            settings.write(settings::Colour, u"Blue"_s);
            settings::SettingsStore other(otherProgramFolder.path());
            other.write(settings::LogFolder, logFolder.path());
            other.write(settings::UserName, u"田中"_s);
            other.write(settings::Colour, u"Green"_s);
        }
        bool postFromOtherWorkstation(const QString &message)
        {
            QProcess poster;
            poster.start(PostManyPath, {u"post"_s, otherProgramFolder.path(), message});
            return poster.waitForFinished(20000) && poster.exitCode() == 0;
        }
        BoardWindow *showKnown()
        {
            BoardWindow *window = show();
            QSignalSpy known(window->findChild<board::BoardFollower *>(),
                             &board::BoardFollower::pageKnown);
            return known.wait(20000) ? window : nullptr;
        }
    };

    std::optional<QDBusConnection> m_serviceBus;
};

void TestBoardNotifications::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no private session bus (dbus-daemon is missing)");
    m_serviceBus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                 u"service"_s);
    QVERIFY(m_serviceBus->isConnected());
}

void TestBoardNotifications::othersPostsWhileInactive()
{
    testing::FakeNotificationService service(*m_serviceBus);
    QVERIFY(service.serve());
    QSignalSpy notified(&service, &testing::FakeNotificationService::notified);
    QSignalSpy closeAsked(&service, &testing::FakeNotificationService::closeAsked);
    Board f;
    BoardWindow *window = f.showKnown();
    QVERIFY(window);
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!window->isActiveWindow());

    // The board escapes the message; the notification names the poster and says it plainly.
    QVERIFY(f.postFromOtherWorkstation(u"会議は<3時>から & 4時まで"_s));
    QVERIFY(notified.wait(20000));
    QCOMPARE(service.notices.size(), 1);
    QCOMPARE(service.notices.at(0).summary, u"田中"_s);
    QCOMPARE(service.notices.at(0).body, u"会議は&lt;3時&gt;から &amp; 4時まで"_s);

    QVERIFY(f.postFromOtherWorkstation(u"資料はこちら"_s));
    QVERIFY(notified.wait(20000));
    QCOMPARE(service.notices.size(), 2);
    const uint id = service.notices.at(0).id;
    QCOMPARE(service.notices.at(1).replacesId, id);
    QCOMPARE(service.notices.at(1).summary, u"2件の新しい書き込み"_s);
    QCOMPARE(service.notices.at(1).body, u"田中: 資料はこちら"_s);

    // A click brings the window up, and what it told is then seen.
    window->showMinimized();
    QVERIFY(window->isMinimized());
    service.click(id);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(!window->isMinimized());
    QVERIFY(closeAsked.count() > 0 || closeAsked.wait(20000));
    QCOMPARE(service.closed, QList<uint>{id});
}

void TestBoardNotifications::noneWhileActive()
{
    testing::FakeNotificationService service(*m_serviceBus);
    QVERIFY(service.serve());
    Board f;
    BoardWindow *window = f.showKnown();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QSignalSpy inserted(webViewOf(window), &board::BoardView::newPostsInserted);
    QVERIFY(f.postFromOtherWorkstation(u"見えています"_s));
    QVERIFY(inserted.wait(20000));
    QCOMPARE(service.notices.size(), 0);
}

// The session bus is a private one, started before the application so that everything in
// this process, Qt's own parts included, uses it.
int main(int argc, char *argv[])
{
    // Never the desktop's own bus: without a private one the cases are skipped.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    long daemonPid = 0;
    if (FILE *daemon =
            popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r")) {
        char address[512] = {};
        char pid[32] = {};
        if (std::fgets(address, sizeof address, daemon) && std::fgets(pid, sizeof pid, daemon)) {
            std::string text(address);
            text.erase(text.find_last_not_of("\r\n") + 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
            daemonPid = std::strtol(pid, nullptr, 10);
        }
        pclose(daemon);
    }
    int status = 0;
    {
        platform::prepareWebEngine();
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        TestBoardNotifications test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (daemonPid > 0)
        kill(pid_t(daemonPid), SIGTERM);
    return status;
}

#include "tst_board_notifications.moc"
