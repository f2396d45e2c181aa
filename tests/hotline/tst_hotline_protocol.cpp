// SPDX-License-Identifier: GPL-3.0-or-later
// The hotline's connection and server over real sockets on loopback: two of our
// workstations talking, and one of ours against a plain socket that checks every byte on
// the wire.
#include "hotline_connection.h"
#include "hotline_protocol.h"
#include "hotline_server.h"

#include "event_fence.h"
#include "raw_tcp_peer.h"
#include "settings_store.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using hotline::Connection;
using hotline::Role;
using hotline::Server;
using hotline::StartResult;
using testing::RawClient;
using testing::RawPeer;
using testing::RawServer;

namespace {

// fromHex() skips characters that are not hex digits, so the spaces in the literals only mark off
// the parts of a message: in "91be9859 3e20 97b989f0" they set the name 太郎, the separator "> " and
// the text apart, and ten bytes come out.
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// One workstation as its window runs the hotline: its settings file in a folder of its
// own, its server, one connection at a time, and every report handed to the window, in
// order.
struct Workstation
{
    // The Host setting is used by connectTo() alone, so a station that just waits may leave it
    // empty. "accepted" is appended before adopt() attaches the handlers, so it comes ahead of
    // whatever the new connection reports.
    explicit Workstation(const QString &name, const QString &host = QStringLiteral("127.0.0.1"))
    {
        settings.write(settings::UserName, name);
        settings.write(settings::Host, host);
        QObject::connect(&server, &Server::accepted, &home, [this](Connection *accepted) {
            reports << "accepted";
            adopt(accepted);
        });
    }

    // The host waits: any connection ends without a word, then the server listens.
    StartResult wait(quint16 port)
    {
        // drop() detaches and closes without calling leave(), which is what keeps "0F2" off the
        // wire here, unlike in connectTo().
        drop();
        return server.listen(port);
    }
    // The client connects: the old connection leaves ("0F2" when up), then a new one is
    // made, reading the name and the host now.
    StartResult connectTo(quint16 port, std::chrono::milliseconds timeout = hotline::ConnectTimeout)
    {
        // leave() has to come before drop(): drop() closes the connection, and after that "0F2"
        // could no longer go out. Closing the server as well keeps a station from listening and
        // connecting at the same time.
        if (connection)
            connection->leave();
        drop();
        server.close();
        auto *made = new Connection(settings, &home);
        const StartResult result = made->connectTo(settings.read(settings::Host), port, timeout);
        // A refusal is known at once, before the connection is adopted, so it is deleted here and
        // its error text must be copied first. The old connection is already dropped and the
        // server closed, so the station ends up closed.
        if (result == StartResult::Refused) {
            lastError = made->errorString();
            delete made;
            return result;
        }
        // The handlers are attached only now, after connectTo() has returned. A report emitted
        // inside that call would be lost, and a test waiting for it would time out.
        adopt(made);
        return result;
    }
    std::optional<QString> sendChatLine(const QString &text)
    {
        // With no connection there is nobody to ask for an error, so lastError keeps its old
        // value. Callers may expect a text there only when a connection exists.
        if (!connection)
            return std::nullopt;
        const std::optional<QString> line = connection->sendChatLine(text);
        if (!line)
            lastError = connection->errorString();
        return line;
    }

    bool isConnected() const { return connection && connection->isConnected(); }
    // A listening station is not closed, though it has no connection. After the peer has left, the
    // closed connection is still held here, so both a null pointer and a closed connection have to
    // count.
    bool isClosed() const
    {
        return (!connection || connection->isClosed()) && !server.isListening();
    }
    // An attempt that failed, or a connection the peer ended that is not closed yet.
    bool isBroken() const
    {
        // An attempt still under way gives true here as well, so the tests wait for "connect
        // failed" before they rely on this.
        return connection && !connection->isConnected() && !connection->isClosed();
    }

    void adopt(Connection *made)
    {
        // Dropping first keeps the station at one connection. On the connecting path the old one
        // is gone already and drop() returns at once. setParent() matters for an accepted
        // connection, which was not made as a child of home.
        drop();
        made->setParent(&home);
        connection = made;
        QObject::connect(made, &Connection::confirmed, &home, [this] { reports << "confirmed"; });
        // Records whether the connection was already closed while its own signal was being
        // delivered. The field starts as true, so a test expecting false fails if this handler
        // never ran.
        QObject::connect(made, &Connection::peerLeft, &home, [this, made] {
            reports << "peer left";
            closedDuringPeerLeft = made->isClosed();
        });
        QObject::connect(made, &Connection::incomingLine, &home,
                         [this](const QString &text) { reports << "line: " + text; });
        QObject::connect(made, &Connection::connectFailed, &home,
                         [this] { reports << "connect failed"; });
    }
    void drop()
    {
        if (!connection)
            return;
        // Detaching home first keeps close() from adding to the reports. deleteLater() leaves the
        // object alive until the event loop gets to it, so drop() may run while one of the
        // connection's signals is still being handled. The QPointer would clear itself only at
        // that deletion, hence the explicit nullptr.
        connection->disconnect(&home);
        connection->close();
        connection->deleteLater();
        connection = nullptr;
    }

