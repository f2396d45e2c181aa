// SPDX-License-Identifier: GPL-3.0-or-later
// A hotline peer whose workstation is switched off: the other workstation stands in a
// network namespace of its own, and its end of the link is taken down while the
// conversation is idle or while lines are sent. The window notices within the liveness
// times it was given, says that the peer has gone, and a host then takes a new peer.
#include "hotline_window.h"
#include "hotline_window_parts.h"
#include "isolated_network.h"
#include "raw_tcp_peer.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "stand_in_window.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

using hotline::HotlineWindow;
using platform::WindowRole;
using namespace std::chrono_literals;

namespace {

const QString Connecting = QStringLiteral("接続中です。");
const QString PeerLeft = QStringLiteral("相手が切断しました。");

// Probed after 1 s of quiet, gone after one unanswered probe a second later; a line that
// is not acknowledged likewise after 2 s.
constexpr hotline::Liveness ShortLiveness{1s, 1s, 1};
// Far more than those 2 s, far less than TCP's own quarter of an hour.
constexpr int NoticeWithinMs = 15000;

sockaddr_in addressOf(const QString &address, quint16 port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, qPrintable(address), &in.sin_addr);
    return in;
}

// A socket connected from inside the namespace (the handshake needs no accept()).
int connectedSocket(const QString &address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = addressOf(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening socket inside the namespace, on a port of the system's choice.
int listeningSocket(const QString &address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in at = addressOf(address, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0
        || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void confirm(HotlineWindow *window, const QString &command)
{
    testing::commandBoxOf(window)->setEditText(command);
    testing::confirmButtonOf(window)->click();
}

} // namespace

class TestVanishedPeer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void peerSwitchedOff_data();
    void peerSwitchedOff();
};

void TestVanishedPeer::peerSwitchedOff_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("sending");
    QTest::newRow("host, idle") << QStringLiteral("2") << false;
    QTest::newRow("host, sending a line") << QStringLiteral("2") << true;
    QTest::newRow("client, idle") << QStringLiteral("1") << false;
    QTest::newRow("client, sending a line") << QStringLiteral("1") << true;
}

void TestVanishedPeer::peerSwitchedOff()
{
    QFETCH(QString, role);
    QFETCH(bool, sending);
    const bool host = role == QStringLiteral("2");
    // A cable of its own for each case: the last one's was pulled.
    testing::IsolatedNetwork network;
    if (!network.isReady())
        QSKIP(qPrintable(network.reason()));

    // The other workstation: a host listening inside the namespace, or the client's socket.
    QTcpServer peerHost;
    quint16 port = 0;
    if (!host) {
        const int fd = network.inside([&network] { return listeningSocket(network.innerAddress()); });
        QVERIFY(fd >= 0);
        QVERIFY(peerHost.setSocketDescriptor(fd));
        port = peerHost.serverPort();
    } else {
        port = testing::freePort();
    }

    QTemporaryDir folder;
    settings::SettingsStore store(folder.path());
    store.write(settings::Role, role);
    store.write(settings::UserName, QStringLiteral("佐藤"));
    store.write(settings::Host, network.innerAddress());
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services(dialogs);
    services.registerWindow(WindowRole::Hotline, [&](platform::WindowServices &s) {
        return new HotlineWindow(s, store, port, 5000ms, ShortLiveness);
    });
    services.registerWindow(WindowRole::Board, [](platform::WindowServices &s) {
        return new testing::StandInWindow(s, WindowRole::Board);
    });
    auto *window = qobject_cast<HotlineWindow *>(services.show(WindowRole::Hotline));
    QVERIFY(window);

    std::unique_ptr<QTcpSocket> peerSocket;
    std::unique_ptr<testing::RawPeer> peer;
    if (host) {
        confirm(window, QStringLiteral("待機状態"));
        const int fd = network.inside(
            [&network, port] { return connectedSocket(network.outerAddress(), port); });
        QVERIFY(fd >= 0);
        peerSocket = std::make_unique<QTcpSocket>();
        QVERIFY(peerSocket->setSocketDescriptor(fd));
        peer = std::make_unique<testing::RawPeer>(peerSocket.get());
        QVERIFY(peer->waitForReceived("0F1"));
    } else {
        confirm(window, QStringLiteral("接続要求"));
        QVERIFY(testing::waitUntil(&peerHost, &QTcpServer::newConnection,
                                   [&] { return peerHost.hasPendingConnections(); }));
        peer = std::make_unique<testing::RawPeer>(peerHost.nextPendingConnection());
        peer->send("0F1");
    }
    hotline::Connection *connection = testing::connectionOf(window);
    QVERIFY(connection);
    if (!host)
        QVERIFY(QSignalSpy(connection, &hotline::Connection::confirmed).wait());
    QCOMPARE(testing::statusLabelOf(window)->text(), Connecting);

    QSignalSpy left(connection, &hotline::Connection::peerLeft);
    QVERIFY(network.pullCable());
    if (sending) {
        testing::inputBoxOf(window)->setText(QStringLiteral("聞こえますか"));
        QTest::keyClick(testing::inputBoxOf(window), Qt::Key_Return);
        QVERIFY2(dialogs.messages.isEmpty(), "the line was refused while the link was down");
    }
    QVERIFY2(left.wait(NoticeWithinMs), "the vanished peer was never noticed");
    QCOMPARE(testing::statusLabelOf(window)->text(), PeerLeft);
    QVERIFY(testing::transcriptOf(window)->toPlainText().endsWith(QStringLiteral("切断しました。")));
    QVERIFY(testing::hotlineClosed(window));

    if (!host)
        return;
    // The host takes a new peer, as after "0F2".
    confirm(window, QStringLiteral("待機状態"));
    QTcpSocket next;
    testing::RawPeer nextPeer(&next);
    next.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(nextPeer.waitForReceived("0F1"));
    QVERIFY(testing::isConnected(window));
    QCOMPARE(testing::statusLabelOf(window)->text(), Connecting);
}

QTEST_MAIN(TestVanishedPeer)
#include "tst_vanished_peer.moc"
