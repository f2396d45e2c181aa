// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications against a notification service of the test's own, on a private
// session bus: what one message shows (plain text, escaped only for a service that renders
// markup), several messages grouped into one notification while it is shown, a click, the
// notification withdrawn, and no service or no bus at all.

#include "desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// This string is the bus name and the interface name alike: serve() registers it, and
// sendServiceSignal() and messagesAreGrouped() pass it as the interface too. The interface in the
// Q_CLASSINFO of the fake has to stay equal to it, or calls and signals no longer match.
const QString ServiceName = u"org.freedesktop.Notifications"_s;
const QString ServicePath = u"/org/freedesktop/Notifications"_s;

// One Notify call as it came over the bus, with the id given in answer. Notify() fills it by
// position, so the order of the fields must follow the order of the values there.
struct Notice
{
    QString application;
    // 0 asks for a new notification; another value is the id of the one to replace.
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    uint id = 0;
};

} // namespace

// The desktop's side: records each call and answers as a notification server does.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // What GetCapabilities() answers. init() fills it, and a test that wants another service
    // changes it before the first message is told.
    QStringList capabilities;
    QList<Notice> notices;
    QList<uint> closed;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // QtDBus builds the D-Bus signature from the parameter types, so the icon and the timeout have
    // to stay although their values are dropped.
    uint Notify(const QString &application, uint replacesId, const QString & /*icon*/,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int /*timeout*/)
    {
        // A replaced notification keeps its id, as with a real server: calls with replacesId 0, 1
        // and 0 are answered 1, 1 and 2. The increment comes first so that no new notification
        // gets 0, which means "replaces nothing".
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        notices.append({application, replacesId, summary, body, actions, hints, id});
        // Sent after the notice is stored, so a waiting test finds it in the list, but before the
        // id is returned. A test can therefore go on while the notifier still waits for the answer
        // to its call.
        Q_EMIT notified();
        return id;
    }
    // Only records the request. No NotificationClosed signal follows, so a notifier under test
    // cannot learn from the bus that its notification is gone.
    void CloseNotification(uint id)
    {
        closed.append(id);
        Q_EMIT closeAsked();
    }
    // QtDBus sends the return value as the first output and the reference parameters after it, so
    // the caller gets name, vendor, version and specification version in that order.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = u"test"_s;
        version = u"1"_s;
        specVersion = u"1.2"_s;
        return u"fake"_s;
    }

Q_SIGNALS:
    // These two signals stay inside the test process: serve() exports slots only, so nothing of
    // them reaches the bus.
    void notified();
    void closeAsked();

private:
    uint m_lastId = 0;
};

// Hears the service's closing signal, as the notifier does.
class ClosingHeard : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    // The two uint parameters must match the arguments of NotificationClosed for QtDBus to deliver
    // it. The signal is passed on as heard() because QSignalSpy can wait for a signal of an
    // object, not for one on the bus.
    void closed(uint, uint) { Q_EMIT heard(); }
Q_SIGNALS:
    void heard();
};

// One bus daemon serves the whole run, while the connections and the fake service are made anew by
// init() for each case and each data row. A test calls serve() itself, so it decides when the
// service appears.
class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void oneMessage_data();
    void oneMessage();
    void hostileName_data();
    void hostileName();
    void conversationShowsItsLatestLines();
    void aClickHandsOnTheActivationToken();
    void messagesAreGrouped();
    void messagesToldWhileTheCallIsOnItsWay();
    void aClickAsksForTheWindow();
    void withdrawnWhenSeen();
    void noServiceShowsNothing();
    void noBusShowsNothing();

private:
    // Sends a signal of the service, as the desktop does.
    void sendServiceSignal(const QString &name, const QVariantList &arguments);
    bool serve();

    QProcess m_daemon;
    QString m_address;
    // Optional because QDBusConnection has no default constructor and these exist only between
    // init() and cleanup(). The service side and the notifier have separate connections, so their
    // messages really cross the bus.
    std::optional<QDBusConnection> m_serviceBus;
    std::optional<QDBusConnection> m_clientBus;
    std::unique_ptr<FakeNotificationService> m_service;
    int m_connections = 0;
};