    // Says on failure what it waited for.
    bool waitForConnected()
    {
        // Looks at the state first, since a connection that is already up will not signal again.
        // Being connected means the socket is up; "confirmed" is a separate report that needs the
        // host's "0F1".
        if (isConnected())
            return true;
        if (connection && testing::waitUntil(connection.data(), &Connection::connected, [&] {
                return isConnected();
            }))
            return true;
        qWarning() << "waited in vain for the connection to come up";
        return false;
    }
    // Waits on the reports themselves: each one looks again, on the connection there is
    // then.
    bool waitForReports(const QStringList &expected)
    {
        (void)testing::waitUntilWoken(
            [&](QEventLoop &loop) {
                // The loop is the receiver, so these links end with it. Listening for accepted as
                // well matters on a host that has no connection yet: it wakes the wait, which then
                // finds the new connection.
                QObject::connect(&server, &Server::accepted, &loop, &QEventLoop::quit);
                if (Connection *c = connection) {
                    // These three signals share one member pointer type and can stand in one list.
                    // incomingLine carries a QString, so its type differs and it is connected on
                    // its own.
                    for (const auto signal : {&Connection::confirmed, &Connection::peerLeft,
                                              &Connection::connectFailed})
                        QObject::connect(c, signal, &loop, &QEventLoop::quit);
                    QObject::connect(c, &Connection::incomingLine, &loop, &QEventLoop::quit);
                }
            },
            [&] { return reports.size() >= expected.size(); }, testing::PeerTimeoutMs);
        // The wait ends once enough reports are there, or at the timeout; this comparison then
        // decides. Since reports pile up until a test clears them, the expected list must hold the
        // earlier ones too, in order: "accepted", then "accepted", "line: …".
        if (reports != expected)
            qWarning() << "reports:" << reports << "expected:" << expected;
        return reports == expected;
    }

    // The order of the members matters. The store is built on the folder's path and the server on
    // the store, so each must come after what it uses. home is destroyed after the server, and
    // QObject's destructor cuts its signal links before deleting its children, so a connection
    // dying then cannot append to reports, which is gone by that time.
    QTemporaryDir dir;
    settings::SettingsStore settings{dir.path()};
    QObject home; // owns the connections
    Server server{settings};
    QPointer<Connection> connection;
    QStringList reports;
    QString lastError;
    bool closedDuringPeerLeft = true;
};

// Lets `host` wait on `port` and connects `client` to it: true once the client has the
// host's greeting.
bool greetedByWaitingHost(Workstation &host, RawClient &client, quint16 port)
{
    // The && chain fixes the order: the port must be listening before the client connects, and the
    // greeting shows that the host has taken the connection, not merely that the system completed
    // it.
    return host.wait(port) == StartResult::Started
           && client.connectTo(QHostAddress::LocalHost, port)
           && client.peer().waitForReceived("0F1");
}

// The connection's socket, to see each arrival, whatever it reports.
QTcpSocket *socketOf(Connection &connection)
{
    // Finds the socket as a descendant in the object tree, so it depends on the socket having the
    // connection, or a child of it, as its parent. The result is null when there is none, which
    // callers must check.
    return connection.findChild<QTcpSocket *>();
}

// Mostly the end that our own workstation plays, with a raw socket at the other. In
// nameReadOncePerConnection both ends are workstations, and the value picks the one that speaks.
enum class Side { Host, Client };

} // namespace

// Qt Test runs the slots in the order of declaration, each once per row of the _data slot with its
// name. The class has no fields: every test builds its own stations and sockets, so nothing
// carries over from one to the next.
class TestHotlineProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wholeExchangeOnPort1000();
    void roleFromSetting_data();
    void roleFromSetting();
    void hostSpeaksFirstOnTheWire();
    void clientLeavesWithControlText();
    void chatLineOnTheWire_data();
    void chatLineOnTheWire();
    void nameReadOncePerConnection_data();
    void nameReadOncePerConnection();
    void classifiesEachChunkWhole_data();
    void classifiesEachChunkWhole();
    void waitWhileConnectedClosesWithoutAWord();
    void peerGoneWithoutNoticeHasLeft_data();
    void peerGoneWithoutNoticeHasLeft();
    void connectWhileNotConnectedSendsNothing_data();
    void connectWhileNotConnectedSendsNothing();
    void secondClientRefusedFirstUndisturbed();
    void peersAtOnceOnlyFirstTaken();
    void refusedSendChangesNothing_data();
    void refusedSendChangesNothing();
    void waitRefusedWhenPortInUse();
    void connectRefusedForBadHost_data();
    void connectRefusedForBadHost();
    void failedAttemptToldFromEventLoop_data();
    void failedAttemptToldFromEventLoop();
    void endedAttemptReportsNoFailure_data();
    void endedAttemptReportsNoFailure();
};

