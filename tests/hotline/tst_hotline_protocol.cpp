// SPDX-License-Identifier: GPL-3.0-or-later
// The hotline protocol over real sockets on loopback: two of our workstations talking, and
// one of ours against a plain socket that checks every byte on the wire.
#include "hotline_protocol.h"

#include "raw_tcp_peer.h"
#include "settings_store.h"
#include "tcp_socket.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using hotline::HotlineProtocol;
using hotline::Role;
using hotline::StartResult;
using platform::TcpSocket;
using testing::RawClient;
using testing::RawPeer;
using testing::RawServer;

namespace {

// The role as the settings store holds it, a plain string: prepare() turns exactly "1" into
// Role::Client and "2" into Role::Host, and other texts into Role::None.
const QString Client = QStringLiteral("1");
const QString Host = QStringLiteral("2");

// QByteArray::fromHex skips characters that are not hex digits, so the blanks in the test data
// only group the bytes: "91be9859 3e20" is six bytes, the four CP932 bytes of 太郎 and then "> ".
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// One workstation: its settings file in a folder of its own, its hotline, and every report
// the hotline hands to its window, in order.
struct Workstation
{
    // The protocol is built on the settings before they are filled. That works because it reads
    // them later: the role in prepare(), the host in connectToHost(), the name with every chat
    // line. A test must therefore call prepare() before it waits or connects.
    Workstation(const QString &role, const QString &name, quint16 port,
                const QString &host = QStringLiteral("127.0.0.1"))
        : protocol(settings, port)
    {
        // The member `settings` does not hide the namespace here: a name in front of :: is looked
        // up among namespaces and types only.
        settings.write(settings::Role, role);
        settings.write(settings::UserName, name);
        settings.write(settings::Host, host);
        record();
    }
    // On the protocol's own port.
    Workstation(const QString &role, const QString &name, const QString &host) : protocol(settings)
    {
        // Without a port argument the protocol uses its default, so a test that takes this
        // constructor has to find out first whether it may listen on hotline::HotlinePort.
        settings.write(settings::Role, role);
        settings.write(settings::UserName, name);
        settings.write(settings::Host, host);
        record();
    }

    // Called from the constructors, so these connections are older than those a test or
    // waitForReports() makes. Qt runs slots in the order they were connected, which means a report
    // is already in the list when a later slot looks at it. The lambdas hold `this`, so a
    // Workstation has to stay where it was built.
    void record()
    {
        QObject::connect(&protocol, &HotlineProtocol::accepted, &protocol,
                         [this] { reports << "accepted"; });
        QObject::connect(&protocol, &HotlineProtocol::confirmed, &protocol,
                         [this] { reports << "confirmed"; });
        QObject::connect(&protocol, &HotlineProtocol::peerLeft, &protocol, [this] {
            reports << "peer left";
            // Sampled inside the signal, because afterwards it can no longer be told whether the
            // socket was closed before or after the window got the report.
            closedDuringPeerLeft = protocol.isClosed();
        });
        QObject::connect(&protocol, &HotlineProtocol::incomingLine, &protocol,
                         [this](const QString &text) { reports << "line: " + text; });
        QObject::connect(&protocol, &HotlineProtocol::connectFailed, &protocol,
                         [this] { reports << "connect failed"; });
    }

    // Looks the socket up among the protocol's children on each call and dereferences it
    // unchecked: the protocol must own a TcpSocket for as long as a test asks.
    TcpSocket &socket() { return *protocol.findChild<TcpSocket *>(); }
    TcpSocket::State state() { return socket().state(); }
    // Says on failure what it waited for and what came instead.
    bool waitForState(TcpSocket::State wanted)
    {
        // The predicate looks at the state itself and not at the number of changes, so passing
        // through other states on the way does no harm.
        if (testing::waitUntil(&socket(), &TcpSocket::stateChanged,
                               [&] { return state() == wanted; }))
            return true;
        // A failed QVERIFY prints only its own expression, which would not show the state the
        // socket got stuck in.
        qWarning() << "waited in vain for the hotline socket to be" << wanted << "- it is"
                   << state();
        return false;
    }
    // Waits on the reports themselves: each one looks again.
    bool waitForReports(const QStringList &expected)
    {
        // Counts reports and leaves their content to the comparison at the end. A wrong report
        // thus ends the wait at once and fails the test, instead of letting it run into the
        // timeout.
        const auto enough = [&] { return reports.size() >= expected.size(); };
        // Reports that have already come emit no further signal, so entering the loop for them
        // would only end with the timeout.
        if (!enough()) {
            QEventLoop loop;
            // The loop is the receiver, so a timer still pending after an early quit has no effect
            // once the loop is gone. On a timeout the list is too short and the comparison below
            // fails.
            QTimer::singleShot(testing::PeerTimeoutMs, &loop, &QEventLoop::quit);
            const auto look = [&] {
                if (enough())
                    loop.quit();
            };
            // With the loop as context these connections end together with it, and `look`, which
            // refers to locals of this block, cannot be called afterwards. A sixth signal added to
            // record() needs its line here too, or its report would not wake the loop.
            QObject::connect(&protocol, &HotlineProtocol::accepted, &loop, look);
            QObject::connect(&protocol, &HotlineProtocol::confirmed, &loop, look);
            QObject::connect(&protocol, &HotlineProtocol::peerLeft, &loop, look);
            QObject::connect(&protocol, &HotlineProtocol::incomingLine, &loop, look);
            QObject::connect(&protocol, &HotlineProtocol::connectFailed, &loop, look);
            loop.exec();
        }
        // Compares the whole history since the last clear(), in order. Waiting for {"accepted",
        // "line: a"} while "accepted" and "peer left" arrive stops at two entries and returns
        // false. A surplus report is noticed only if it is there by now.
        return reports == expected;
    }

