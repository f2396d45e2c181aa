// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP socket against plain Qt sockets on loopback, on ports the system picks.
#include "tcp_socket.h"

#include "as_nobody.h"
#include "event_fence.h"
#include "raw_tcp_peer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using platform::TcpSocket;
using testing::RawClient;
using testing::RawPeer;
using testing::RawServer;

namespace {

// An upper bound for slow steps: whole connection attempts, large transfers and probe runs. A
// passing test normally ends long before it.
constexpr int AttemptTimeoutMs = 15000;

// Says on failure what it waited for and what came instead.
bool waitForState(TcpSocket &socket, TcpSocket::State wanted)
{
    // The condition asks the socket for its state instead of trusting the signal's argument, since
    // signals are sent later than the change they tell of.
    if (testing::waitUntil(&socket, &TcpSocket::stateChanged,
                           [&] { return socket.state() == wanted; }))
        return true;
    // The test's own failure message shows just a false condition, so the two states are written
    // out here.
    qWarning() << "waited in vain for the socket to be" << wanted << "- it is" << socket.state();
    return false;
}

// The socket listening on a port the system picks, accepting every request it gets.
struct AcceptingSocket
{
    // Accepts inside the handler of the request, because a request still unaccepted when the
    // handler returns is dropped and its id is worth nothing later.
    AcceptingSocket()
    {
        // The lambda keeps `this`. The socket is a QObject, which makes the struct impossible to
        // copy, and as the context object it ends the connection when it is destroyed.
        QObject::connect(&socket, &TcpSocket::connectionRequested, &socket, [this](qintptr id) {
            ++requests;
            acceptResult = socket.accept(id);
        });
    }
    bool listen()
    {
        // With port 0 the system chooses a free one. Read it from socket.localPort() once listen()
        // has succeeded.
        socket.setLocalPort(0);
        return socket.listen() == TcpSocket::Result::Done;
    }
    bool waitForConnected() { return waitForState(socket, TcpSocket::State::Connected); }

    TcpSocket socket;
    int requests = 0;
    // Starts as Refused, so finding Done proves that accept() ran and succeeded.
    TcpSocket::Result acceptResult = TcpSocket::Result::Refused;
};

// Returns true once the connection stands. It waits in the event loop, so signals of other sockets
// may be delivered before it returns.
bool connectTo(TcpSocket &socket, const QString &host, quint16 port)
{
    socket.setRemoteHost(host);
    socket.setRemotePort(port);
    // Done means no more than that the attempt has begun. Its outcome arrives through the event
    // loop and is awaited below.
    if (socket.connectToHost() != TcpSocket::Result::Done)
        return false;
    return waitForState(socket, TcpSocket::State::Connected);
}

// What the socket hands out after its next data arrival.
std::optional<QString> nextData(TcpSocket &socket, QSignalSpy &arrivals)
{
    // The wait counts new signals only, so the spy has to exist before the peer sends, and the
    // event loop must not run between sending and this call. A timeout gives nullopt, which
    // differs from an empty text: that is a valid result when just half a character has arrived.
    if (!arrivals.wait(testing::PeerTimeoutMs))
        return std::nullopt;
    return socket.takeReceived();
}

} // namespace