void TestHotlineProtocol::wholeExchangeOnPort1000()
{
    // The well-known port may be closed to an ordinary user, so the test is skipped with the
    // reason instead of failing. The other tests take a free port.
    if (const std::optional<QString> forbidden = testing::listeningForbidden(hotline::HotlinePort))
        QSKIP(qPrintable(*forbidden));
    // The host's own Host setting is empty on purpose, as waiting does not read it. The client
    // uses a name instead of an address, so the lookup is part of the exchange. It is held by
    // pointer so that it can be destroyed midway.
    Workstation host("花子", QString());
    auto client = std::make_unique<Workstation>("太郎", "localhost");

    QCOMPARE(host.wait(hotline::HotlinePort), StartResult::Started);
    QCOMPARE(client->connectTo(hotline::HotlinePort), StartResult::Started);
    QVERIFY(host.waitForReports({"accepted"}));
    QVERIFY(client->waitForReports({"confirmed"}));
    QVERIFY(host.isConnected());
    QVERIFY(client->isConnected());
    // Taking a client ends the listening; this is why the reconnect further down finds nobody
    // until wait() is called again.
    QVERIFY(!host.server.isListening());

    QCOMPARE(client->sendChatLine("こんにちは"), QString("太郎> こんにちは"));
    QVERIFY(host.waitForReports({"accepted", "line: 太郎> こんにちは"}));
    QCOMPARE(host.sendChatLine("はい、どうぞ"), QString("花子> はい、どうぞ"));
    QVERIFY(client->waitForReports({"confirmed", "line: 花子> はい、どうぞ"}));
    // The sender gets its line back with the wave dash as it was typed, while the host below
    // reports the form that came through the wire encoding.
    QCOMPARE(client->sendChatLine("よろしく〜"), QString("太郎> よろしく〜"));
    // The wave dash arrives in Windows' form, U+FF5E.
    QVERIFY(
        host.waitForReports({"accepted", "line: 太郎> こんにちは", "line: 太郎> よろしく\uFF5E"}));

    // Connecting again: the host hears that the client leaves and does not listen, so the
    // new attempt fails until the host waits again.
    host.reports.clear();
    client->reports.clear();
    // The call still returns Started, although the host is no longer listening: the refusal by the
    // system arrives later, as the report "connect failed".
    QCOMPARE(client->connectTo(hotline::HotlinePort), StartResult::Started);
    QVERIFY(host.waitForReports({"peer left"}));
    QVERIFY(host.isClosed());
    QVERIFY(client->waitForReports({"connect failed"}));
    QVERIFY(client->isBroken());
    QCOMPARE(client->sendChatLine("もしもし"), std::nullopt);

    // The client's connection is broken at this point, so its next connectTo() has nobody to take
    // leave of. The host's list therefore goes from "peer left" straight to "accepted".
    QCOMPARE(host.wait(hotline::HotlinePort), StartResult::Started);
    QCOMPARE(client->connectTo(hotline::HotlinePort), StartResult::Started);
    QVERIFY(host.waitForReports({"peer left", "accepted"}));
    QVERIFY(client->waitForReports({"connect failed", "confirmed"}));

    // A window that closes sends nothing; the other side sees the connection end and
    // takes it as the peer leaving.
    client.reset();
    QVERIFY(host.waitForReports({"peer left", "accepted", "peer left"}));
    QVERIFY(host.isClosed());
    QCOMPARE(host.sendChatLine("あれ？"), std::nullopt);
}

void TestHotlineProtocol::roleFromSetting_data()
{
    // The setting must match exactly one ASCII digit. It is not read as a number: "02" would give
    // 2 and the full-width digit might too, yet both mean no role.
    QTest::addColumn<QString>("role");
    QTest::addColumn<Role>("expected");
    QTest::newRow("client") << QString("1") << Role::Client;
    QTest::newRow("host") << QString("2") << Role::Host;
    QTest::newRow("empty") << QString() << Role::None;
    QTest::newRow("other digit") << QString("3") << Role::None;
    QTest::newRow("zero-padded") << QString("02") << Role::None;
    QTest::newRow("full-width digit") << QString("２") << Role::None;
}

void TestHotlineProtocol::roleFromSetting()
{
    QFETCH(QString, role);
    QFETCH(Role, expected);
    QCOMPARE(hotline::roleFromSetting(role), expected);
}

void TestHotlineProtocol::hostSpeaksFirstOnTheWire()
{
    const quint16 port = testing::freePort();
    Workstation host("花子");
    QCOMPARE(host.wait(port), StartResult::Started);
    QCOMPARE(host.server.port(), port);
    QVERIFY(!host.isConnected());

    RawClient peer;
    QVERIFY(peer.connectTo(QHostAddress::LocalHost, port));
    // The greeting is exactly three bytes, with no line end, and the host sends it before the
    // client has said anything.
    QVERIFY(peer.peer().waitForReceived(hex("304631")));
    QVERIFY(host.waitForReports({"accepted"}));
    QVERIFY(host.isConnected());

    peer.peer().send(hex("91be9859 3e20 82b182f182c982bf82cd"));
    QVERIFY(host.waitForReports({"accepted", "line: 太郎> こんにちは"}));
    QVERIFY(host.sendChatLine("はい、どうぞ"));
    // The peer's received bytes add up over the connection, so the expected value starts with the
    // greeting 304631 and the line follows it directly, with nothing in between.
    QVERIFY(peer.peer().waitForReceived(hex("304631 89d48e71 3e20 82cd82a2814182c782a482bc")));
}