    // The order of these members counts: the store is built from the folder's path and the
    // protocol from the store, and they are destroyed the other way round.
    QTemporaryDir dir;
    settings::SettingsStore settings{dir.path()};
    HotlineProtocol protocol;
    QStringList reports;
    // Starts as true so that a test which expects false also proves that the peer-left report came
    // at all.
    bool closedDuringPeerLeft = true;
};

// Lets `host` wait on `port` and connects `client` to it: true once the client has the
// host's greeting.
bool greetedByWaitingHost(Workstation &host, RawClient &client, quint16 port)
{
    // The listener has to be up before the client connects, and && stops at the first step that
    // fails. The host's own "accepted" report is not waited for here; callers that clear or
    // compare reports do that themselves.
    host.protocol.prepare();
    return host.protocol.wait() == StartResult::Started
           && client.connectTo(QHostAddress::LocalHost, port)
           && client.peer().waitForReceived("0F1");
}

// The role of the workstation under test; the raw socket plays the other one.
enum class Side { Host, Client };

} // namespace

// Drives HotlineProtocol from outside through its return values, its signals and the bytes on the
// wire. Most tests build a Workstation, call prepare() so that the role takes effect, then wait()
// or connectToHost(), and let the event loop run inside one of the wait helpers until the expected
// reports or bytes are there. Started only means that an attempt has begun; its outcome arrives
// later as a report. Reports pile up until a test clears them, so an expected list often repeats
// what came before.
class TestHotlineProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wholeExchangeOnPort1000();
    void prepareSetsThePortOfTheRole_data();
    void prepareSetsThePortOfTheRole();
    void hostSpeaksFirstOnTheWire();
    void clientLeavesWithControlText();
    void chatLineOnTheWire_data();
    void chatLineOnTheWire();
    void classifiesEachChunkWhole_data();
    void classifiesEachChunkWhole();
    void waitWhileConnectedClosesWithoutAWord();
    void peerGoneWithoutNoticeHasLeft_data();
    void peerGoneWithoutNoticeHasLeft();
    void connectWhileNotConnectedSendsNothing_data();
    void connectWhileNotConnectedSendsNothing();
    void secondClientRefusedFirstUndisturbed();
    void refusedSendChangesNothing_data();
    void refusedSendChangesNothing();
    void waitRefusedWhenPortInUse();
    void connectRefusedForBadHost_data();
    void connectRefusedForBadHost();
};