void TestDesktopNotifier::initTestCase()
{
    m_daemon.setProgram(u"dbus-daemon"_s);
    // Without forking, the daemon stays the child process that cleanupTestCase() can kill. Its
    // address is printed on standard output, where the test reads it.
    m_daemon.setArguments({u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s});
    m_daemon.start();
    if (!m_daemon.waitForStarted())
        QSKIP("dbus-daemon is not installed (package dbus-daemon)");
    QSignalSpy output(&m_daemon, &QProcess::readyReadStandardOutput);
    // A read may bring only part of the address, so the loop goes on until a whole line is there.
    while (!m_daemon.canReadLine())
        QVERIFY2(output.wait(10000), "dbus-daemon printed no address");
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestDesktopNotifier::cleanupTestCase()
{
    m_daemon.kill();
    m_daemon.waitForFinished();
}

void TestDesktopNotifier::init()
{
    // Fresh connections for each case, so that no call of the case before is still about.
    ++m_connections;
    // Qt keeps connections by name, so the counter gives each case names of its own: "service1"
    // and "client1", then "service2" and "client2".
    m_serviceBus = QDBusConnection::connectToBus(m_address, u"service%1"_s.arg(m_connections));
    m_clientBus = QDBusConnection::connectToBus(m_address, u"client%1"_s.arg(m_connections));
    QVERIFY(m_serviceBus->isConnected());
    QVERIFY(m_clientBus->isConnected());
    m_service = std::make_unique<FakeNotificationService>();
    // With "body-markup" in the list the notifier has to escape bodies, so the tests that leave
    // this alone expect "&lt;" for "<".
    m_service->capabilities = {u"actions"_s, u"body"_s, u"body-markup"_s};
}

// The object leaves the bus before it is destroyed, so no call can reach a dead service. The names
// are read from the connections before the optionals are emptied.
void TestDesktopNotifier::cleanup()
{
    m_serviceBus->unregisterService(ServiceName);
    m_serviceBus->unregisterObject(ServicePath);
    m_service.reset();
    QDBusConnection::disconnectFromBus(m_serviceBus->name());
    QDBusConnection::disconnectFromBus(m_clientBus->name());
    m_serviceBus.reset();
    m_clientBus.reset();
}

// The object is registered before the name, so a call that arrives as soon as the name has an
// owner finds its slots. False means that one of the two steps failed.
bool TestDesktopNotifier::serve()
{
    return m_serviceBus->registerObject(ServicePath, m_service.get(),
                                        QDBusConnection::ExportAllSlots)
           && m_serviceBus->registerService(ServiceName);
}

// The signal goes out on the service's connection because a receiver that listens to the service
// by name takes signals only from the owner of that name; serve() must have run. A failed check
// leaves only this helper, not the calling test, though the test still counts as failed.
void TestDesktopNotifier::sendServiceSignal(const QString &name, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(ServicePath, ServiceName, name);
    signal.setArguments(arguments);
    QVERIFY(m_serviceBus->send(signal));
}

void TestDesktopNotifier::oneMessage_data()
{
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    QTest::newRow("plain") << true << u"伊藤"_s << u"お昼に行きます"_s << u"伊藤"_s
                           << u"お昼に行きます"_s;
    QTest::newRow("markup characters, for a service that renders markup")
        << true << u"R&D <team>"_s << u"<b>a</b> & b > c"_s << u"R&D <team>"_s
        << u"&lt;b&gt;a&lt;/b&gt; &amp; b &gt; c"_s;
    QTest::newRow("markup characters, for a service that shows the body as it is")
        << false << u"R&D"_s << u"<b>a</b> & b"_s << u"R&D"_s << u"<b>a</b> & b"_s;
    // The break and the blanks at the end vanish altogether: "three\n" ends as "three".
    QTest::newRow("line breaks and runs of blanks become one blank")
        << true << u"伊藤"_s << u"one\r\ntwo  \t three\n"_s << u"伊藤"_s << u"one two three"_s;
    const QString longMessage = QString(150, u'あ');
    // The ellipsis counts towards the limit: the expected text is MessageStartLength - 1
    // characters and "…". The message of 150 characters must stay longer than that limit for the
    // row to show a cut.
    QTest::newRow("a long message: its start")
        << true << u"伊藤"_s << longMessage << u"伊藤"_s
        << QString(platform::DesktopNotifier::MessageStartLength - 1, u'あ') + u"…"_s;
    QTest::newRow("no name: the program's") << true << QString() << u"hi"_s << u"ゼパチャット"_s
                                            << u"hi"_s;
}

void TestDesktopNotifier::oneMessage()
{
    QFETCH(bool, markup);
    QFETCH(QString, sender);
    QFETCH(QString, message);
    // Changed before the notifier exists, since it asks the service for its capabilities.
    if (!markup)
        m_service->capabilities = {u"actions"_s, u"body"_s};
    QVERIFY(serve());
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);

    notifier.tell(sender, message);
    QVERIFY(notified.wait(10000));
    QCOMPARE(m_service->notices.size(), 1);
    const Notice &notice = m_service->notices.first();
    QTEST(notice.summary, "summary");
    QTEST(notice.body, "body");
    QCOMPARE(notice.replacesId, 0u);
    QCOMPARE(notice.application, u"ゼパチャット"_s);
    // "default" is the key a server sends back in ActionInvoked when the notification itself is
    // clicked; without it there would be no click to hear.
    QVERIFY(notice.actions.contains(u"default"_s));
    QCOMPARE(notice.hints.value(u"desktop-entry"_s).toString(), u"local.zepachat.zepachat"_s);
}