void TestHotlineProtocol::clientLeavesWithControlText()
{
    RawServer server;
    QVERIFY(server.listen());
    Workstation client("太郎");
    QCOMPARE(client.connectTo(server.port()), StartResult::Started);
    RawPeer *first = server.waitForPeer(0);
    QVERIFY(first);
    QVERIFY(client.waitForConnected());
    // The raw server has not spoken yet. A connected socket alone gives no report; the client
    // waits for the host's "0F1".
    QVERIFY(client.reports.isEmpty()); // connected, but not confirmed yet
    first->send("0F1");
    QVERIFY(client.waitForReports({"confirmed"}));
    QVERIFY(client.sendChatLine("了解"));
    QVERIFY(first->waitForReceived(hex("91be9859 3e20 97b989f0")));

    // The host is read anew at every connect.
    client.settings.write(settings::Host, "::1");
    // connectTo() sends "0F2" on the old connection, closes it and makes the new one to "::1". The
    // peer address seen below is the IPv6 loopback, which proves that the changed setting was
    // used.
    QCOMPARE(client.connectTo(server.port()), StartResult::Started);
    QVERIFY(first->waitForDisconnected());
    // The whole traffic of the first connection: the chat line and then 304632, run together. The
    // client does not answer the greeting, so nothing stands before the line.
    QCOMPARE(first->received(), hex("91be9859 3e20 97b989f0 304632"));
    RawPeer *second = server.waitForPeer(1);
    QVERIFY(second);
    QCOMPARE(second->socket()->peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
    QVERIFY(client.waitForConnected());
    QVERIFY(client.sendChatLine("まだいる"));
    QVERIFY(second->waitForReceived(hex("91be9859 3e20 82dc82be82a282e9")));
}

void TestHotlineProtocol::chatLineOnTheWire_data()
{
    // The wire form is the name, "> " and the text, without trimming and without a line end. Three
    // typed spaces therefore make four after the ">", and an empty name still leaves "> ".
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QString("Taro") << QString("hello") << QByteArray("Taro> hello");
    QTest::newRow("empty name") << QString() << QString("hello") << QByteArray("> hello");
    QTest::newRow("spaces only, as typed")
        << QString("Taro") << QString("   ") << QByteArray("Taro>    ");
    QTest::newRow("Japanese") << QString("花子") << QString("はい、どうぞ")
                              << hex("89d48e71 3e20 82cd82a2814182c782a482bc");
    // U+301C as Linux input methods type it goes out as Windows' wave dash.
    QTest::newRow("wave dash") << QString("太郎") << QString("よろしく〜")
                               << hex("91be9859 3e20 82e682eb82b582ad8160");
    // A name and text that are control texts themselves do no harm to the exchange, since the
    // receiver compares the whole chunk and "0F1> 0F2" equals neither.
    QTest::newRow("looks like a control text")
        << QString("0F1") << QString("0F2") << QByteArray("0F1> 0F2");
}

void TestHotlineProtocol::chatLineOnTheWire()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    RawServer server;
    QVERIFY(server.listen());
    Workstation client(name);
    QCOMPARE(client.connectTo(server.port()), StartResult::Started);
    // The raw server never sends "0F1" here, so this also shows that a client may send as soon as
    // it is connected, without being confirmed.
    QVERIFY(client.waitForConnected());
    RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);

    QCOMPARE(client.sendChatLine(text), name + "> " + text);
    QVERIFY(peer->waitForReceived(bytes));
}

// The name is read when the connection is made (the client's connect, the host's accept):
// a name saved meanwhile counts from the next connection.
void TestHotlineProtocol::nameReadOncePerConnection_data()
{
    QTest::addColumn<Side>("side");
    QTest::newRow("host") << Side::Host;
    QTest::newRow("client") << Side::Client;
}

void TestHotlineProtocol::nameReadOncePerConnection()
{
    QFETCH(Side, side);
    const quint16 port = testing::freePort();
    Workstation host("花子");
    Workstation client("太郎");
    Workstation &speaker = side == Side::Host ? host : client;
    Workstation &listener = side == Side::Host ? client : host;
    const QString oldName = speaker.settings.read(settings::UserName);
    // Also used for the second round, when both stations still hold the old connection. Each call
    // drops its own side's old one, so its end is not reported and "confirmed" stands alone. The
    // client's "confirmed" needs the host's greeting, so by then the host has accepted.
    const auto talk = [&] {
        host.reports.clear();
        client.reports.clear();
        if (host.wait(port) != StartResult::Started
            || client.connectTo(port) != StartResult::Started)
            return false;
        const QStringList greeted{"confirmed"};
        return client.waitForReports(greeted) && host.isConnected();
    };
    QVERIFY(talk());
    client.reports.clear();
    host.reports.clear();

    // The file changes while the connection is up. The line below must still carry the old name,
    // both in what the sender gets back and in what the other side reports.
    speaker.settings.write(settings::UserName, "次郎");
    QCOMPARE(speaker.sendChatLine("一"), oldName + "> 一");
    QVERIFY(listener.waitForReports({"line: " + oldName + "> 一"}));
    QCOMPARE(speaker.connection->name(), oldName);

    // A new connection, the same settings file: the new name.
    QVERIFY(talk());
    client.reports.clear();
    host.reports.clear();
    QCOMPARE(speaker.sendChatLine("二"), QString("次郎> 二"));
    QVERIFY(listener.waitForReports({"line: 次郎> 二"}));
}

