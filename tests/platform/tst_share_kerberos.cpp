// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the ticket's step of the chain of credentials on a domain controller of the
// test's own (tools/ad-dc.sh run): a user with a Kerberos ticket reaches the share and
// writes to it with no password, no keyring entry and no login box; without a ticket the
// chain goes on to the login box, answered through the dialog layer.
#include "scripted_dialogs.h"
#include "share_connector.h"
#include "share_keyring.h"
#include "share_login_asker.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using platform::FolderFileHandle;
using platform::ShareAccess;
using platform::ShareCredentials;

namespace {

const QString DcState = qEnvironmentVariable("ZEPA_DC_STATE");

QString stateText(const QString &name)
{
    QFile file(DcState + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// No password kept for any share: a keyring step that is passed through is seen in finds.
class EmptyKeyring final : public platform::ShareKeyring
{
public:
    std::optional<ShareCredentials> find(const platform::ShareAddress &) override
    {
        ++finds;
        return std::nullopt;
    }
    bool remember(const platform::ShareAddress &, const ShareCredentials &) override
    {
        return false;
    }
    std::atomic<int> finds = 0;
};

// The user's ticket cache for one case (KRB5CCNAME), put back afterwards.
class TicketCacheName
{
public:
    explicit TicketCacheName(const QByteArray &name)
        : m_had(qEnvironmentVariableIsSet("KRB5CCNAME")), m_old(qgetenv("KRB5CCNAME"))
    {
        qputenv("KRB5CCNAME", name);
    }
    ~TicketCacheName()
    {
        if (m_had)
            qputenv("KRB5CCNAME", m_old);
        else
            qunsetenv("KRB5CCNAME");
    }
    TicketCacheName(const TicketCacheName &) = delete;
    TicketCacheName &operator=(const TicketCacheName &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

QByteArray readAll(FolderFileHandle &file)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const qint64 got = file.read(buffer, sizeof buffer);
        if (got <= 0)
            return got < 0 ? QByteArray("(failed)") : bytes;
        bytes.append(buffer, got);
    }
}

enum class Cache {
    WithTicket, // the user's cache after kinit
    EmptyFile,  // a cache file with nothing in it: the program tries the ticket's step
    None,       // no cache at all: the program leaves the step out
};

// How the share names its server: a ticket is for a host name, never for an address.
enum class ServerName { HostName, Address };

// What the login box is answered with; None: it must not come up at all.
enum class Answer { None, RightPassword, Cancel };

} // namespace

Q_DECLARE_METATYPE(Cache)
Q_DECLARE_METATYPE(ServerName)
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(platform::ShareCredentials::Source)

class TestShareKerberos : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void reachesTheShareWithTheTicketOrAsks_data();
    void reachesTheShareWithTheTicketOrAsks();
};

void TestShareKerberos::init()
{
    if (DcState.isEmpty())
        QSKIP("no domain controller: run through ctest or `tools/ad-dc.sh run -- THIS-TEST`");
    if (const QString skip = stateText(u"skip"_qs); !skip.isEmpty())
        QSKIP(qPrintable(u"no domain controller: "_qs + skip));
}

void TestShareKerberos::reachesTheShareWithTheTicketOrAsks_data()
{
    QTest::addColumn<Cache>("cache");
    QTest::addColumn<ServerName>("serverName");
    QTest::addColumn<QString>("loginName"); // the workstation's; empty: the domain user's
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<ShareCredentials::Source>("source"); // of the login that got in

    const auto kerberos = ShareCredentials::Source::Kerberos;
    const auto typed = ShareCredentials::Source::Typed;
    const auto byName = ServerName::HostName;
    QTest::newRow("ticket: in with no password and no box")
        << Cache::WithTicket << byName << QString() << Answer::None << kerberos;
    // A login name the domain does not know (a local account, another spelling): the
    // ticket's own name is the one that logs in.
    QTest::newRow("ticket, another login name: in by the ticket's name")
        << Cache::WithTicket << byName << u"workstation-user"_qs << Answer::None << kerberos;
    QTest::newRow("ticket, the server by its address: the ticket's step refused, then the box")
        << Cache::WithTicket << ServerName::Address << QString() << Answer::RightPassword << typed;
    QTest::newRow("empty cache: the ticket's step refused, then the box")
        << Cache::EmptyFile << byName << QString() << Answer::RightPassword << typed;
    QTest::newRow("empty cache: the ticket's step refused, the box cancelled")
        << Cache::EmptyFile << byName << QString() << Answer::Cancel << typed;
    QTest::newRow("no cache: straight on to the box")
        << Cache::None << byName << QString() << Answer::RightPassword << typed;
}

void TestShareKerberos::reachesTheShareWithTheTicketOrAsks()
{
    QFETCH(Cache, cache);
    QFETCH(ServerName, serverName);
    QFETCH(QString, loginName);
    QFETCH(Answer, answer);
    QFETCH(ShareCredentials::Source, source);

    const QString user = stateText(u"user"_qs);
    const QString folderName = u"t"_qs;
    // As an office names its share: the server by its host name, or by its address.
    const platform::ShareAddress address =
        platform::parseShareName(u"\\\\%1\\%2\\%3"_qs.arg(serverName == ServerName::Address
                                                              ? u"127.0.0.1"_qs
                                                              : stateText(u"server"_qs),
                                                          stateText(u"share"_qs), folderName))
            .address;
    const QString serverFolder = stateText(u"export"_qs) + u'/' + folderName;
    QDir(serverFolder).removeRecursively();
    QVERIFY(QDir().mkpath(serverFolder));
    QVERIFY(QFile::setPermissions(serverFolder, QFileDevice::Permissions(0x7777)));
    const auto removeFolder = qScopeGuard([&] { QDir(serverFolder).removeRecursively(); });

    QTemporaryDir caches;
    QVERIFY(caches.isValid());
    QByteArray cacheName;
    switch (cache) {
    case Cache::WithTicket:
        cacheName = "FILE:" + QFile::encodeName(DcState + u"/ccache"_qs);
        break;
    case Cache::EmptyFile: {
        QFile empty(caches.filePath(u"empty"_qs));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        cacheName = "FILE:" + QFile::encodeName(empty.fileName());
        break;
    }
    case Cache::None:
        cacheName = "FILE:" + QFile::encodeName(caches.filePath(u"none"_qs));
        break;
    }
    const TicketCacheName cacheForThisCase(cacheName);

    platform::ShareChainOptions options;
    options.tryKerberos = platform::userHasKerberosTicket();
    QCOMPARE(options.tryKerberos, cache != Cache::None);
    // In an office the workstation's login name is the domain user's.
    options.userName = loginName.isEmpty() ? user : loginName;
    const auto logins = std::make_shared<platform::ShareLogins>();
    const auto keyring = std::make_shared<EmptyKeyring>();

    // The program's order: the chain silently, the login box only when it was refused.
    testing::ScriptedDialogs dialogs;
    if (answer == Answer::RightPassword)
        dialogs.loginAnswers.enqueue(platform::NetworkLogin{user, stateText(u"domain"_qs),
                                                            stateText(u"password"_qs), false});
    else if (answer == Answer::Cancel)
        dialogs.loginAnswers.enqueue(std::nullopt);
    platform::ShareLoginAsker asker(dialogs, logins, keyring, options);

    const platform::ShareConnection chain =
        platform::reachShare(address, *logins, keyring.get(), options);
    // Not Unreachable where the ticket cannot be used: a refusal the chain passes by.
    const ShareAccess expected =
        answer == Answer::None ? ShareAccess::Reached : ShareAccess::LoginNeeded;
    QVERIFY2(chain.access == expected,
             qPrintable(u"the chain ended with %1 (%2)"_qs.arg(int(chain.access))
                            .arg(QString::fromLocal8Bit(std::strerror(chain.systemError)))));
    if (answer == Answer::None) {
        QCOMPARE(chain.source, ShareCredentials::Source::Kerberos);
    } else {
        QCOMPARE(keyring->finds.load(), 1);
        QVERIFY(!logins->credentialsFor(address.server));
        QSignalSpy loggedIn(&asker, &platform::ShareLoginAsker::loggedIn);
        QSignalSpy cancelled(&asker, &platform::ShareLoginAsker::cancelled);
        asker.ask(address);
        QVERIFY((answer == Answer::Cancel ? cancelled : loggedIn).wait(10000));
        QCOMPARE(loggedIn.size() + cancelled.size(), 1);
    }
    QCOMPARE(dialogs.loginRequests.size(), answer == Answer::None ? 0 : 1);
    QVERIFY(!dialogs.unexpectedDialog);

    const auto folder = platform::smbBoardFolder(address, logins);
    const QByteArray bytes = "<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n";
    std::unique_ptr<FolderFileHandle> file;
    if (answer == Answer::Cancel) {
        QVERIFY(!logins->credentialsFor(address.server));
        QVERIFY(!folder->createNew(u"BBS.htm"_qs, file));
        QVERIFY(!QFile::exists(serverFolder + u"/BBS.htm"_qs));
        return;
    }
    const auto kept = logins->credentialsFor(address.server);
    QVERIFY(kept);
    QCOMPARE(kept->source, source);

    QVERIFY(folder->createNew(u"BBS.htm"_qs, file));
    QVERIFY(file->write(bytes.constData(), bytes.size()));
    QVERIFY(file->close());
    QFile onServer(serverFolder + u"/BBS.htm"_qs);
    QVERIFY(onServer.open(QIODevice::ReadOnly));
    QCOMPARE(onServer.readAll(), bytes);
    // Made as the domain user, whichever way it logged in.
    QCOMPARE(QFileInfo(onServer).ownerId(), stateText(u"uid"_qs).toUInt());

    std::unique_ptr<FolderFileHandle> reading;
    QVERIFY(folder->openForReading(u"BBS.htm"_qs, 0, reading));
    QCOMPARE(readAll(*reading), bytes);
}

QTEST_GUILESS_MAIN(TestShareKerberos)
#include "tst_share_kerberos.moc"