// Both ends live in this one process and share its event loop, so each wait on one side also lets
// the other side work. The single test follows a connection through talking, reconnecting,
// failing, connecting again and vanishing.
void TestHotlineProtocol::wholeExchangeOnPort1000()
{
    // On many systems a port below 1024 needs special rights. Lack of them says nothing about the
    // protocol, so the test is skipped and not failed.
    if (const std::optional<QString> forbidden = testing::listeningForbidden(hotline::HotlinePort))
        QSKIP(qPrintable(*forbidden));
    // The waiting side gets an empty host setting, which shows that wait() does not depend on it.
    Workstation host(Host, "花子", QString());
    // Held by pointer so that the whole workstation can be destroyed in the middle of the test, as
    // when its window closes.
    auto client = std::make_unique<Workstation>(Client, "太郎", "localhost");
    QCOMPARE(host.protocol.prepare(), Role::Host);
    QCOMPARE(client->protocol.prepare(), Role::Client);

    QCOMPARE(host.protocol.wait(), StartResult::Started);
    QCOMPARE(client->protocol.connectToHost(), StartResult::Started);
    QVERIFY(host.waitForReports({"accepted"}));
    QVERIFY(client->waitForReports({"confirmed"}));
    QVERIFY(host.protocol.isConnected());
    QVERIFY(client->protocol.isConnected());

    // The return value is the line for the sender's own transcript, name included; the other side
    // gets the same text through its incomingLine signal.
    QCOMPARE(client->protocol.sendChatLine("こんにちは"), QString("太郎> こんにちは"));
    QVERIFY(host.waitForReports({"accepted", "line: 太郎> こんにちは"}));
    QCOMPARE(host.protocol.sendChatLine("はい、どうぞ"), QString("花子> はい、どうぞ"));
    QVERIFY(client->waitForReports({"confirmed", "line: 花子> はい、どうぞ"}));
    // The name counts from the next line on.
    client->settings.write(settings::UserName, "次郎");
    // The sender gets the wave dash back as typed; only the form on the wire, and so the one the
    // receiver sees, differs.
    QCOMPARE(client->protocol.sendChatLine("よろしく〜"), QString("次郎> よろしく〜"));
    // The wave dash arrives in Windows' form, U+FF5E.
    QVERIFY(
        host.waitForReports({"accepted", "line: 太郎> こんにちは", "line: 次郎> よろしく\uFF5E"}));

    // Connecting again: the host hears that the client leaves and does not listen, so the
    // new attempt fails until the host waits again.
    host.reports.clear();
    // Cleared before the new attempt, so the lists below start from the reconnect.
    client->reports.clear();
    QCOMPARE(client->protocol.connectToHost(), StartResult::Started);
    QVERIFY(host.waitForReports({"peer left"}));
    QVERIFY(host.protocol.isClosed());
    QVERIFY(client->waitForReports({"connect failed"}));
    // A failed attempt leaves the socket Broken and not Closed; both states refuse a chat line.
    QCOMPARE(client->state(), TcpSocket::State::Broken);
    QCOMPARE(client->protocol.sendChatLine("もしもし"), std::nullopt);

    QCOMPARE(host.protocol.wait(), StartResult::Started);
    QCOMPARE(client->protocol.connectToHost(), StartResult::Started);
    // The reports were not cleared after the failed attempt, so its entries still lead both lists.
    QVERIFY(host.waitForReports({"peer left", "accepted"}));
    QVERIFY(client->waitForReports({"connect failed", "confirmed"}));

    // A window that closes sends nothing; the other side sees the connection end and
    // takes it as the peer leaving.
    client.reset();
    QVERIFY(host.waitForReports({"peer left", "accepted", "peer left"}));
    QVERIFY(host.protocol.isClosed());
    QCOMPARE(host.protocol.sendChatLine("あれ？"), std::nullopt);
}

// Only the exact ASCII digits count. The full-width ２ looks like the host's digit but is another
// character and gives no role.
void TestHotlineProtocol::prepareSetsThePortOfTheRole_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<Role>("expected");
    QTest::newRow("client") << Client << Role::Client;
    QTest::newRow("host") << Host << Role::Host;
    QTest::newRow("empty") << QString() << Role::None;
    QTest::newRow("other digit") << QString("3") << Role::None;
    QTest::newRow("full-width digit") << QString("２") << Role::None;
}

// Checks the role twice: first by the ports prepare() puts on the socket, then by what the
// protocol does, after the opposite role has been saved to prove that the earlier one still holds.
void TestHotlineProtocol::prepareSetsThePortOfTheRole()
{
    QFETCH(QString, role);
    QFETCH(Role, expected);
    const quint16 port = testing::freePort();
    Workstation station(role, "Taro", port);
    QCOMPARE(station.protocol.prepare(), expected);
    // Read once: a role saved later changes nothing until the next prepare.
    station.settings.write(settings::Role, role == Host ? Client : Host);

    // No socket is open yet, so these are the ports set in advance. With port 40000 a host has
    // 40000 local and 0 remote, a client 0 and 40000, and a station without a role 0 and 0.
    QCOMPARE(station.socket().localPort(), expected == Role::Host ? port : 0);
    QCOMPARE(station.socket().remotePort(), expected == Role::Client ? port : 0);
    if (expected == Role::Host) {
        QCOMPARE(station.protocol.wait(), StartResult::Started);
        RawClient peer;
        QVERIFY(peer.connectTo(QHostAddress::LocalHost, port));
        QVERIFY(peer.peer().waitForReceived("0F1"));
    } else {
        // A server listens even for the rows without a role, so Refused there cannot come from an
        // unreachable host.
        RawServer server;
        QVERIFY(server.listen(port));
        const StartResult result = station.protocol.connectToHost();
        QCOMPARE(result, expected == Role::Client ? StartResult::Started : StartResult::Refused);
        if (expected == Role::Client)
            QVERIFY(server.waitForPeer());
    }
}