void TestHotlineProtocol::classifiesEachChunkWhole_data()
{
    QTest::addColumn<Side>("side");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<bool>("staysConnected");

    // staysConnected defaults to true, so a row names it only when its chunk ends the connection.
    struct Case
    {
        const char *name;
        QList<QByteArray> chunks;
        QStringList reports;
        bool staysConnected = true;
    };
    // A chunk is a control text only if it is nothing but that text; otherwise the whole chunk is
    // a line. "0F3" to "0F7" give no report, and the line after them shows the connection still
    // works. Only half a character is held back: 82 alone waits, and b1 completes it to こ, whereas
    // b1 by itself is a whole half-width ｱ. In 889f the last byte could also begin a character, so
    // a chunk must be read from its start to know whether its end is complete.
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
        {"a second byte in the lead byte range ends a whole character",
         {hex("889f"), "A"},
         {"line: 亜", "line: A"}},
        {"half-width katakana is one byte", {hex("b1"), hex("b1")}, {"line: ｱ", "line: ｱ"}},
    };
    // Every case runs for both roles, because the rules for incoming bytes are the same once the
    // connection is up.
    for (const Side side : {Side::Host, Side::Client}) {
        for (const Case &c : cases) {
            QTest::addRow("%s: %s", side == Side::Host ? "host" : "client", c.name)
                << side << c.chunks << c.reports << c.staysConnected;
        }
    }
}

void TestHotlineProtocol::classifiesEachChunkWhole()
{
    QFETCH(Side, side);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, reports);
    QFETCH(bool, staysConnected);

    RawServer server;
    RawClient client;
    RawPeer *peer = nullptr;
    std::unique_ptr<Workstation> station;
    if (side == Side::Host) {
        const quint16 port = testing::freePort();
        station = std::make_unique<Workstation>("花子");
        QVERIFY(greetedByWaitingHost(*station, client, port));
        peer = &client.peer();
        // Waiting for "accepted" before the list is cleared keeps it from turning up among the
        // reports that the row compares.
        QVERIFY(station->waitForReports({"accepted"}));
    } else {
        QVERIFY(server.listen());
        station = std::make_unique<Workstation>("太郎");
        QCOMPARE(station->connectTo(server.port()), StartResult::Started);
        peer = server.waitForPeer();
        QVERIFY(peer);
        QVERIFY(station->waitForConnected());
    }
    station->reports.clear();
    Connection *connection = station->connection;

    // One chunk at a time: the next goes out only after the last one has been handled.
    QTcpSocket *socket = socketOf(*connection);
    QVERIFY(socket);
    // readyRead is counted instead of reports because some chunks give no report, such as "0F3" or
    // a lone lead byte. Without a wait per chunk, TCP could join two of them and change the
    // result.
    QSignalSpy arrivals(socket, &QIODevice::readyRead);
    for (const QByteArray &chunk : chunks) {
        // The count is taken before sending. If the chunk arrives while send() is still running,
        // the count has already risen and wait() is skipped; waiting then would be for a signal
        // that never comes.
        const qsizetype handled = arrivals.count();
        peer->send(chunk);
        QVERIFY(arrivals.count() > handled || arrivals.wait(testing::PeerTimeoutMs));
    }
    QCOMPARE(station->reports, reports);
    QCOMPARE(connection->isConnected(), staysConnected);
    if (!staysConnected) {
        // The order at "0F2": the window hears of it first, while the connection is still open,
        // and the connection closes afterwards.
        QVERIFY(!station->closedDuringPeerLeft);
        QVERIFY(connection->isClosed());
        QVERIFY(peer->waitForDisconnected());
    }
}

void TestHotlineProtocol::waitWhileConnectedClosesWithoutAWord()
{
    const quint16 port = testing::freePort();
    Workstation host("花子");
    RawClient first;
    QVERIFY(greetedByWaitingHost(host, first, port));
    QVERIFY(host.waitForReports({"accepted"}));
    QVERIFY(host.isConnected());

    // The second wait() drops the live connection. The first client sees the end with nothing
    // after the greeting, no "0F2". The host is then neither connected nor closed, because it
    // listens again.
    QCOMPARE(host.wait(port), StartResult::Started);
    QVERIFY(first.peer().waitForDisconnected());
    QCOMPARE(first.peer().received(), QByteArray("0F1"));
    QVERIFY(!host.isConnected());
    QVERIFY(!host.isClosed());

    RawClient second;
    QVERIFY(second.connectTo(QHostAddress::LocalHost, port));
    QVERIFY(second.peer().waitForReceived("0F1"));
    // There is no "peer left" between the two: the host ended the first connection itself, and
    // drop() had detached its handlers.
    QVERIFY(host.waitForReports({"accepted", "accepted"}));
}

// The ways a peer can vanish without "0F2": an orderly end, a reset that reaches the socket as an
// error, and an end right behind a line that must still be delivered first.
enum class Gone { Closed, Reset, ClosedAfterLine };