// Each test sets a TcpSocket against a plain peer in the same process, as client of a RawServer or
// as host for a RawClient, and checks results, states and the bytes that arrive. Both ends live on
// one event loop, so nothing moves until a test waits. For that reason spies are created before
// the peer acts, and states are awaited instead of assumed. Calls answer at once with Done or
// Refused, while the outcome of a connection comes later as a signal.
class TestTcpSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stateChangeIsToldFromTheEventLoop();
    void listensOnIpv4AndIpv6_data();
    void listensOnIpv4AndIpv6();
    void acceptedConnectionStopsListening();
    void unacceptedRequestIsDropped();
    void sendRefusedUnlessConnected_data();
    void sendRefusedUnlessConnected();
    void closeDeliversWhatWasSent_data();
    void closeDeliversWhatWasSent();
    void connectRightAfterCloseStartsAfresh();
    void takeReceivedKeepsCutCharacter_data();
    void takeReceivedKeepsCutCharacter();
    void listenRefusedWhenPortInUse();
    void listenOnPrivilegedPortRefusedForOrdinaryUser();
    void connectRefusedAtOnceOnlyForBadSettings_data();
    void connectRefusedAtOnceOnlyForBadSettings();
    void failedAttemptShowsAsBroken_data();
    void failedAttemptShowsAsBroken();
    void endedAttemptReportsNoFailure_data();
    void endedAttemptReportsNoFailure();
    void connectionLostOnlyByThePeersEnd_data();
    void connectionLostOnlyByThePeersEnd();
};

// A handler of the change may close the socket: never inside the call that changed it.
void TestTcpSocket::stateChangeIsToldFromTheEventLoop()
{
    TcpSocket socket;
    QSignalSpy changes(&socket, &TcpSocket::stateChanged);
    socket.setLocalPort(0);
    QCOMPARE(socket.listen(), TcpSocket::Result::Done);
    // The socket is already listening at this point, but the signal must not have been sent from
    // inside listen().
    QCOMPARE(changes.count(), 0);
    QVERIFY(testing::passQueuedCalls());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.last().first().value<TcpSocket::State>(), TcpSocket::State::Listening);

    // States that came and went before the event loop looked go untold: only the last one.
    socket.close();
    QCOMPARE(socket.listen(), TcpSocket::Result::Done);
    socket.close();
    // Three changes have happened since the last signal: closed, listening, closed. None has been
    // told yet.
    QCOMPARE(changes.count(), 1);
    QVERIFY(testing::passQueuedCalls());
    // The count rises by one, not three, and the one signal carries the state the socket ended in.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.last().first().value<TcpSocket::State>(), TcpSocket::State::Closed);
}

void TestTcpSocket::listensOnIpv4AndIpv6_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::newRow("IPv4 loopback") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6 loopback") << QHostAddress(QHostAddress::LocalHostIPv6);
}

void TestTcpSocket::listensOnIpv4AndIpv6()
{
    QFETCH(QHostAddress, address);
    AcceptingSocket host;
    QVERIFY(host.listen());
    QCOMPARE(host.socket.state(), TcpSocket::State::Listening);
    // The setting was 0, so a real number here shows that the getter reports the port in use.
    QVERIFY(host.socket.localPort() != 0);

    RawClient client;
    // Both rows use the same kind of listening socket, which therefore has to take IPv4 and IPv6
    // clients without being told which.
    QVERIFY(client.connectTo(address, host.socket.localPort()));
    // The client counts as connected as soon as the system has completed the handshake, which can
    // be before the host's handler has run. The host's state has to be awaited separately.
    QVERIFY(host.waitForConnected());
    QCOMPARE(host.acceptResult, TcpSocket::Result::Done);

    QSignalSpy arrivals(&host.socket, &TcpSocket::received);
    client.peer().send("ping");
    // One text in each direction shows that the accepted connection carries data both ways.
    QCOMPARE(nextData(host.socket, arrivals), QString("ping"));
    QCOMPARE(host.socket.send("pong"), TcpSocket::Result::Done);
    QVERIFY(client.peer().waitForReceived("pong"));
}