// Fixes the order on the wire: the accepting side sends "0F1" unasked, before the client has said
// a word.
void TestHotlineProtocol::hostSpeaksFirstOnTheWire()
{
    const quint16 port = testing::freePort();
    Workstation host(Host, "花子", port);
    host.protocol.prepare();
    QCOMPARE(host.protocol.wait(), StartResult::Started);
    // Started from wait() means listening, which does not count as connected.
    QVERIFY(!host.protocol.isConnected());

    RawClient peer;
    QVERIFY(peer.connectTo(QHostAddress::LocalHost, port));
    // The three bytes are "0F1" in ASCII, with no line end or length around them.
    QVERIFY(peer.peer().waitForReceived(hex("304631")));
    QVERIFY(host.waitForReports({"accepted"}));
    QVERIFY(host.protocol.isConnected());

    // Sixteen bytes: four for the name, two for "> ", and two for each of the five kana.
    peer.peer().send(hex("91be9859 3e20 82b182f182c982bf82cd"));
    QVERIFY(host.waitForReports({"accepted", "line: 太郎> こんにちは"}));
    QVERIFY(host.protocol.sendChatLine("はい、どうぞ"));
    // received() grows over the whole connection, so the greeting still stands in front. The chat
    // line follows it directly, without a separator.
    QVERIFY(peer.peer().waitForReceived(hex("304631 89d48e71 3e20 82cd82a2814182c782a482bc")));
}

// A client that connects again while connected says "0F2" on the old connection, closes it and
// opens a new one to the host that is set by then.
void TestHotlineProtocol::clientLeavesWithControlText()
{
    RawServer server;
    QVERIFY(server.listen());
    Workstation client(Client, "太郎", server.port());
    client.protocol.prepare();
    QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
    RawPeer *first = server.waitForPeer(0);
    QVERIFY(first);
    QVERIFY(client.waitForState(TcpSocket::State::Connected));
    QVERIFY(client.reports.isEmpty()); // connected, but not confirmed yet
    // Only this text from the host makes the client report "confirmed"; the TCP connection alone
    // did not.
    first->send("0F1");
    QVERIFY(client.waitForReports({"confirmed"}));
    QVERIFY(client.protocol.sendChatLine("了解"));
    QVERIFY(first->waitForReceived(hex("91be9859 3e20 97b989f0")));

    // The host is read anew at every connect.
    client.settings.write(settings::Host, "::1");
    QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
    QVERIFY(first->waitForDisconnected());
    // The old connection's complete traffic: the one chat line and then the bytes of "0F2", with
    // nothing after them.
    QCOMPARE(first->received(), hex("91be9859 3e20 97b989f0 304632"));
    // Peers are numbered from 0 in the order they connected, so this is the second connection.
    RawPeer *second = server.waitForPeer(1);
    QVERIFY(second);
    // The IPv6 loopback address can only come from the host setting written just before the
    // reconnect.
    QCOMPARE(second->socket()->peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
    QVERIFY(client.waitForState(TcpSocket::State::Connected));
    // This peer has sent no "0F1", yet the line goes out: sending needs a connection, not the
    // confirmation.
    QVERIFY(client.protocol.sendChatLine("まだいる"));
    QVERIFY(second->waitForReceived(hex("91be9859 3e20 82dc82be82a282e9")));
}

void TestHotlineProtocol::chatLineOnTheWire_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QString("Taro") << QString("hello") << QByteArray("Taro> hello");
    QTest::newRow("empty name") << QString() << QString("hello") << QByteArray("> hello");
    // Nothing is trimmed. The three typed blanks follow the one that belongs to "> ", which makes
    // four on the wire.
    QTest::newRow("spaces only, as typed")
        << QString("Taro") << QString("   ") << QByteArray("Taro>    ");
    QTest::newRow("Japanese") << QString("花子") << QString("はい、どうぞ")
                              << hex("89d48e71 3e20 82cd82a2814182c782a482bc");
    // U+301C as Linux input methods type it goes out as Windows' wave dash.
    QTest::newRow("wave dash") << QString("太郎") << QString("よろしく〜")
                               << hex("91be9859 3e20 82e682eb82b582ad8160");
    // A name and a text that are control texts by themselves turn into "0F1> 0F2", which as a
    // whole is neither.
    QTest::newRow("looks like a control text")
        << QString("0F1") << QString("0F2") << QByteArray("0F1> 0F2");
}