void TestHotlineProtocol::peerGoneWithoutNoticeHasLeft_data()
{
    QTest::addColumn<Side>("side");
    QTest::addColumn<Gone>("gone");
    QTest::addColumn<QStringList>("reports");
    // The first entry is what each role reports when the connection is up. The test waits for that
    // entry alone before it lets the peer vanish.
    const QStringList left{"confirmed", "peer left"};
    const QStringList hostLeft{"accepted", "peer left"};
    QTest::newRow("client: the host closes") << Side::Client << Gone::Closed << left;
    QTest::newRow("client: the host's connection is reset") << Side::Client << Gone::Reset << left;
    QTest::newRow("client: a last line, then the host closes")
        << Side::Client << Gone::ClosedAfterLine
        << QStringList{"confirmed", "line: 花子> さようなら", "peer left"};
    QTest::newRow("host: the client closes") << Side::Host << Gone::Closed << hostLeft;
    QTest::newRow("host: the client's connection is reset")
        << Side::Host << Gone::Reset << hostLeft;
}

void TestHotlineProtocol::peerGoneWithoutNoticeHasLeft()
{
    QFETCH(Side, side);
    QFETCH(Gone, gone);
    QFETCH(QStringList, reports);

    RawServer server;
    RawClient rawClient;
    if (side == Side::Client)
        QVERIFY(server.listen());
    // In the client case the raw server chooses the port, so it must be listening before the port
    // is asked for.
    const quint16 port = side == Side::Client ? server.port() : testing::freePort();
    Workstation me("太郎");
    RawPeer *peer = nullptr;
    if (side == Side::Client) {
        QCOMPARE(me.connectTo(port), StartResult::Started);
        peer = server.waitForPeer();
        QVERIFY(peer);
        peer->send("0F1");
    } else {
        QCOMPARE(me.wait(port), StartResult::Started);
        QVERIFY(rawClient.connectTo(QHostAddress::LocalHost, port));
        peer = &rawClient.peer();
        QVERIFY(peer->waitForReceived("0F1"));
    }
    QVERIFY(me.waitForReports({reports.first()}));
    // The pointer stays valid after the peer has left: the station keeps its closed connection
    // until the next drop().
    Connection *connection = me.connection;

    switch (gone) {
    case Gone::Closed:
        peer->socket()->disconnectFromHost();
        break;
    case Gone::Reset:
        peer->reset();
        break;
    case Gone::ClosedAfterLine:
        // disconnectFromHost() writes out pending data before it closes, so the line and the end
        // reach the client close together, and the line must not be lost to the close.
        peer->send(hex("89d48e71 3e20 82b382e682a482c882e7"));
        peer->socket()->disconnectFromHost();
        break;
    }
    QVERIFY(me.waitForReports(reports));
    // As after "0F2": the connection is closed once the window has had the report.
    QVERIFY(!me.closedDuringPeerLeft);
    QVERIFY(connection->isClosed());
    QCOMPARE(me.sendChatLine("もしもし"), std::nullopt);
    // Told once only.
    QVERIFY(testing::passQueuedCalls());
    // Running the queued calls first gives a second "peer left", one from the error and one from
    // the disconnect for instance, the chance to show up here.
    QCOMPARE(me.reports, reports);
}

// What the client's old connection looks like when connectTo() is called again. In none of these
// states is there a peer to say "0F2" to.
enum class Before { Connecting, AttemptFailed, PeerClosed };

void TestHotlineProtocol::connectWhileNotConnectedSendsNothing_data()
{
    QTest::addColumn<Before>("before");
    QTest::newRow("connecting") << Before::Connecting;
    QTest::newRow("broken: the attempt failed") << Before::AttemptFailed;
    QTest::newRow("closed: the peer closed, which counts as leaving") << Before::PeerClosed;
}

void TestHotlineProtocol::connectWhileNotConnectedSendsNothing()
{
    QFETCH(Before, before);
    RawServer server;
    // The port is fixed beforehand because in the AttemptFailed case nobody may listen on it at
    // first, and the server must then open on that same port.
    const quint16 port = testing::freePort();
    Workstation client("太郎");
    switch (before) {
    case Before::Connecting:
        QVERIFY(server.listen(port));
        QCOMPARE(client.connectTo(port), StartResult::Started);
        QVERIFY(!client.isConnected() && !client.isClosed());
        break;
    case Before::AttemptFailed:
        QCOMPARE(client.connectTo(port), StartResult::Started);
        QVERIFY(client.waitForReports({"connect failed"}));
        QVERIFY(client.isBroken());
        client.reports.clear();
        QVERIFY(server.listen(port));
        break;
    case Before::PeerClosed:
        QVERIFY(server.listen(port));
        QCOMPARE(client.connectTo(port), StartResult::Started);
        QVERIFY(server.waitForPeer(0));
        QVERIFY(client.waitForConnected());
        server.waitForPeer(0)->socket()->disconnectFromHost();
        QVERIFY(client.waitForReports({"peer left"}));
        client.reports.clear();
        break;
    }

    QCOMPARE(client.connectTo(port), StartResult::Started);
    QVERIFY(client.waitForConnected());
    QVERIFY(client.sendChatLine("hi"));
    // The bytes of all the server's connections are taken together: four for the name, two for ">
    // " and two for "hi" make eight. A stray "0F2" sent on the earlier connection would spoil the
    // comparison below.
    QVERIFY2(server.waitForReceivedByAll(8), "the line did not reach the host in full");
    QCOMPARE(server.receivedByAll(), hex("91be9859 3e20 6869"));
    QVERIFY(client.reports.isEmpty());
}

