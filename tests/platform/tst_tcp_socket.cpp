// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP helpers against plain Qt sockets on loopback, on ports the system picks.
#include "tcp_socket.h"

#include "as_nobody.h"
#include "cp932.h"
#include "event_fence.h"
#include "raw_tcp_peer.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using testing::RawClient;
using testing::RawPeer;
using testing::RawServer;

namespace {

// In milliseconds; it limits a connect, a probe run and the arrival of a large send.
constexpr int AttemptTimeoutMs = 15000;

// A listener on a port the system picks that keeps the first connection it gets.
struct Listener
{
    Listener()
    {
        // The lambda holds `this`, so a Listener must stay where it was made; its QTcpServer
        // member already rules out copying. Connections that come while one is held stay pending
        // in the server.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            if (!taken)
                taken = server.nextPendingConnection();
        });
    }
    // The helper returns a reason only when it fails, so no value means the server listens. Port 0
    // lets the system pick, and serverPort() then tells which port it was.
    bool listen() { return !platform::tcp::listenOnAllAddresses(server, 0); }
    // The result of the wait is dropped, so a time-out shows as a null pointer that the caller
    // must check. The socket is a child of the server and dies with the Listener unless it is
    // given another parent.
    QTcpSocket *waitForTaken()
    {
        (void)testing::waitUntil(
            &server, &QTcpServer::newConnection, [&] { return bool(taken); },
            testing::PeerTimeoutMs);
        return taken;
    }

    QTcpServer server;
    // Becomes null by itself when the socket is deleted, so it can't dangle once a test has closed
    // the socket.
    QPointer<QTcpSocket> taken;
};

// A socket connected to `server` through the helper.
bool connectTo(QTcpSocket &socket, const QString &host, quint16 port)
{
    // A value here is a refusal on the spot. Without one the attempt has only begun, and
    // waitForConnected below blocks until it succeeds, fails or times out.
    if (platform::tcp::startConnect(socket, host, port))
        return false;
    return socket.waitForConnected(AttemptTimeoutMs);
}

} // namespace

class TestTcpSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listensOnIpv4AndIpv6_data();
    void listensOnIpv4AndIpv6();
    void listenRefusedWhenPortInUse();
    void listenOnPrivilegedPortRefusedForOrdinaryUser();
    void connectRefusedAtOnceOnlyForBadSettings_data();
    void connectRefusedAtOnceOnlyForBadSettings();
    void closeAfterWritingDeliversWhatWasSent_data();
    void closeAfterWritingDeliversWhatWasSent();
    void endedOnlyByThePeersEnd_data();
    void endedOnlyByThePeersEnd();
    void livenessSetOnTheSocket_data();
    void livenessSetOnTheSocket();
};

// The expected send timeout is the idle time plus all probe intervals: 10 + 5 x 3 = 25 s, or 25000
// ms, and 1 + 1 x 1 = 2 s, or 2000 ms.
void TestTcpSocket::livenessSetOnTheSocket_data()
{
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("sendTimeoutMs");
    QTest::newRow("the hotline's 10 s, every 5 s, 3 probes") << 10 << 5 << 3 << 25000;
    QTest::newRow("a test's short times") << 1 << 1 << 1 << 2000;
}

// The kernel holds what was asked, in its own units (seconds; the send timeout in ms).
void TestTcpSocket::livenessSetOnTheSocket()
{
    QFETCH(int, idle);
    QFETCH(int, interval);
    QFETCH(int, probes);
    QFETCH(int, sendTimeoutMs);
    Listener host;
    QVERIFY(host.listen());
    RawClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, host.server.serverPort()));
    QTcpSocket *taken = host.waitForTaken();
    QVERIFY(taken);
    QVERIFY(platform::tcp::watchLiveness(
        *taken, {std::chrono::seconds(idle), std::chrono::seconds(interval), probes}));
    // The options are read from the system's own descriptor, so the test sees what the kernel
    // holds and not what Qt or the helper remembers.
    const int fd = int(taken->socketDescriptor());
    const auto option = [fd](int level, int name) {
        // If getsockopt fails, the -1 stays and matches none of the expected values.
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(fd, level, name, &value, &size);
        return value;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), idle);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), interval);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), probes);
    QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), sendTimeoutMs);
}

void TestTcpSocket::listensOnIpv4AndIpv6_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::newRow("IPv4 loopback") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6 loopback") << QHostAddress(QHostAddress::LocalHostIPv6);
}

// The same listening call must serve both rows, so one server has to be reachable over IPv4 and
// IPv6. The reply shows that the accepted socket also carries data back.
void TestTcpSocket::listensOnIpv4AndIpv6()
{
    QFETCH(QHostAddress, address);
    Listener host;
    QVERIFY(host.listen());
    QVERIFY(host.server.serverPort() != 0);

    RawClient client;
    QVERIFY(client.connectTo(address, host.server.serverPort()));
    QTcpSocket *taken = host.waitForTaken();
    QVERIFY(taken);
    taken->write("pong");
    QVERIFY(client.peer().waitForReceived("pong"));
}