// The server stays silent throughout, so what it receives is the chat line alone, to be compared
// byte for byte.
void TestHotlineProtocol::chatLineOnTheWire()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    RawServer server;
    QVERIFY(server.listen());
    Workstation client(Client, name, server.port());
    client.protocol.prepare();
    QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
    QVERIFY(client.waitForState(TcpSocket::State::Connected));
    RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);

    // The returned line keeps the text as typed, even where the wire carries a converted form as
    // in the wave dash row.
    QCOMPARE(client.protocol.sendChatLine(text), name + "> " + text);
    QVERIFY(peer->waitForReceived(bytes));
}

// The same sixteen cases run for both roles, 32 rows in all, since a host and a client must read
// incoming bytes alike.
void TestHotlineProtocol::classifiesEachChunkWhole_data()
{
    QTest::addColumn<Side>("side");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<bool>("staysConnected");

    struct Case
    {
        const char *name;
        QList<QByteArray> chunks;
        QStringList reports;
        // Only the case of a lone "0F2" overrides this default.
        bool staysConnected = true;
    };
    // A control text counts only when it is the whole chunk: "0F1" confirms, "0F1Taro> hello" is a
    // line. "0F3" to "0F7" are swallowed without a report. A CP932 lead byte at the end of a chunk
    // is held back: "91be9859 3e20 82" yields "太郎> ", and the kept 82 joins the next chunk's b1 to
    // give こ.
    const QList<Case> cases = {
        {"0F1 is confirmed", {"0F1"}, {"confirmed"}},
        {"0F1 and a chat line in one chunk", {"0F1Taro> hello"}, {"line: 0F1Taro> hello"}},
        {"two chat lines in one chunk", {"Taro> aHanako> b"}, {"line: Taro> aHanako> b"}},
        {"one chat line in two chunks", {"Taro> hel", "lo"}, {"line: Taro> hel", "line: lo"}},
        {"lower-case 0f1 is a line", {"0f1"}, {"line: 0f1"}},
        {"0F1 with a line end is a line", {"0F1\r\n"}, {"line: 0F1\r\n"}},
        {"0F8 is a line", {"0F8"}, {"line: 0F8"}},
        {"0F3 changes nothing", {"0F3", "Taro> x"}, {"line: Taro> x"}},
        {"0F4 changes nothing", {"0F4", "Taro> x"}, {"line: Taro> x"}},
        {"0F5 changes nothing", {"0F5", "Taro> x"}, {"line: Taro> x"}},
        {"0F6 changes nothing", {"0F6", "Taro> x"}, {"line: Taro> x"}},
        {"0F7 changes nothing", {"0F7", "Taro> x"}, {"line: Taro> x"}},
        {"0F2 is peer left and closes", {"0F2"}, {"peer left"}, false},
        {"0F2 and a chat line in one chunk is a line", {"0F2Taro> bye"}, {"line: 0F2Taro> bye"}},
        {"Japanese line cut inside a character",
         {hex("91be9859 3e20 82"), hex("b182f1")},
         {"line: 太郎> ", "line: こん"}},
        {"a lone lead byte waits for its pair", {hex("82"), hex("b1")}, {"line: こ"}},
    };
    for (const Side side : {Side::Host, Side::Client}) {
        for (const Case &c : cases) {
            QTest::addRow("%s: %s", side == Side::Host ? "host" : "client", c.name)
                << side << c.chunks << c.reports << c.staysConnected;
        }
    }
}