void TestTcpSocket::acceptedConnectionStopsListening()
{
    AcceptingSocket host;
    QVERIFY(host.listen());
    // Read while the socket still listens, since accepting the first client ends that.
    const quint16 port = host.socket.localPort();
    RawClient first;
    QVERIFY(first.connectTo(QHostAddress::LocalHost, port));
    QVERIFY(host.waitForConnected());

    RawClient second;
    QVERIFY(!second.connectTo(QHostAddress::LocalHost, port));
    // The system itself must refuse the second client. Being let in and then dropped would show as
    // a different error.
    QCOMPARE(second.socket().error(), QAbstractSocket::ConnectionRefusedError);
    // The second attempt must not reach the handler either.
    QCOMPARE(host.requests, 1);

    // Ending the listening must leave the accepted connection alone, so data is passed in both
    // directions once more.
    QSignalSpy arrivals(&host.socket, &TcpSocket::received);
    first.peer().send("still here");
    QCOMPARE(nextData(host.socket, arrivals), QString("still here"));
    QCOMPARE(host.socket.send("yes"), TcpSocket::Result::Done);
    QVERIFY(first.peer().waitForReceived("yes"));
    QVERIFY(!first.peer().isDisconnected());
}

void TestTcpSocket::unacceptedRequestIsDropped()
{
    TcpSocket host;
    // The spy notes the id but accepts nothing, which leaves the request unanswered when the
    // signal returns.
    QSignalSpy requests(&host, &TcpSocket::connectionRequested);
    QCOMPARE(host.listen(), TcpSocket::Result::Done);
    RawClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, host.localPort()));
    // The request may already have come while the client was connecting. Waiting without the first
    // check would then wait for a second one that does not come.
    QVERIFY(!requests.isEmpty() || requests.wait(testing::PeerTimeoutMs));
    QCOMPARE(requests.count(), 1);
    // The client sees its connection closed instead of hanging on to a host that does not talk to
    // it.
    QVERIFY(client.peer().waitForDisconnected());
    // Dropping one request does not end the listening, so the next client can still be taken.
    QCOMPARE(host.state(), TcpSocket::State::Listening);
    // The id belongs to a connection that is gone by now. Using it late gives a refusal and not a
    // connection.
    QCOMPARE(host.accept(requests.first().first().value<qintptr>()), TcpSocket::Result::Refused);
}

// The ways in which the test brings a socket into a state where sending is not possible.
enum class Situation { Closed, Listening, Connecting, BrokenByPeer };

void TestTcpSocket::sendRefusedUnlessConnected_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<TcpSocket::State>("state");
    QTest::newRow("closed") << Situation::Closed << TcpSocket::State::Closed;
    QTest::newRow("listening") << Situation::Listening << TcpSocket::State::Listening;
    QTest::newRow("connecting") << Situation::Connecting << TcpSocket::State::Connecting;
    QTest::newRow("peer has closed") << Situation::BrokenByPeer << TcpSocket::State::Broken;
}

void TestTcpSocket::sendRefusedUnlessConnected()
{
    QFETCH(Situation, situation);
    QFETCH(TcpSocket::State, state);
    AcceptingSocket socket;
    // Both peers are declared outside the switch so that they live to the end of the test.
    // Destroyed earlier, they would close the connection and change the state under test.
    RawServer server;
    RawClient client;
    switch (situation) {
    case Situation::Closed:
        break;
    case Situation::Listening:
        QVERIFY(socket.listen());
        break;
    case Situation::Connecting:
        QVERIFY(server.listen());
        socket.socket.setRemoteHost("127.0.0.1");
        socket.socket.setRemotePort(server.port());
        // The event loop does not run between this call and the checks below, so the socket is
        // still connecting there, however fast loopback is.
        QCOMPARE(socket.socket.connectToHost(), TcpSocket::Result::Done);
        break;
    case Situation::BrokenByPeer:
        QVERIFY(socket.listen());
        QVERIFY(client.connectTo(QHostAddress::LocalHost, socket.socket.localPort()));
        QVERIFY(socket.waitForConnected());
        // An orderly close by the peer leaves the socket Broken, not Closed. That state stays
        // until close() is called on this side.
        client.socket().disconnectFromHost();
        QVERIFY2(waitForState(socket.socket, TcpSocket::State::Broken),
                 "the socket did not show the peer's close as broken");
        break;
    }
    // Makes sure the intended situation was reached before the refusal is judged.
    QCOMPARE(socket.socket.state(), state);

    QCOMPARE(socket.socket.send("0F1"), TcpSocket::Result::Refused);
    // A refusal must leave a text for the user and must not change the state, which is compared
    // again below.
    QVERIFY(!socket.socket.errorString().isEmpty());
    QCOMPARE(socket.socket.state(), state);

    if (situation == Situation::Connecting) {
        // Nothing of the refused send may go out once the connection is up.
        QVERIFY(socket.waitForConnected());
        // The refused text is not held for later, so the first thing sent on the new connection is
        // this one.
        QCOMPARE(socket.socket.send("after"), TcpSocket::Result::Done);
        RawPeer *peer = server.waitForPeer();
        QVERIFY(peer);
        QVERIFY(peer->waitForReceived("after"));
    }
}