void TestHotlineProtocol::secondClientRefusedFirstUndisturbed()
{
    const quint16 port = testing::freePort();
    Workstation host("花子");
    RawClient first;
    QVERIFY(greetedByWaitingHost(host, first, port));

    RawClient second;
    // The refusal comes from the system, as the host stopped listening when it took the first
    // client. The second one is not accepted and then closed, so the first notices nothing.
    QVERIFY(!second.connectTo(QHostAddress::LocalHost, port));
    QCOMPARE(second.socket().error(), QAbstractSocket::ConnectionRefusedError);

    first.peer().send(hex("91be9859 3e20 82dc82be82a282e9"));
    QVERIFY(host.waitForReports({"accepted", "line: 太郎> まだいる"}));
    QVERIFY(host.sendChatLine("はい、どうぞ"));
    QVERIFY(first.peer().waitForReceived(hex("304631 89d48e71 3e20 82cd82a2814182c782a482bc")));
    QVERIFY(!first.peer().isDisconnected());
}

// Two clients in the same moment, both taken by the system before the host looks: the
// host takes the first, and the second goes without a greeting.
void TestHotlineProtocol::peersAtOnceOnlyFirstTaken()
{
    const quint16 port = testing::freePort();
    Workstation host("花子");
    QCOMPARE(host.wait(port), StartResult::Started);
    // Plain sockets are used because waitForConnected() blocks without running the event loop. The
    // server thus cannot act between the two connects, and both are complete before it looks.
    QTcpSocket first;
    QTcpSocket second;
    RawPeer firstPeer(&first);
    RawPeer secondPeer(&second);
    first.connectToHost(QHostAddress::LocalHost, port);
    second.connectToHost(QHostAddress::LocalHost, port);
    // Both are in the listener's queue before the event loop hands either to the server.
    QVERIFY(first.waitForConnected(testing::PeerTimeoutMs));
    QVERIFY(second.waitForConnected(testing::PeerTimeoutMs));

    // This wait runs the event loop, so only now does the server take the first client. The second
    // ends without having received a byte.
    QVERIFY(firstPeer.waitForReceived("0F1"));
    QVERIFY(secondPeer.waitForDisconnected());
    QCOMPARE(secondPeer.received(), QByteArray());
    QCOMPARE(host.reports, QStringList{"accepted"});
    QVERIFY(host.isConnected());
    QVERIFY(!host.server.isListening());
    QVERIFY(!firstPeer.isDisconnected());
}

// The states in which a line cannot be sent. In Closed and Listening the station has no connection
// at all; in the other two it has one that is not up.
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
    Workstation station("太郎");
    RawServer server;
    switch (when) {
    case When::Closed:
        break;
    case When::Listening:
        QCOMPARE(station.wait(port), StartResult::Started);
        break;
    case When::Connecting:
        QVERIFY(server.listen(port));
        QCOMPARE(station.connectTo(port), StartResult::Started);
        break;
    case When::Broken:
        QCOMPARE(station.connectTo(port), StartResult::Started);
        QVERIFY(station.waitForReports({"connect failed"}));
        station.reports.clear();
        break;
    }
    // Captures the station's four state flags together, so that one comparison shows whether the
    // refused send altered any of them.
    const auto state = [&] {
        return std::tuple(station.isConnected(), station.isClosed(), station.isBroken(),
                          station.server.isListening());
    };
    const auto before = state();

    QCOMPARE(station.sendChatLine("hello"), std::nullopt);
    // Without a connection sendChatLine() returns early and leaves lastError empty, so a text is
    // expected only for Connecting and Broken.
    if (station.connection)
        QVERIFY(!station.lastError.isEmpty());
    QVERIFY(state() == before);
    QVERIFY(station.reports.isEmpty());

    // Nothing of the refused line turns up once a connection is there.
    if (when == When::Listening) {
        RawClient peer;
        QVERIFY(peer.connectTo(QHostAddress::LocalHost, port));
        QVERIFY(station.waitForReports({"accepted"}));
        QVERIFY(station.sendChatLine("ok"));
        // The refused "hello" would stand before "ok" if it had been kept for later. The greeting
        // comes first, since this station is the host.
        QVERIFY(peer.peer().waitForReceived("0F1" + hex("91be9859") + "> ok"));
    } else if (when == When::Connecting) {
        QVERIFY(station.waitForConnected());
        QVERIFY(station.sendChatLine("ok"));
        RawPeer *peer = server.waitForPeer();
        QVERIFY(peer);
        QVERIFY(peer->waitForReceived(hex("91be9859") + "> ok"));
    }
}

void TestHotlineProtocol::waitRefusedWhenPortInUse()
{
    RawServer other;
    QVERIFY(other.listen());
    Workstation host("花子");
    // The raw server holds the port, so listening fails at once. The failed call must leave the
    // server able to listen, because the same object succeeds below when the port is free.
    QCOMPARE(host.wait(other.port()), StartResult::Refused);
    QVERIFY(!host.server.errorString().isEmpty());
    QVERIFY(host.isClosed());

    other.close();
    QCOMPARE(host.wait(other.port()), StartResult::Started);
}