// Brings the station into a connection in the role of the row, forgets the reports of that set-up
// and then feeds the chunks.
void TestHotlineProtocol::classifiesEachChunkWhole()
{
    QFETCH(Side, side);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, reports);
    QFETCH(bool, staysConnected);

    // Both raw ends are declared outside the branches because `peer` points into one of them and
    // is used until the end.
    RawServer server;
    RawClient client;
    RawPeer *peer = nullptr;
    std::unique_ptr<Workstation> station;
    if (side == Side::Host) {
        const quint16 port = testing::freePort();
        station = std::make_unique<Workstation>(Host, "花子", port);
        QVERIFY(greetedByWaitingHost(*station, client, port));
        peer = &client.peer();
        // The greeting can reach the raw client while the host's report is not yet awaited.
        // Waiting for it here keeps "accepted" out of the list after the clear() below.
        QVERIFY(station->waitForReports({"accepted"}));
    } else {
        QVERIFY(server.listen());
        station = std::make_unique<Workstation>(Client, "太郎", server.port());
        station->protocol.prepare();
        QCOMPARE(station->protocol.connectToHost(), StartResult::Started);
        peer = server.waitForPeer();
        QVERIFY(peer);
        // No greeting is sent to the client, so a "confirmed" in its list can only come from the
        // chunk under test.
        QVERIFY(station->waitForState(TcpSocket::State::Connected));
    }
    station->reports.clear();

    // One chunk at a time: the next goes out only after the last one has been handled.
    QSignalSpy arrivals(&station->socket(), &TcpSocket::received);
    for (const QByteArray &chunk : chunks) {
        // TCP keeps no message borders: sent back to back, "Taro> hel" and "lo" could arrive as
        // one chunk. Counting arrivals before each send makes it possible to wait for exactly this
        // one.
        const qsizetype handled = arrivals.count();
        peer->send(chunk);
        // The count is looked at first because QSignalSpy::wait() notices only emissions that come
        // after it was called.
        QVERIFY(arrivals.count() > handled || arrivals.wait(testing::PeerTimeoutMs));
    }
    // Compared without waiting, as every chunk has arrived. A chunk that must change nothing would
    // show up here if it caused a report.
    QCOMPARE(station->reports, reports);
    QCOMPARE(station->protocol.isConnected(), staysConnected);
    if (!staysConnected) {
        // The report comes first and the closing second, so the window still finds the connection
        // open while it handles the signal.
        QVERIFY(!station->closedDuringPeerLeft);
        QVERIFY(station->protocol.isClosed());
        QVERIFY(peer->waitForDisconnected());
    }
}

// Unlike connectToHost(), wait() on a live connection closes it without sending "0F2" and listens
// again on the same port.
void TestHotlineProtocol::waitWhileConnectedClosesWithoutAWord()
{
    const quint16 port = testing::freePort();
    Workstation host(Host, "花子", port);
    RawClient first;
    QVERIFY(greetedByWaitingHost(host, first, port));
    QVERIFY(host.waitForState(TcpSocket::State::Connected));

    QCOMPARE(host.protocol.wait(), StartResult::Started);
    QVERIFY(first.peer().waitForDisconnected());
    QCOMPARE(first.peer().received(), QByteArray("0F1"));
    QVERIFY(!host.protocol.isConnected());
    // Neither connected nor closed: the socket is listening.
    QVERIFY(!host.protocol.isClosed());

    RawClient second;
    QVERIFY(second.connectTo(QHostAddress::LocalHost, port));
    QVERIFY(second.peer().waitForReceived("0F1"));
    // No "peer left" stands between the two: a connection the host ends itself is not reported.
    QVERIFY(host.waitForReports({"accepted", "accepted"}));
}

// The ways a peer can vanish without "0F2": an orderly close, a reset, and a close directly behind
// a last line.
enum class Gone { Closed, Reset, ClosedAfterLine };

// The first entry of each list is also the sign that the connection is up, and the test waits for
// it before it makes the peer go away.
void TestHotlineProtocol::peerGoneWithoutNoticeHasLeft_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<Gone>("gone");
    QTest::addColumn<QStringList>("reports");
    const QStringList left{"confirmed", "peer left"};
    const QStringList hostLeft{"accepted", "peer left"};
    QTest::newRow("client: the host closes") << Client << Gone::Closed << left;
    QTest::newRow("client: the host's connection is reset") << Client << Gone::Reset << left;
    QTest::newRow("client: a last line, then the host closes")
        << Client << Gone::ClosedAfterLine
        << QStringList{"confirmed", "line: 花子> さようなら", "peer left"};
    QTest::newRow("host: the client closes") << Host << Gone::Closed << hostLeft;
    QTest::newRow("host: the client's connection is reset") << Host << Gone::Reset << hostLeft;
}

void TestHotlineProtocol::peerGoneWithoutNoticeHasLeft()
{
    QFETCH(QString, role);
    QFETCH(Gone, gone);
    QFETCH(QStringList, reports);

    RawServer server;
    RawClient rawClient;
    if (role == Client)
        QVERIFY(server.listen());
    // A client needs the port on which the raw server already listens; a host needs one that
    // nobody uses.
    const quint16 port = role == Client ? server.port() : testing::freePort();
    Workstation me(role, "太郎", port);
    me.protocol.prepare();
    RawPeer *peer = nullptr;
    if (role == Client) {
        QCOMPARE(me.protocol.connectToHost(), StartResult::Started);
        peer = server.waitForPeer();
        QVERIFY(peer);
        // Sent so that the client rows begin with "confirmed"; a host reports "accepted" without
        // any such help.
        peer->send("0F1");
    } else {
        QCOMPARE(me.protocol.wait(), StartResult::Started);
        QVERIFY(rawClient.connectTo(QHostAddress::LocalHost, port));
        peer = &rawClient.peer();
        QVERIFY(peer->waitForReceived("0F1"));
    }
    QVERIFY(me.waitForReports({reports.first()}));

    switch (gone) {
    case Gone::Closed:
        peer->socket()->disconnectFromHost();
        break;
    case Gone::Reset:
        peer->reset();
        break;
    case Gone::ClosedAfterLine:
        // The line and the end of the connection may arrive almost together. The line has to be
        // reported first and must not be lost to the close.
        peer->send(hex("89d48e71 3e20 82b382e682a482c882e7"));
        peer->socket()->disconnectFromHost();
        break;
    }
    QVERIFY(me.waitForReports(reports));
    // As after "0F2": the socket is closed once the window has had the report.
    QVERIFY(!me.closedDuringPeerLeft);
    QVERIFY(me.protocol.isClosed());
    QCOMPARE(me.protocol.sendChatLine("もしもし"), std::nullopt);
}

