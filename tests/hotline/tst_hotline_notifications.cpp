// SPDX-License-Identifier: GPL-3.0-or-later
// The peer's lines while the hotline window is not the active one give one desktop
// notification for the conversation, naming the peer and showing its latest lines,
// replaced line by line; none while the window is active; a click brings the window up.
// Against a notification service of the test's own on a private session bus.
#include "fake_notification_service.h"
#include "free_port.h"
#include "hotline_window.h"
#include "hotline_window_parts.h"
#include "private_session_bus.h"
#include "raw_tcp_peer.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "stand_in_window.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using hotline::HotlineWindow;
using platform::WindowRole;
using testing::FakeNotificationService;

class TestHotlineNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void linesWhileAway();

private:
    std::unique_ptr<testing::PrivateSessionBus> m_bus;
};

void TestHotlineNotifications::initTestCase()
{
    m_bus = std::make_unique<testing::PrivateSessionBus>();
    if (!m_bus->isReady())
        QSKIP("dbus-daemon is not installed (package dbus-daemon)");
}

void TestHotlineNotifications::linesWhileAway()
{
    FakeNotificationService service(m_bus->connect(QStringLiteral("service")));
    QVERIFY(service.serve());
    QSignalSpy notified(&service, &FakeNotificationService::notified);

    QTemporaryDir folder;
    settings::SettingsStore store(folder.path());
    store.write(settings::Role, QStringLiteral("2"));
    const quint16 port = testing::freePort();
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services(dialogs);
    services.registerWindow(WindowRole::Hotline, [&](platform::WindowServices &s) {
        return new HotlineWindow(s, store, port);
    });
    services.registerWindow(WindowRole::Board, [](platform::WindowServices &s) {
        return new testing::StandInWindow(s, WindowRole::Board);
    });
    auto *window = qobject_cast<HotlineWindow *>(services.show(WindowRole::Hotline));
    QVERIFY(window);
    testing::commandBoxOf(window)->setEditText(QStringLiteral("待機状態"));
    testing::confirmButtonOf(window)->click();
    testing::RawClient peer;
    QVERIFY(peer.connectTo(QHostAddress::LocalHost, port));
    QVERIFY(peer.peer().waitForReceived("0F1"));

    // While the window is active a line is seen: no notification.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const auto lineArrives = [&](const QByteArray &bytes) {
        const QString before = testing::transcriptOf(window)->toPlainText();
        peer.peer().send(bytes);
        return testing::waitUntil(window->findChild<hotline::Connection *>(),
                                  &hotline::Connection::incomingLine, [&] {
                                      return testing::transcriptOf(window)->toPlainText() != before;
                                  });
    };
    QVERIFY(lineArrives("tanaka> seen"));

    // Another window takes the focus: the next lines are told, in one notification.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QVERIFY(lineArrives("tanaka> first <b>"));
    QVERIFY(notified.wait());
    QVERIFY(lineArrives("tanaka> second"));
    QVERIFY(notified.wait());
    QCOMPARE(service.notices.size(), 2);
    QCOMPARE(service.notices.at(0).replacesId, 0u);
    QCOMPARE(service.notices.at(0).summary, QStringLiteral("tanaka"));
    QCOMPARE(service.notices.at(0).body, QStringLiteral("first &lt;b&gt;"));
    QCOMPARE(service.notices.at(1).replacesId, service.notices.at(0).id);
    QCOMPARE(service.notices.at(1).body, QStringLiteral("first &lt;b&gt;\nsecond"));

    // Its click brings the hotline window up, and the notification is withdrawn.
    QSignalSpy closeAsked(&service, &FakeNotificationService::closeAsked);
    service.click(service.notices.last().id, QStringLiteral("token-1"));
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(closeAsked.wait());
    QCOMPARE(service.closed, QList<uint>{service.notices.last().id});
}

QTEST_MAIN(TestHotlineNotifications)
#include "tst_hotline_notifications.moc"