void TestTcpSocket::closeDeliversWhatWasSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("control text") << QString("0F2");
    // More than the system takes at once, so most of it is still in the socket at close.
    QTest::newRow("several megabytes") << QString("あいうえお").repeated(400'000);
}

void TestTcpSocket::closeDeliversWhatWasSent()
{
    // The long row has 5 characters repeated 400,000 times. At two bytes each in code page 932
    // that makes 4,000,000 bytes on the wire.
    QFETCH(QString, text);
    RawServer server;
    QVERIFY(server.listen());
    TcpSocket client;
    QVERIFY(connectTo(client, "127.0.0.1", server.port()));
    RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);

    QCOMPARE(client.send(text), TcpSocket::Result::Done);
    client.close();
    // The socket counts as closed at once, although the remaining bytes go out later, while the
    // event loop runs in the wait below.
    QCOMPARE(client.state(), TcpSocket::State::Closed);

    // Waiting for the end of the connection first means that everything sent has arrived when the
    // bytes are compared. The longer limit leaves time for the large text.
    QVERIFY(peer->waitForDisconnected(AttemptTimeoutMs));
    QCOMPARE(peer->received(), platform::cp932::encode(text));
}

void TestTcpSocket::connectRightAfterCloseStartsAfresh()
{
    RawServer server;
    QVERIFY(server.listen());
    TcpSocket client;
    QSignalSpy arrivals(&client, &TcpSocket::received);
    QVERIFY(connectTo(client, "127.0.0.1", server.port()));
    RawPeer *first = server.waitForPeer(0);
    QVERIFY(first);

    // The old connection leaves a kept-back lead byte and unread data behind.
    first->send("\x82");
    // 82 is the first half of a character, so the text handed out is empty and the byte is kept
    // back for the next arrival.
    QCOMPARE(nextData(client, arrivals), QString());
    first->send("stale");
    // The arrival is awaited but the text is deliberately not taken, so that "stale" is still
    // waiting inside the socket at close.
    QVERIFY(arrivals.wait());
    QCOMPARE(client.send("0F2"), TcpSocket::Result::Done);
    client.close();

    // Host and port are not set again: they survive close(). The old connection is still winding
    // down at this moment, and the new one must not wait for it or mix with it.
    QCOMPARE(client.connectToHost(), TcpSocket::Result::Done);
    QVERIFY2(waitForState(client, TcpSocket::State::Connected),
             "the second connection did not come up");
    RawPeer *second = server.waitForPeer(1);
    QVERIFY(second);
    QVERIFY(first->waitForDisconnected());
    // What was sent just before the close still reaches the first peer, although the socket is
    // already busy with the second.
    QCOMPARE(first->received(), QByteArray("0F2"));

    second->send("fresh");
    // Nothing of the old connection may show up here. A surviving 82 would join with the "f" (66)
    // into one double-byte character, and an unread "stale" would stand in front.
    QCOMPARE(nextData(client, arrivals), QString("fresh"));
    QCOMPARE(client.send("again"), TcpSocket::Result::Done);
    QVERIFY(second->waitForReceived("again"));
}