void TestDesktopNotifier::hostileName_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("groupedBody"); // the body once a second post from them counts

    const QString longName = QString(100000, u'田') + u"\r\n"_s + QString(100000, u'中')
                             + u"\u202E\n\u202Dx"_s + u"\n"_s.repeated(4);
    // 63 characters and the ellipsis make 64. In the grouped body the name is cut in the same way
    // before ": 2" is added.
    QTest::newRow("200,008 characters with line breaks and overrides")
        << longName << QString(63, u'田') + u"…"_s << QString(63, u'田') + u"…: 2"_s;
    // The separators U+2028 and U+2029 count as line breaks: the first becomes a blank, the second
    // disappears at the end, like the break at the start.
    QTest::newRow("line breaks and tabs") << u"\n田中\r\n\t太郎\u2028様\u2029"_s
                                          << u"田中 太郎 様"_s << u"田中 太郎 様: 2"_s;
    QTest::newRow("right-to-left override")
        << u"田中\u202Eexe.txt"_s << u"田中exe.txt"_s << u"田中exe.txt: 2"_s;
    // Direction characters are dropped without a blank in their place, so the letters around them
    // join.
    QTest::newRow("embeddings, isolates and marks")
        << u"\u202Aa\u202Bb\u202C\u2066c\u2067d\u2068e\u2069\u200Ef\u200Fg\u061Ch"_s
        << u"abcdefgh"_s << u"abcdefgh: 2"_s;
    // U+0085 is a line break and becomes a blank; the other characters vanish. Of the escape
    // sequence only the escape character goes, and "[1m" stays as ordinary text.
    QTest::newRow("controls, invisible characters and a soft hyphen")
        << u"a\u0007b\u001b[1mc\u0085d\u200Be\u00ADf\uFEFFg"_s << u"ab[1mc defg"_s
        << u"ab[1mc defg: 2"_s;
    QTest::newRow("markup stays text in the summary, escaped in a markup body")
        << u"<b>田中</b> & <a href=x>co</a>"_s << u"<b>田中</b> & <a href=x>co</a>"_s
        << u"&lt;b&gt;田中&lt;/b&gt; &amp; &lt;a href=x&gt;co&lt;/a&gt;: 2"_s;
    // Each of these characters takes two UTF-16 units. The cut counts whole characters, 63 of 70;
    // a cut after 63 units would split the 32nd one in half.
    QTest::newRow("characters beyond the basic plane cut whole")
        << QString::fromUcs4(std::u32string(70, U'\U0001F600').c_str(), 70)
        << QString::fromUcs4(std::u32string(63, U'\U0001F600').c_str(), 63) + u"…"_s
        << QString::fromUcs4(std::u32string(63, U'\U0001F600').c_str(), 63) + u"…: 2"_s;
    // With no name left the grouped body is the message alone, without a colon before it.
    QTest::newRow("nothing visible: the program's name")
        << u"\u202E\r\n\u200B"_s << u"ゼパチャット"_s << u"2"_s;
}