void TestHotlineProtocol::connectRefusedForBadHost_data()
{
    QTest::addColumn<QString>("badHost");
    // These values are refused before any attempt starts. A well-formed name that does not exist
    // is another matter: it starts and fails later, as in failedAttemptToldFromEventLoop.
    QTest::newRow("empty host") << QString();
    QTest::newRow("space in the name") << QString("pc 01");
    QTest::newRow("port in the host") << QString("pc01:1000");
}

void TestHotlineProtocol::connectRefusedForBadHost()
{
    QFETCH(QString, badHost);
    RawServer server;
    QVERIFY(server.listen());
    Workstation client("太郎");
    QCOMPARE(client.connectTo(server.port()), StartResult::Started);
    RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);
    QVERIFY(client.waitForConnected());

    // Still leaves the old connection properly before the new host is refused.
    client.settings.write(settings::Host, badHost);
    // The refusal comes after the old connection has been left, so the client is closed afterwards
    // and does not fall back to the earlier host. The peer gets "0F2" and nothing else.
    QCOMPARE(client.connectTo(server.port()), StartResult::Refused);
    QVERIFY(!client.lastError.isEmpty());
    QVERIFY(client.isClosed());
    QVERIFY(peer->waitForDisconnected());
    QCOMPARE(peer->received(), QByteArray("0F2"));
}

void TestHotlineProtocol::failedAttemptToldFromEventLoop_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answered"); // else the port gets no answer at all
    QTest::newRow("nobody listening") << QString("127.0.0.1") << true;
    QTest::newRow("unknown host name") << QString("no-such-host.invalid") << true;
    QTest::newRow("no answer within the timeout") << QString("127.0.0.1") << false;
}

void TestHotlineProtocol::failedAttemptToldFromEventLoop()
{
    QFETCH(QString, host);
    QFETCH(bool, answered);
    testing::UnansweredPort unanswered;
    QVERIFY(unanswered.port() != 0);
    Workstation client("太郎", host);
    // The lookup of an unknown name may take long here; it is not what the row is about.
    const auto timeout = std::chrono::milliseconds(answered ? 15000 : 50);
    QCOMPARE(client.connectTo(answered ? testing::freePort() : unanswered.port(), timeout),
             StartResult::Started);
    // A handler may show a modal dialog or close the connection: never inside the call.
    QVERIFY(client.reports.isEmpty());

    QVERIFY(client.waitForReports({"connect failed"}));
    QVERIFY(client.isBroken());
    QVERIFY(!client.connection->errorString().isEmpty());
    QCOMPARE(client.sendChatLine("x"), std::nullopt);

    // Closing turns the broken connection into a closed one. The handlers are still attached, so a
    // second report caused by the close would show in the comparison after the queued calls have
    // run.
    client.connection->close();
    QVERIFY(client.isClosed());
    QVERIFY(testing::passQueuedCalls());
    QCOMPARE(client.reports, QStringList{"connect failed"});
}

// An attempt that ended, by a connection or by a close, reports no failure later: each
// connection here has the same short timeout, and the one started last fails last.
void TestHotlineProtocol::endedAttemptReportsNoFailure_data()
{
    QTest::addColumn<bool>("connects"); // else it is closed while under way
    QTest::newRow("connected") << true;
    QTest::newRow("closed while connecting") << false;
}

void TestHotlineProtocol::endedAttemptReportsNoFailure()
{
    QFETCH(bool, connects);
    constexpr std::chrono::milliseconds timeout(50);
    RawServer server;
    QVERIFY(server.listen());
    testing::UnansweredPort unanswered;
    QVERIFY(unanswered.port() != 0);

    Workstation first("太郎");
    QCOMPARE(first.connectTo(connects ? server.port() : unanswered.port(), timeout),
             StartResult::Started);
    // Kept to check at the end that the connection still exists. If it had been deleted, the empty
    // list of reports would prove nothing.
    QPointer<Connection> firstConnection = first.connection;
    if (connects) {
        RawPeer *peer = server.waitForPeer();
        QVERIFY(peer);
        QVERIFY(first.waitForConnected());
    } else {
        // Closed, but kept, so that a late report would still reach its handlers.
        first.connection->close();
    }

    // Started after the first and with the same 50 ms, so once this one has reported its failure
    // the first one's time is over too, without a fixed sleep.
    Workstation last("花子");
    QCOMPARE(last.connectTo(unanswered.port(), timeout), StartResult::Started);
    QVERIFY(last.waitForReports({"connect failed"}));

    QVERIFY(firstConnection);
    // Even the connected case has no report: the raw server sends no greeting, so there is no
    // "confirmed", and a late "connect failed" would be the sole entry.
    QCOMPARE(first.reports, QStringList());
    QCOMPARE(firstConnection->isConnected(), connects);
    QCOMPARE(firstConnection->isClosed(), !connects);
}

// The guiless main creates a QCoreApplication, which gives the sockets and timers their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestHotlineProtocol)
#include "tst_hotline_protocol.moc"