// The port is taken by another server first, then freed. The second attempt uses the same
// QTcpServer, so a refusal must leave it fit to listen later.
void TestTcpSocket::listenRefusedWhenPortInUse()
{
    RawServer other;
    QVERIFY(other.listen());
    QTcpServer host;
    const std::optional<QString> refused = platform::tcp::listenOnAllAddresses(host, other.port());
    QVERIFY(refused);
    QVERIFY(!refused->isEmpty());
    QVERIFY(!host.isListening());

    other.close();
    QCOMPARE(platform::tcp::listenOnAllAddresses(host, other.port()), std::nullopt);
    QVERIFY(host.isListening());
}

// Listening is tried in a separate probe program run as another user, since the test needs root to
// switch users and root itself would be allowed the port.
void TestTcpSocket::listenOnPrivilegedPortRefusedForOrdinaryUser()
{
    const testing::AsNobody probe(QStringLiteral(TCP_LISTEN_PROBE));
    if (!probe.switchesUser())
        QSKIP("needs root and setpriv to run the probe as another user");
    QFile start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // The file holds the lowest port an ordinary user may listen on. With 1024 port 1000 is
    // refused and the test goes on; with 1000 or less there is nothing to refuse. If the file
    // can't be opened, the test goes on too.
    if (start.open(QIODevice::ReadOnly) && start.readAll().trimmed().toInt() <= 1000)
        QSKIP("this system lets every user listen on port 1000");

    const auto timeout = std::chrono::milliseconds(AttemptTimeoutMs);
    // The same probe on a free port shows that it runs as that user at all.
    const auto free = probe.run({"0"}, testing::AsNobody::Output::Captured, timeout);
    if (!free || free->exitCode != 0)
        QSKIP(qPrintable("the probe does not run as nobody here: " + (free ? free->output : "")));
    QCOMPARE(free->output, QByteArray("listening\n"));

    const auto refused = probe.run({"1000"}, testing::AsNobody::Output::Captured, timeout);
    QVERIFY(refused);
    QCOMPARE(refused->exitCode, 1);
    // "refused: " has 9 characters and the line end is one more, so a size above 10 means that a
    // reason was given.
    QVERIFY2(refused->output.startsWith("refused: ") && refused->output.size() > 10,
             refused->output.constData());
}

void TestTcpSocket::connectRefusedAtOnceOnlyForBadSettings_data()
{
    // Nothing has to listen on this port: the accepted rows check only that an attempt began, not
    // how it ends.
    const quint16 port = testing::freePort();
    QTest::addColumn<QString>("host");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<bool>("refused");
    QTest::newRow("empty host") << QString() << port << true;
    QTest::newRow("space in the name") << QString("pc 01") << port << true;
    QTest::newRow("port in the host") << QString("pc01:1000") << port << true;
    QTest::newRow("path in the host") << QString("pc01/bbs") << port << true;
    // "::" may stand only once in an IPv6 address, so this can't be read as one.
    QTest::newRow("broken IPv6 address") << QString("::1::2") << port << true;
    QTest::newRow("no remote port") << QString("127.0.0.1") << quint16(0) << true;
    QTest::newRow("IPv4 address") << QString("127.0.0.1") << port << false;
    QTest::newRow("IPv6 address") << QString("::1") << port << false;
    QTest::newRow("host name") << QString("localhost") << port << false;
    // A name outside ASCII must not be taken for a bad setting; whether it can be looked up
    // doesn't matter here.
    QTest::newRow("Japanese computer name") << QString("けいり01") << port << false;
}

void TestTcpSocket::connectRefusedAtOnceOnlyForBadSettings()
{
    QFETCH(QString, host);
    QFETCH(quint16, port);
    QFETCH(bool, refused);
    QTcpSocket client;
    const std::optional<QString> reason = platform::tcp::startConnect(client, host, port);
    QCOMPARE(reason.has_value(), refused);
    if (refused) {
        QVERIFY(!reason->isEmpty());
        // A refused call must not have touched the socket, so that it can be used again with other
        // settings.
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    } else {
        QVERIFY(client.state() != QAbstractSocket::UnconnectedState);
    }
}

void TestTcpSocket::closeAfterWritingDeliversWhatWasSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("control text") << QString("0F2");
    // More than the system takes at once, so most of it is still in the socket at close.
    QTest::newRow("several megabytes") << QString("あいうえお").repeated(400'000);
}