// A name from another workstation is anyone's text: the summary shows one plain line.
void TestDesktopNotifier::hostileName()
{
    QFETCH(QString, sender);
    QVERIFY(serve());
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);
    notifier.tell(sender, u"1"_s);
    QVERIFY(notified.wait(10000));
    QTEST(m_service->notices.last().summary, "summary");
    // size() counts UTF-16 units, hence the factor of two: 63 emoji and the ellipsis are 127
    // units.
    QVERIFY(m_service->notices.last().summary.size() <= 2 * platform::DesktopNotifier::SummaryLength);
    // The second message makes the notification a grouped one: the summary now holds the count,
    // and the name moves into the body before the message.
    notifier.tell(sender, u"2"_s);
    QVERIFY(notified.wait(10000));
    QTEST(m_service->notices.last().body, "groupedBody");
}

// A hotline conversation: the peer's name over its latest lines, one notification replaced
// line by line.
void TestDesktopNotifier::conversationShowsItsLatestLines()
{
    QVERIFY(serve());
    platform::DesktopNotifier notifier(*m_clientBus);
    notifier.setGrouping(platform::DesktopNotifier::Grouping::Conversation);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);
    const QStringList lines{u"one"_s, u"two <b>"_s, u"three\u202E\nand"_s, u"four"_s};
    for (const QString &line : lines) {
        notifier.tell(u"田中"_s, line);
        // Waiting after each line gives each one a Notify call of its own; lines told together
        // could share a call, and the count of notices below would not hold.
        QVERIFY(notified.wait(10000));
    }
    QCOMPARE(m_service->notices.size(), lines.size());
    for (const Notice &later : m_service->notices.sliced(1))
        QCOMPARE(later.replacesId, m_service->notices.first().id);
    QCOMPARE(m_service->notices.at(1).body, u"one\ntwo &lt;b&gt;"_s);
    QCOMPARE(m_service->notices.last().summary, u"田中"_s);
    // Of four lines the latest three remain, so "one" is gone. The break inside the third message
    // has become a blank, so a line break in the body always separates two messages.
    QCOMPARE(m_service->notices.last().body, u"two &lt;b&gt;\nthree and\nfour"_s);
}

// A service that hands out activation tokens sends one right before the click.
void TestDesktopNotifier::aClickHandsOnTheActivationToken()
{
    QVERIFY(serve());
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);
    QSignalSpy activated(&notifier, &platform::DesktopNotifier::activated);
    notifier.tell(u"伊藤"_s, u"hi"_s);
    QVERIFY(notified.wait(10000));
    const uint id = m_service->notices.first().id;
    // The ids must be sent as uint, which fromValue keeps; another integer type would give the
    // signal a different signature. The fake has given out one id so far, so id + 1 is no
    // notification of this notifier.
    sendServiceSignal(u"ActivationToken"_s, {QVariant::fromValue(id + 1), u"not ours"_s});
    sendServiceSignal(u"ActivationToken"_s, {QVariant::fromValue(id), u"token-42"_s});
    sendServiceSignal(u"ActionInvoked"_s, {QVariant::fromValue(id), u"default"_s});
    QVERIFY(activated.wait(10000));
    QCOMPARE(activated.first().first().toString(), u"token-42"_s);
    // Used once: a later click without a token of its own hands on none.
    sendServiceSignal(u"ActionInvoked"_s, {QVariant::fromValue(id), u"default"_s});
    QVERIFY(activated.wait(10000));
    QCOMPARE(activated.at(1).first().toString(), QString());
}