// The n-th text is what must be handed out after the n-th chunk, so a row also fixes when a
// character appears and not just that it does.
void TestTcpSocket::takeReceivedKeepsCutCharacter_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("texts");
    // 太 91 BE, 郎 98 59, こ 82 B1, ん 82 F1, 亜 88 9F, ｱ B1.
    QTest::newRow("cut after a lead byte")
        << QList<QByteArray>{"\x91\xbe\x98", "\x59"} << QStringList{"太", "郎"};
    // The first chunk yields an empty text. The second completes 82 B1 and adds 82 F1, which gives
    // both characters at once.
    QTest::newRow("chunk of a lone lead byte")
        << QList<QByteArray>{"\x82", "\xb1\x82\xf1"} << QStringList{"", "こん"};
    // 9F could start a character if it stood alone, but here it completes 88 9F. Looking at the
    // last byte alone would wrongly hold it back, so the bytes must be walked from the start.
    QTest::newRow("second byte in the lead byte range ends a whole character")
        << QList<QByteArray>{"\x88\x9f", "A"} << QStringList{"亜", "A"};
    // B1 is outside the lead byte range when it starts a character, so it is handed out at once
    // and not kept waiting for a partner.
    QTest::newRow("half-width katakana is one byte")
        << QList<QByteArray>{"\xb1", "\xb1"} << QStringList{"ｱ", "ｱ"};
    // The text before the cut must not wait for the rest: "Taro> " comes at once and just the 82
    // is kept.
    QTest::newRow("text around the cut")
        << QList<QByteArray>{"Taro> \x82", "\xb1\x82\xf1!"} << QStringList{"Taro> ", "こん!"};
}

void TestTcpSocket::takeReceivedKeepsCutCharacter()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, texts);
    RawServer server;
    QVERIFY(server.listen());
    TcpSocket client;
    QSignalSpy arrivals(&client, &TcpSocket::received);
    QVERIFY(connectTo(client, "127.0.0.1", server.port()));
    RawPeer *peer = server.waitForPeer();
    QVERIFY(peer);

    QStringList got;
    // The next chunk is sent after the previous one has been read. Sent together, TCP could
    // deliver them as one piece and the cut would vanish.
    for (const QByteArray &chunk : chunks) {
        peer->send(chunk);
        const std::optional<QString> text = nextData(client, arrivals);
        QVERIFY(text);
        got << *text;
    }
    QCOMPARE(got, texts);
}

void TestTcpSocket::listenRefusedWhenPortInUse()
{
    RawServer other;
    QVERIFY(other.listen());
    TcpSocket host;
    // Asks for exactly the port that the other server holds.
    host.setLocalPort(other.port());
    QCOMPARE(host.listen(), TcpSocket::Result::Refused);
    QVERIFY(!host.errorString().isEmpty());
    QCOMPARE(host.state(), TcpSocket::State::Closed);

    other.close();
    // The same socket, with its port setting unchanged, can try again after a refusal once the
    // port is free.
    QCOMPARE(host.listen(), TcpSocket::Result::Done);
    QCOMPARE(host.state(), TcpSocket::State::Listening);
}