// The states from which connectToHost() is called a second time.
enum class Before { Connecting, AttemptFailed, PeerClosed };

void TestHotlineProtocol::connectWhileNotConnectedSendsNothing_data()
{
    QTest::addColumn<Before>("before");
    QTest::newRow("connecting") << Before::Connecting;
    QTest::newRow("broken: the attempt failed") << Before::AttemptFailed;
    QTest::newRow("closed: the peer closed, which counts as leaving") << Before::PeerClosed;
}

// Outside a connection there is nobody to say goodbye to, so a new attempt must begin without
// "0F2" and without a report about the old one.
void TestHotlineProtocol::connectWhileNotConnectedSendsNothing()
{
    QFETCH(Before, before);
    RawServer server;
    const quint16 port = testing::freePort();
    Workstation client(Client, "太郎", port);
    client.protocol.prepare();
    switch (before) {
    case Before::Connecting:
        // The server listens first, so the attempt can succeed; it is still Connecting below
        // because no event loop has run in between.
        QVERIFY(server.listen(port));
        QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
        QCOMPARE(client.state(), TcpSocket::State::Connecting);
        break;
    case Before::AttemptFailed:
        QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
        QVERIFY(client.waitForReports({"connect failed"}));
        QCOMPARE(client.state(), TcpSocket::State::Broken);
        client.reports.clear();
        // The port stayed unused until now to make the first attempt fail; from here on the second
        // one can get through.
        QVERIFY(server.listen(port));
        break;
    case Before::PeerClosed:
        QVERIFY(server.listen(port));
        QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
        QVERIFY(server.waitForPeer(0));
        QVERIFY(client.waitForState(TcpSocket::State::Connected));
        server.waitForPeer(0)->socket()->disconnectFromHost();
        // "peer left" stands alone, since this server sent no "0F1" and the client was not
        // confirmed.
        QVERIFY(client.waitForReports({"peer left"}));
        client.reports.clear();
        break;
    }

    QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
    QVERIFY(client.waitForState(TcpSocket::State::Connected));
    QVERIFY(client.protocol.sendChatLine("hi"));
    // Eight bytes are the whole line: four for 太郎, two for "> ", two for "hi". Looking at all
    // connections together matters because an abandoned attempt may have reached the server as
    // well, and an "0F2" on it would show here.
    QVERIFY2(server.waitForReceivedByAll(8), "the line did not reach the host in full");
    QCOMPARE(server.receivedByAll(), hex("91be9859 3e20 6869"));
    QVERIFY(client.reports.isEmpty());
}

// The host listens only until it has accepted one client, so a second one is turned away by the
// system and the first notices nothing.
void TestHotlineProtocol::secondClientRefusedFirstUndisturbed()
{
    const quint16 port = testing::freePort();
    Workstation host(Host, "花子", port);
    RawClient first;
    QVERIFY(greetedByWaitingHost(host, first, port));

    RawClient second;
    QVERIFY(!second.connectTo(QHostAddress::LocalHost, port));
    // The error tells a refusal from a timeout: nothing listens on the port any more.
    QCOMPARE(second.socket().error(), QAbstractSocket::ConnectionRefusedError);

    first.peer().send(hex("91be9859 3e20 82dc82be82a282e9"));
    QVERIFY(host.waitForReports({"accepted", "line: 太郎> まだいる"}));
    QVERIFY(host.protocol.sendChatLine("はい、どうぞ"));
    QVERIFY(first.peer().waitForReceived(hex("304631 89d48e71 3e20 82cd82a2814182c782a482bc")));
    QVERIFY(!first.peer().isDisconnected());
}

// The states without a connection in which a chat line is tried.
enum class When { Closed, Listening, Connecting, Broken };