void TestDesktopNotifier::messagesAreGrouped()
{
    QVERIFY(serve());
    // The test hears the closing on the notifier's connection, after the notifier: QtDBus
    // hands a signal to the receivers hooked last first, and the notifier hooks itself at
    // its first message.
    ClosingHeard heard;
    QVERIFY(m_clientBus->connect(ServiceName, ServicePath, ServiceName, u"NotificationClosed"_s,
                                 &heard, SLOT(closed(uint,uint))));
    QSignalSpy closingHeard(&heard, &ClosingHeard::heard);
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);

    notifier.tell(u"伊藤"_s, u"first"_s);
    QVERIFY(notified.wait(10000));
    // The first notification is still shown, so this call must replace it and count both messages,
    // with only the latest in the body.
    notifier.tell(u"佐藤"_s, u"second <2>"_s);
    QVERIFY(notified.wait(10000));
    QCOMPARE(m_service->notices.size(), 2);
    const uint firstId = m_service->notices.at(0).id;
    QCOMPARE(m_service->notices.at(1).replacesId, firstId);
    QCOMPARE(m_service->notices.at(1).summary, u"2件の新しい書き込み"_s);
    QCOMPARE(m_service->notices.at(1).body, u"佐藤: second &lt;2&gt;"_s);

    // Once the desktop has closed it, the next message has a notification of its own.
    sendServiceSignal(u"NotificationClosed"_s, {QVariant::fromValue(firstId), QVariant::fromValue(2u)});
    // Without this wait the third message could be told before the closing arrives, and would
    // still replace the first notification.
    QVERIFY(closingHeard.wait(10000));
    notifier.tell(u"伊藤"_s, u"third"_s);
    QVERIFY(notified.wait(10000));
    QCOMPARE(m_service->notices.size(), 3);
    QCOMPARE(m_service->notices.at(2).replacesId, 0u);
    // The count starts afresh too: a single message shows its sender, not a count of three.
    QCOMPARE(m_service->notices.at(2).summary, u"伊藤"_s);
    QCOMPARE(m_service->notices.at(2).body, u"third"_s);
}

void TestDesktopNotifier::messagesToldWhileTheCallIsOnItsWay()
{
    QVERIFY(serve());
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);

    // Three at once (one read of the board): the first asks the service what it renders,
    // and a second call at most counts the rest into the same notification.
    notifier.tell(u"A"_s, u"1"_s);
    // No events are handled between the three calls, so no answer from the service can come in
    // before all three are told.
    notifier.tell(u"B"_s, u"2"_s);
    notifier.tell(u"C"_s, u"3"_s);
    // Waits for the content, not for a number of calls, because one call may count all three or a
    // first one may show A alone.
    while (m_service->notices.isEmpty()
           || m_service->notices.last().summary != u"3件の新しい書き込み"_s)
        QVERIFY2(notified.wait(10000), "no notification counts the three");
    QVERIFY(m_service->notices.size() <= 2);
    for (const Notice &later : m_service->notices.sliced(1))
        QCOMPARE(later.replacesId, m_service->notices.first().id);
    QCOMPARE(m_service->notices.last().body, u"C: 3"_s);

    // The same while a notification is shown and the service's answer is known.
    notifier.tell(u"D"_s, u"4"_s);
    notifier.tell(u"E"_s, u"5"_s);
    // The notification was not closed, so the count goes on from three to five.
    while (m_service->notices.last().summary != u"5件の新しい書き込み"_s)
        QVERIFY2(notified.wait(10000), "no notification counts the five");
    QCOMPARE(m_service->notices.last().body, u"E: 5"_s);
    QCOMPARE(m_service->notices.last().replacesId, m_service->notices.first().id);
}