void TestTcpSocket::listenOnPrivilegedPortRefusedForOrdinaryUser()
{
    // The program to run comes from a build definition. A separate process is needed because this
    // one may be root, which is allowed to use any port.
    const testing::AsNobody probe(QStringLiteral(TCP_LISTEN_PROBE));
    if (!probe.switchesUser())
        QSKIP("needs root and setpriv to run the probe as another user");
    // Linux keeps here the first port that ordinary users may listen on. With a value of 1000 or
    // less no refusal can be expected. If the file cannot be opened, the test goes on.
    QFile start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    if (start.open(QIODevice::ReadOnly) && start.readAll().trimmed().toInt() <= 1000)
        QSKIP("this system lets every user listen on port 1000");

    const auto timeout = std::chrono::milliseconds(AttemptTimeoutMs);
    // The same probe on a free port shows that it runs as that user at all.
    const auto free = probe.run({"0"}, testing::AsNobody::Output::Captured, timeout);
    // A probe that cannot start, or fails even on a free port, says nothing about privileges, so
    // the test is skipped instead of failed.
    if (!free || free->exitCode != 0)
        QSKIP(qPrintable("the probe does not run as nobody here: " + (free ? free->output : "")));
    QCOMPARE(free->output, QByteArray("listening\n"));

    const auto refused = probe.run({"1000"}, testing::AsNobody::Output::Captured, timeout);
    QVERIFY(refused);
    QCOMPARE(refused->exitCode, 1);
    // "refused: " has 9 characters and a line end makes 10, so more than 10 means that an actual
    // reason was printed.
    QVERIFY2(refused->output.startsWith("refused: ") && refused->output.size() > 10,
             refused->output.constData());
}

void TestTcpSocket::connectRefusedAtOnceOnlyForBadSettings_data()
{
    // One port for all rows, with nobody listening on it. The rows expecting Done therefore show
    // that an attempt begins, not that it succeeds.
    const quint16 port = testing::freePort();
    QTest::addColumn<QString>("host");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<TcpSocket::Result>("result");
    QTest::newRow("empty host") << QString() << port << TcpSocket::Result::Refused;
    QTest::newRow("space in the name") << QString("pc 01") << port << TcpSocket::Result::Refused;
    QTest::newRow("port in the host") << QString("pc01:1000") << port << TcpSocket::Result::Refused;
    QTest::newRow("path in the host") << QString("pc01/bbs") << port << TcpSocket::Result::Refused;
    // "::" may stand once in an IPv6 address. Twice makes it ambiguous, so this is neither an
    // address nor a host name.
    QTest::newRow("broken IPv6 address") << QString("::1::2") << port << TcpSocket::Result::Refused;
    QTest::newRow("no remote port")
        << QString("127.0.0.1") << quint16(0) << TcpSocket::Result::Refused;
    QTest::newRow("IPv4 address") << QString("127.0.0.1") << port << TcpSocket::Result::Done;
    QTest::newRow("IPv6 address") << QString("::1") << port << TcpSocket::Result::Done;
    QTest::newRow("host name") << QString("localhost") << port << TcpSocket::Result::Done;
    // Whether the name can be found is a matter for the lookup, which runs later. A name outside
    // ASCII is no reason to refuse at once.
    QTest::newRow("Japanese computer name")
        << QString("けいり01") << port << TcpSocket::Result::Done;
}

void TestTcpSocket::connectRefusedAtOnceOnlyForBadSettings()
{
    QFETCH(QString, host);
    QFETCH(quint16, port);
    QFETCH(TcpSocket::Result, result);
    TcpSocket client;
    client.setRemoteHost(host);
    client.setRemotePort(port);
    QCOMPARE(client.connectToHost(), result);
    if (result == TcpSocket::Result::Refused) {
        QVERIFY(!client.errorString().isEmpty());
        // A refused call starts nothing, so the socket stays Closed and no failure signal has to
        // be waited for.
        QCOMPARE(client.state(), TcpSocket::State::Closed);
    } else {
        // The outcome is left open, because names and addresses behave differently from system to
        // system. What counts is that the attempt was started.
        QVERIFY(client.state() != TcpSocket::State::Closed);
    }
}

void TestTcpSocket::failedAttemptShowsAsBroken_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("answered"); // else the port gets no answer at all
    QTest::newRow("nobody listening") << QString("127.0.0.1") << true;
    // The ending .invalid is reserved and belongs to no real host, so the lookup must fail.
    QTest::newRow("unknown host name") << QString("no-such-host.invalid") << true;
    QTest::newRow("no answer within the timeout") << QString("127.0.0.1") << false;
}