void TestHotlineProtocol::refusedSendChangesNothing_data()
{
    QTest::addColumn<When>("when");
    QTest::newRow("closed") << When::Closed;
    QTest::newRow("listening") << When::Listening;
    QTest::newRow("connecting") << When::Connecting;
    QTest::newRow("broken") << When::Broken;
}

void TestHotlineProtocol::refusedSendChangesNothing()
{
    QFETCH(When, when);
    const quint16 port = testing::freePort();
    // Only a host can listen; the other three states are reached as a client.
    Workstation station(when == When::Listening ? Host : Client, "太郎", port);
    station.protocol.prepare();
    RawServer server;
    switch (when) {
    case When::Closed:
        break;
    case When::Listening:
        QCOMPARE(station.protocol.wait(), StartResult::Started);
        break;
    case When::Connecting:
        QVERIFY(server.listen(port));
        QCOMPARE(station.protocol.connectToHost(), StartResult::Started);
        break;
    case When::Broken:
        QCOMPARE(station.protocol.connectToHost(), StartResult::Started);
        QVERIFY(station.waitForReports({"connect failed"}));
        station.reports.clear();
        break;
    }
    // Taken before the refused call, so that the comparison below proves the call left the state
    // alone.
    const TcpSocket::State state = station.state();

    QCOMPARE(station.protocol.sendChatLine("hello"), std::nullopt);
    QVERIFY(!station.protocol.lastError().isEmpty());
    QCOMPARE(station.state(), state);
    QVERIFY(station.reports.isEmpty());

    // Nothing of the refused line turns up once a connection is there.
    if (when == When::Listening) {
        RawClient peer;
        QVERIFY(peer.connectTo(QHostAddress::LocalHost, port));
        QVERIFY(station.waitForReports({"accepted"}));
        QVERIFY(station.protocol.sendChatLine("ok"));
        // Only the greeting and the new line arrive, so the refused "hello" was not kept for
        // later.
        QVERIFY(peer.peer().waitForReceived("0F1" + hex("91be9859") + "> ok"));
    } else if (when == When::Connecting) {
        QVERIFY(station.waitForState(TcpSocket::State::Connected));
        QVERIFY(station.protocol.sendChatLine("ok"));
        RawPeer *peer = server.waitForPeer();
        QVERIFY(peer);
        QVERIFY(peer->waitForReceived(hex("91be9859") + "> ok"));
    }
}

// A refused wait() leaves the socket closed and an error text behind, and is no dead end: once the
// port is free, the same protocol can listen without another prepare().
void TestHotlineProtocol::waitRefusedWhenPortInUse()
{
    RawServer other;
    QVERIFY(other.listen());
    Workstation host(Host, "花子", other.port());
    host.protocol.prepare();
    QCOMPARE(host.protocol.wait(), StartResult::Refused);
    QVERIFY(!host.protocol.lastError().isEmpty());
    QVERIFY(host.protocol.isClosed());

    other.close();
    QCOMPARE(host.protocol.wait(), StartResult::Started);
}

// Each of these is turned down before an attempt starts. "pc01:1000" shows that the setting takes
// a host only, not a port along with it.
void TestHotlineProtocol::connectRefusedForBadHost_data()
{
    QTest::addColumn<QString>("badHost");
    QTest::newRow("empty host") << QString();
    QTest::newRow("space in the name") << QString("pc 01");
    QTest::newRow("port in the host") << QString("pc01:1000");
}

void TestHotlineProtocol::connectRefusedForBadHost()
{
    QFETCH(QString, badHost);
    RawServer server;
    QVERIFY(server.listen());
    Workstation client(Client, "太郎", server.port());
    client.protocol.prepare();
    QCOMPARE(client.protocol.connectToHost(), StartResult::Started);
    RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);
    QVERIFY(client.waitForState(TcpSocket::State::Connected));

    // Still leaves the old connection properly before the new host is refused.
    client.settings.write(settings::Host, badHost);
    // Refused concerns the new host only; the old connection is given up all the same, so the
    // client ends up closed and not still connected.
    QCOMPARE(client.protocol.connectToHost(), StartResult::Refused);
    QVERIFY(!client.protocol.lastError().isEmpty());
    QVERIFY(client.protocol.isClosed());
    QVERIFY(peer->waitForDisconnected());
    // The goodbye is the only thing the old peer ever received.
    QCOMPARE(peer->received(), QByteArray("0F2"));
}

// Sockets and signals need an event loop but no windows, so the application object without a GUI
// is enough.
QTEST_GUILESS_MAIN(TestHotlineProtocol)
#include "tst_hotline_protocol.moc"