void TestDesktopNotifier::aClickAsksForTheWindow()
{
    QVERIFY(serve());
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);
    QSignalSpy activated(&notifier, &platform::DesktopNotifier::activated);
    notifier.tell(u"伊藤"_s, u"hi"_s);
    QVERIFY(notified.wait(10000));
    const uint id = m_service->notices.first().id;

    // Another program's notification, and another action of ours, are not a click on it.
    sendServiceSignal(u"ActionInvoked"_s, {QVariant::fromValue(id + 100), u"default"_s});
    sendServiceSignal(u"ActionInvoked"_s, {QVariant::fromValue(id), u"other"_s});
    sendServiceSignal(u"ActionInvoked"_s, {QVariant::fromValue(id), u"default"_s});
    QVERIFY(activated.wait(10000));
    // The wait ends at the first activation. Handling the remaining events lets a wrongly accepted
    // signal show up in the count.
    QCoreApplication::processEvents();
    QCOMPARE(activated.size(), 1);
}

void TestDesktopNotifier::withdrawnWhenSeen()
{
    QVERIFY(serve());
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);
    QSignalSpy closeAsked(m_service.get(), &FakeNotificationService::closeAsked);
    notifier.tell(u"伊藤"_s, u"first"_s);
    QVERIFY(notified.wait(10000));

    // The answer with the id may still be on its way here, so a withdrawal has to work even then
    // and close the right notification.
    notifier.withdraw();
    QVERIFY(closeAsked.wait(10000));
    QCOMPARE(m_service->closed, QList<uint>{m_service->notices.first().id});
    notifier.tell(u"佐藤"_s, u"second"_s);
    QVERIFY(notified.wait(10000));
    // The fake announces no closing, so it is withdraw() itself that makes the notifier forget the
    // id and the count.
    QCOMPARE(m_service->notices.at(1).replacesId, 0u);
    QCOMPARE(m_service->notices.at(1).summary, u"佐藤"_s);
}

void TestDesktopNotifier::noServiceShowsNothing()
{
    // Any warning fails the test from here on: a desktop without a notification service is an
    // ordinary case and must leave the log quiet.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    platform::DesktopNotifier notifier(*m_clientBus);
    QSignalSpy unavailable(&notifier, &platform::DesktopNotifier::unavailable);
    notifier.tell(u"伊藤"_s, u"first"_s);
    QVERIFY(unavailable.wait(10000));

    // A service that starts later shows the next message, on its own.
    QVERIFY(serve());
    QSignalSpy notified(m_service.get(), &FakeNotificationService::notified);
    notifier.tell(u"佐藤"_s, u"second"_s);
    QVERIFY(notified.wait(10000));
    QCOMPARE(m_service->notices.size(), 1);
    QCOMPARE(m_service->notices.first().summary, u"佐藤"_s);
    // The message that could not be shown is not counted later: the second one stands alone under
    // its sender's name.
    QCOMPARE(m_service->notices.first().replacesId, 0u);
}

void TestDesktopNotifier::noBusShowsNothing()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    // A failed connection is returned as an object that is not connected, and the notifier has to
    // accept it as it is.
    const QDBusConnection noBus =
        QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"nobus"_s);
    QVERIFY(!noBus.isConnected());
    platform::DesktopNotifier notifier(noBus);
    QSignalSpy unavailable(&notifier, &platform::DesktopNotifier::unavailable);
    notifier.tell(u"伊藤"_s, u"first"_s);
    QCOMPARE(unavailable.size(), 0); // told after the call, not inside it
    QVERIFY(unavailable.wait(10000));
    // cleanup() closes only the two connections made by init(), so this name is released here.
    QDBusConnection::disconnectFromBus(u"nobus"_s);
}

// No window is needed, only an event loop for QtDBus and QProcess, so the test runs without a
// display.
QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