void TestTcpSocket::failedAttemptShowsAsBroken()
{
    QFETCH(QString, host);
    QFETCH(bool, answered);
    testing::UnansweredPort unanswered;
    QVERIFY(unanswered.port() != 0);
    TcpSocket client;
    QSignalSpy failed(&client, &TcpSocket::connectFailed);
    client.setRemoteHost(host);
    // A free port has no listener, so the system answers with a refusal. The unanswered one stays
    // silent, and nothing but the socket's own timeout can end that attempt.
    client.setRemotePort(answered ? testing::freePort() : unanswered.port());
    // The lookup of an unknown name may take long here; it is not what the row is about.
    client.setConnectTimeout(answered ? std::chrono::milliseconds(AttemptTimeoutMs)
                                      : std::chrono::milliseconds(50));
    QCOMPARE(client.connectToHost(), TcpSocket::Result::Done);
    QCOMPARE(failed.count(), 0); // told later, from the event loop

    QVERIFY(failed.wait(AttemptTimeoutMs));
    // Failed attempts end in Broken, the same state as a lost connection, and stay there until
    // close().
    QCOMPARE(client.state(), TcpSocket::State::Broken);
    QVERIFY(!client.errorString().isEmpty());
    QCOMPARE(client.send("x"), TcpSocket::Result::Refused);

    client.close();
    QCOMPARE(client.state(), TcpSocket::State::Closed);
    // Closing after the failure must not report it a second time.
    QCOMPARE(failed.count(), 1);
}

// An attempt that ended, by a connection or by a close, reports no failure later: each
// socket here has the same short timeout, and the one started last fails last.
void TestTcpSocket::endedAttemptReportsNoFailure_data()
{
    QTest::addColumn<bool>("connects"); // else it is closed while under way
    QTest::newRow("connected") << true;
    QTest::newRow("closed while connecting") << false;
}

void TestTcpSocket::endedAttemptReportsNoFailure()
{
    QFETCH(bool, connects);
    // Short enough to run out during the test, so a timer that was left running would be noticed.
    constexpr std::chrono::milliseconds timeout(50);
    RawServer server;
    QVERIFY(server.listen());
    testing::UnansweredPort unanswered;
    QVERIFY(unanswered.port() != 0);

    TcpSocket first;
    QSignalSpy firstFailed(&first, &TcpSocket::connectFailed);
    first.setConnectTimeout(timeout);
    first.setRemoteHost("127.0.0.1");
    first.setRemotePort(connects ? server.port() : unanswered.port());
    QCOMPARE(first.connectToHost(), TcpSocket::Result::Done);
    if (connects) {
        // Data only comes once the socket has seen its connection come up.
        RawPeer *peer = server.waitForPeer();
        QVERIFY(peer);
        // The spy is set up before the peer sends, so the arrival cannot slip past it.
        QSignalSpy arrivals(&first, &TcpSocket::received);
        peer->send("up");
        QVERIFY(arrivals.wait(testing::PeerTimeoutMs));
        QCOMPARE(first.state(), TcpSocket::State::Connected);
    } else {
        // Closed straight after the start, well before the 50 ms are over and with no answer from
        // the other side.
        first.close();
    }

    TcpSocket last;
    QSignalSpy lastFailed(&last, &TcpSocket::connectFailed);
    last.setConnectTimeout(timeout);
    last.setRemoteHost("127.0.0.1");
    last.setRemotePort(unanswered.port());
    QCOMPARE(last.connectToHost(), TcpSocket::Result::Done);
    QVERIFY(lastFailed.wait(AttemptTimeoutMs));

    QCOMPARE(firstFailed.count(), 0);
    // The timeout must not have changed the state either: a live connection stays up and a closed
    // socket does not turn Broken.
    QCOMPARE(first.state(), connects ? TcpSocket::State::Connected : TcpSocket::State::Closed);
}