void TestTcpSocket::closeAfterWritingDeliversWhatWasSent()
{
    QFETCH(QString, text);
    RawServer server;
    QVERIFY(server.listen());
    // Owns the socket until closeAfterWriting takes it over, so a check that fails earlier still
    // frees it.
    QObject owner;
    auto *client = new QTcpSocket(&owner);
    bool toldOwner = false;
    // Stands for an owner's own handler; the hand-over has to cut this connection before the
    // socket disconnects.
    QObject::connect(client, &QAbstractSocket::disconnected, &owner, [&] { toldOwner = true; });
    QVERIFY(connectTo(*client, "127.0.0.1", server.port()));
    RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);

    // Each of the five kana takes two bytes in CP932, so the large row sends 5 x 2 x 400,000 =
    // 4,000,000 bytes.
    const QByteArray bytes = platform::cp932::encode(text);
    QCOMPARE(client->write(bytes), bytes.size());
    // After the hand-over the socket deletes itself at a time of its own, so its life is followed
    // through a QPointer.
    const QPointer<QTcpSocket> going(client);
    platform::tcp::closeAfterWriting(client);
    // Reads the socket straight after the call, so the helper may delete it only later, from the
    // event loop, and not before it returns.
    QCOMPARE(client->parent(), nullptr);

    // Waiting runs the event loop, which the closing socket needs to send the rest of its buffer.
    QVERIFY(peer->waitForDisconnected(AttemptTimeoutMs));
    QCOMPARE(peer->received(), bytes);
    // It goes on its own, and its owner hears nothing of its end.
    QVERIFY(going.isNull() || QSignalSpy(going.data(), &QObject::destroyed).wait());
    QVERIFY(!toldOwner);
}

// Which end of the connection is tested: one opened by startConnect, or one accepted by a
// listening server.
enum class Side { Client, Host };
enum class End { PeerCloses, PeerResets, ClosedHere };

void TestTcpSocket::endedOnlyByThePeersEnd_data()
{
    QTest::addColumn<Side>("side");
    QTest::addColumn<End>("end");
    QTest::addColumn<bool>("ended");
    QTest::newRow("client: the peer closes") << Side::Client << End::PeerCloses << true;
    QTest::newRow("client: the peer resets") << Side::Client << End::PeerResets << true;
    QTest::newRow("client: closed here") << Side::Client << End::ClosedHere << false;
    QTest::newRow("host: the peer closes") << Side::Host << End::PeerCloses << true;
    QTest::newRow("host: the peer resets") << Side::Host << End::PeerResets << true;
    QTest::newRow("host: closed here") << Side::Host << End::ClosedHere << false;
}

// Both sides are brought to the same state, a `socket` under `owner` and a raw `peer` opposite, so
// the rest of the test is shared. `told` keeps the order of events.
void TestTcpSocket::endedOnlyByThePeersEnd()
{
    QFETCH(Side, side);
    QFETCH(End, end);
    QFETCH(bool, ended);

    RawServer server;
    RawClient client;
    Listener host;
    // Declared after the servers and the client, so it is destroyed first and takes the tested
    // socket with it.
    QObject owner;
    QTcpSocket *socket = nullptr;
    RawPeer *peer = nullptr;
    if (side == Side::Client) {
        QVERIFY(server.listen());
        socket = new QTcpSocket(&owner);
        QVERIFY(connectTo(*socket, "127.0.0.1", server.port()));
        peer = server.waitForPeer();
    } else {
        QVERIFY(host.listen());
        QVERIFY(client.connectTo(QHostAddress::LocalHost, host.server.serverPort()));
        socket = host.waitForTaken();
        QVERIFY(socket);
        // Moves the accepted socket from its server to `owner`, so both sides have the same
        // ownership.
        socket->setParent(&owner);
        peer = &client.peer();
    }
    QVERIFY(peer);

    // What the peer sent last is read before the end is told.
    QStringList told;
    QObject::connect(socket, &QIODevice::readyRead, &owner,
                     [&] { told << "read: " + QString::fromLatin1(socket->readAll()); });
    platform::tcp::whenEnded(*socket, &owner, [&] { told << QStringLiteral("ended"); });
    peer->send("bye");
    // The data must be read before the connection is ended, because a reset can throw away what
    // was not yet read.
    QVERIFY(testing::waitUntil(socket, &QIODevice::readyRead, [&] { return !told.isEmpty(); }));

    switch (end) {
    case End::PeerCloses:
        peer->socket()->disconnectFromHost();
        break;
    case End::PeerResets:
        peer->reset();
        break;
    case End::ClosedHere:
        // From here the socket may delete itself, so nothing below uses it in this row.
        platform::tcp::closeAfterWriting(socket);
        QVERIFY(peer->waitForDisconnected());
        break;
    }
    // Two entries are "read: bye" and "ended". The rows closed here have no signal to wait for and
    // rely on the next step alone.
    if (ended)
        QVERIFY(testing::waitUntil(socket, &QAbstractSocket::stateChanged,
                                   [&] { return told.size() >= 2; }));
    // Lets calls still in the queue run, so a late or a second "ended" would show up in the
    // comparison.
    QVERIFY(testing::passQueuedCalls());
    QCOMPARE(told, ended ? QStringList({"read: bye", "ended"}) : QStringList({"read: bye"}));
}

// Runs under a QCoreApplication, which gives the sockets their event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestTcpSocket)
#include "tst_tcp_socket.moc"