// Which part the socket under test plays: the one that connects or the one that accepts.
enum class Side { Client, Host };
// How the connection ends. ClosedHere is the counterpart to the other two: an end made on this
// side must not be reported as a loss.
enum class End { PeerCloses, PeerResets, ClosedHere };

void TestTcpSocket::connectionLostOnlyByThePeersEnd_data()
{
    QTest::addColumn<Side>("side");
    QTest::addColumn<End>("end");
    QTest::addColumn<bool>("lost");
    QTest::newRow("client: the peer closes") << Side::Client << End::PeerCloses << true;
    QTest::newRow("client: the peer resets") << Side::Client << End::PeerResets << true;
    QTest::newRow("client: closed here") << Side::Client << End::ClosedHere << false;
    QTest::newRow("host: the peer closes") << Side::Host << End::PeerCloses << true;
    QTest::newRow("host: the peer resets") << Side::Host << End::PeerResets << true;
    QTest::newRow("host: closed here") << Side::Host << End::ClosedHere << false;
}

void TestTcpSocket::connectionLostOnlyByThePeersEnd()
{
    QFETCH(Side, side);
    QFETCH(End, end);
    QFETCH(bool, lost);

    RawServer server;
    RawClient client;
    AcceptingSocket host;
    TcpSocket connecting;
    // From here on both sides run through the same code. The objects of the side not chosen stay
    // idle.
    TcpSocket &socket = side == Side::Client ? connecting : host.socket;
    RawPeer *peer = nullptr;
    if (side == Side::Client) {
        QVERIFY(server.listen());
        QVERIFY(connectTo(socket, "127.0.0.1", server.port()));
        peer = server.waitForPeer();
    } else {
        QVERIFY(host.listen());
        QVERIFY(client.connectTo(QHostAddress::LocalHost, host.socket.localPort()));
        QVERIFY(host.waitForConnected());
        peer = &client.peer();
    }
    QVERIFY(peer);

    // What the peer sent last is told before the end.
    QStringList told;
    // Both handlers append to one list, so the order of the signals is recorded and not just that
    // they came. The text is taken inside the handler.
    QObject::connect(&socket, &TcpSocket::received, &socket,
                     [&] { told << QStringLiteral("received: ") + socket.takeReceived(); });
    QObject::connect(&socket, &TcpSocket::connectionLost, &socket,
                     [&] { told << QStringLiteral("lost"); });
    peer->send("bye");
    // The text must have been read before the connection ends: a reset may throw away data that
    // has arrived but was not read yet.
    QVERIFY(testing::waitUntil(&socket, &TcpSocket::received, [&] { return !told.isEmpty(); }));

    switch (end) {
    case End::PeerCloses:
        peer->socket()->disconnectFromHost();
        break;
    case End::PeerResets:
        peer->reset();
        break;
    case End::ClosedHere:
        socket.close();
        // By the time the peer has seen the end, a wrongly sent signal would have had its chance
        // to be queued.
        QVERIFY(peer->waitForDisconnected());
        break;
    }
    if (lost) {
        // Entry one is the received text, so a size of two means that the loss has been told.
        QVERIFY(testing::waitUntil(&socket, &TcpSocket::connectionLost,
                                   [&] { return told.size() >= 2; }));
        QCOMPARE(socket.state(), TcpSocket::State::Broken);
        QCOMPARE(socket.send("more"), TcpSocket::Result::Refused);
    }
    // Lets anything still queued come out before the final comparison, such as a second report of
    // the same loss.
    QVERIFY(testing::passQueuedCalls());
    // The whole list is compared, which rules out a loss told twice, told before the text, or told
    // after a close on this side.
    QCOMPARE(told, lost ? QStringList({"received: bye", "lost"}) : QStringList({"received: bye"}));
}

QTEST_GUILESS_MAIN(TestTcpSocket)
#include "tst_tcp_socket.moc"
