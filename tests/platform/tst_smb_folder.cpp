// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the board folder spoken to through Samba's client library, on the test share
// of its own (tools/smb-share.sh run): its password share and its guest share, each case
// on both where they behave alike. A second client of the share is a library context of
// its own (its own connection), as another workstation is.
#include "loopback_counters.h"
#include "share_connector.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"
#include "smb_context.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>
#include <fcntl.h>

using platform::BoardFolder;
using platform::EntryState;
using platform::FolderError;
using platform::FolderFileHandle;
using platform::ShareAccess;
using platform::ShareCredentials;

Q_DECLARE_METATYPE(platform::ShareAccess)
Q_DECLARE_METATYPE(platform::ShareCredentials::Source)
Q_DECLARE_METATYPE(platform::SmbFolderOptions::Copy)

namespace {

const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");

QString stateText(const QString &name)
{
    QFile file(ShareState + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The bytes the loopback has sent so far, where the test share runs in a network namespace
// of its own (smb-share.sh run --own-network): then only this test's traffic with its server.
std::optional<qint64> loopbackSent()
{
    if (stateText(u"network"_qs) != u"own")
        return std::nullopt;
    const qint64 sent = testing::Wire().bytes;
    return sent >= 0 ? std::optional<qint64>(sent) : std::nullopt;
}

ShareCredentials typed(const QString &password)
{
    return {ShareCredentials::Source::Typed, u"nobody"_qs, u"ZEPA"_qs, password};
}

// A workstation's user the server does not know: let in as guest.
ShareCredentials guestCredentials()
{
    return {ShareCredentials::Source::Guest, u"workstation-user"_qs, {}, {}};
}

// One share of the test server, a folder of this test's own in it, and a way in.
struct ShareFixture
{
    QString shareName;
    platform::ShareAddress address;
    QString exportFolder; // the folder as the server's disk holds it
    std::shared_ptr<platform::ShareLogins> logins = std::make_shared<platform::ShareLogins>();
    ShareCredentials credentials;

    explicit ShareFixture(const QString &share, const QString &folder = u"t"_qs)
        : shareName(share)
    {
        const bool guest = share == u"guest";
        const QString port = stateText(u"port"_qs);
        address = platform::parseShareName(u"smb://127.0.0.1:%1/%2/%3"_qs.arg(port, share, folder))
                      .address;
        exportFolder = stateText(guest ? u"export-guest"_qs : u"export"_qs) + u'/' + folder;
        QDir(exportFolder).removeRecursively();
        QDir().mkpath(exportFolder);
        QFile::setPermissions(exportFolder, QFileDevice::Permissions(0x7777));
        credentials = guest ? guestCredentials() : typed(stateText(u"password"_qs));
    }
    ~ShareFixture() { QDir(exportFolder).removeRecursively(); }

    bool logIn()
    {
        return platform::tryLogin(address, credentials, *logins, {}).access == ShareAccess::Reached;
    }
    std::unique_ptr<BoardFolder> folder(platform::SmbFolderOptions options = {}) const
    {
        return platform::smbBoardFolder(address, logins, options);
    }
    QByteArray serverBytes(const QString &name) const
    {
        QFile file(exportFolder + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    bool putOnServer(const QString &name, const QByteArray &bytes) const
    {
        QFile file(exportFolder + u'/' + name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
};

// Another workstation: a library context and connection of its own.
struct OtherClient
{
    platform::SmbContext context;
    SMBCFILE *file = nullptr;

    explicit OtherClient(const ShareCredentials &credentials) : context(credentials, 5000) { }
    ~OtherClient()
    {
        if (file != nullptr)
            smbc_getFunctionClose(context.get())(context.get(), file);
    }
    bool open(const ShareFixture &share, const QString &name, int flags)
    {
        SMBCCTX *ctx = context.get();
        file = smbc_getFunctionOpen(ctx)(ctx, share.address.libraryUrl(name).constData(), flags, 0);
        return file != nullptr;
    }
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

bool createWith(BoardFolder &folder, const QString &name, const QByteArray &bytes)
{
    std::unique_ptr<FolderFileHandle> file;
    return folder.createNew(name, file) && file->write(bytes) && file->close();
}

// `size` bytes in which a byte out of place shows: a pattern that repeats only far apart.
QByteArray placeTellingBytes(qsizetype size, int step, int period)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * step + i / period) & 0xff);
    return bytes;
}

} // namespace

class TestSmbFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void reachesTheShare_data();
    void reachesTheShare();
    void createsReadsAndDescribes_data();
    void createsReadsAndDescribes();
    void renames_data();
    void renames();
    void removesAndMakesFolders_data();
    void removesAndMakesFolders();
    void copiesOldPostsIntoTheNewFile_data();
    void copiesOldPostsIntoTheNewFile();
    void copyOfASourceCutShortFails_data();
    void copyOfASourceCutShortFails();
    void writesInPlaceKeepingOtherWritersOut_data();
    void writesInPlaceKeepingOtherWritersOut();
    void tellsWhetherTheBoardIsWritable_data();
    void tellsWhetherTheBoardIsWritable();
    void lockFolderHasOneWinnerAcrossThreads();
};

void TestSmbFolder::init()
{
    if (ShareState.isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
    if (const QString skip = stateText(u"skip"_qs); !skip.isEmpty())
        QSKIP(qPrintable(u"no SMB share: "_qs + skip));
}

void TestSmbFolder::reachesTheShare_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password"); // "-": none known for the server
    QTest::addColumn<ShareAccess>("access");
    QTest::addColumn<bool>("kerberos"); // the ticket's step first (this server takes none)
    QTest::addColumn<ShareCredentials::Source>("source"); // of the login, when reached

    const auto guest = ShareCredentials::Source::Guest;
    const auto typed = ShareCredentials::Source::Typed;
    const auto access = [](const char *name, const QString &url, const QString &password,
                           ShareAccess result, bool kerberos, ShareCredentials::Source source) {
        QTest::newRow(name) << url << password << result << kerberos << source;
    };
    access("guest share, no question", u"guest/t"_qs, u"-"_qs, ShareAccess::Reached, false, guest);
    // A guest login, not an anonymous one taken for the ticket's.
    access("guest share, no ticket taken first", u"guest/t"_qs, u"-"_qs, ShareAccess::Reached,
           true, guest);
    access("password share, no ticket taken first", u"share/t"_qs, u"right"_qs,
           ShareAccess::Reached, true, typed);
    access("password share, no ticket taken, nothing known", u"share/t"_qs, u"-"_qs,
           ShareAccess::LoginNeeded, true, guest);
    access("password share, nothing known", u"share/t"_qs, u"-"_qs, ShareAccess::LoginNeeded,
           false, guest);
    access("password share, wrong password", u"share/t"_qs, u"wrong"_qs, ShareAccess::LoginNeeded,
           false, guest);
    access("password share, right password", u"share/t"_qs, u"right"_qs, ShareAccess::Reached,
           false, typed);
    access("no such share", u"nosuch/t"_qs, u"right"_qs, ShareAccess::NoSuchShare, false, typed);
    access("no such folder", u"share/nosuch"_qs, u"right"_qs, ShareAccess::NoSuchFolder, false,
           typed);
}

void TestSmbFolder::reachesTheShare()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    const ShareFixture share(u"share"_qs);
    const ShareFixture guest(u"guest"_qs);
    const platform::ShareAddress address =
        platform::parseShareName(u"smb://127.0.0.1:%1/"_qs.arg(stateText(u"port"_qs)) + url)
            .address;
    platform::ShareLogins logins;
    if (password != u"-") {
        const QString real = password == u"right" ? stateText(u"password"_qs) : password;
        logins.setCredentials(address.server, typed(real));
    }
    platform::ShareChainOptions options;
    options.userName = u"workstation-user"_qs;
    QFETCH(bool, kerberos);
    options.tryKerberos = kerberos;
    const platform::ShareConnection connection =
        platform::reachShare(address, logins, nullptr, options);
    QTEST(connection.access, "access");
    QTEST(connection.source, "source");
    // Only credentials that let the user in are kept for the server.
    const bool kept = logins.credentialsFor(address.server).has_value();
    QCOMPARE(kept, connection.access != ShareAccess::LoginNeeded);
}

void TestSmbFolder::createsReadsAndDescribes_data()
{
    QTest::addColumn<QString>("share");
    QTest::newRow("password share") << u"share"_qs;
    QTest::newRow("guest share") << u"guest"_qs;
}

void TestSmbFolder::createsReadsAndDescribes()
{
    QFETCH(QString, share);
    ShareFixture fixture(share);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder();

    const QByteArray bytes = "<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n";
    QVERIFY(createWith(*folder, u"BBS.htm"_qs, bytes));
    QCOMPARE(fixture.serverBytes(u"BBS.htm"_qs), bytes);

    std::unique_ptr<FolderFileHandle> again;
    QCOMPARE(folder->createNew(u"BBS.htm"_qs, again).error, FolderError::Exists);

    EntryState state;
    QVERIFY(folder->describe(u"BBS.htm"_qs, state));
    QVERIFY(state.isOrdinaryFile());
    QCOMPARE(state.size, bytes.size());
    QCOMPARE(state.links, 1u);
    // A change by another client is seen at once: the server is asked, not a cache.
    QVERIFY(fixture.putOnServer(u"BBS.htm"_qs, bytes + "x"));
    EntryState changed;
    QVERIFY(folder->describe(u"BBS.htm"_qs, changed));
    QCOMPARE(changed.size, bytes.size() + 1);
    QVERIFY(changed.isSameFile(state));

    std::unique_ptr<FolderFileHandle> reader;
    QVERIFY(folder->openForReading(u"BBS.htm"_qs, 8, reader));
    QCOMPARE(readAll(*reader), (bytes + "x").mid(8));

    QCOMPARE(folder->describe(u"nothing.htm"_qs, state).error, FolderError::Missing);
    QCOMPARE(folder->openForReading(u"nothing.htm"_qs, 0, reader).error, FolderError::Missing);
    QVERIFY(QDir(fixture.exportFolder).mkdir(u"sub"_qs));
    QCOMPARE(folder->openForReading(u"sub"_qs, 0, reader).error, FolderError::NotOrdinary);
    QVERIFY(folder->location(u"BBS.htm"_qs).endsWith(u"/"_qs + share + u"/t/BBS.htm"_qs));
}

void TestSmbFolder::renames_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<bool>("targetThere");
    QTest::addColumn<bool>("targetHeldOpen");
    QTest::addColumn<BoardFolder::Replacing>("replacing");
    QTest::addColumn<FolderError>("error");

    for (const QString &share : {u"share"_qs, u"guest"_qs}) {
        const auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(share + u", "_qs + QLatin1StringView(name)));
        };
        *row("to a free name") << share << false << false << BoardFolder::Replacing::No
                               << FolderError::None;
        *row("not over a file") << share << true << false << BoardFolder::Replacing::No
                                << FolderError::Exists;
        *row("over a file") << share << true << false << BoardFolder::Replacing::Yes
                            << FolderError::None;
        *row("over a file another client holds open")
            << share << true << true << BoardFolder::Replacing::Yes << FolderError::HeldOpen;
    }
}

void TestSmbFolder::renames()
{
    QFETCH(QString, share);
    QFETCH(bool, targetThere);
    QFETCH(bool, targetHeldOpen);
    QFETCH(BoardFolder::Replacing, replacing);
    QFETCH(FolderError, error);
    ShareFixture fixture(share);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder();

    QVERIFY(createWith(*folder, u"new"_qs, "new board"));
    if (targetThere)
        QVERIFY(createWith(*folder, u"BBS.htm"_qs, "old board"));
    OtherClient other(fixture.credentials);
    if (targetHeldOpen)
        QVERIFY(other.open(fixture, u"BBS.htm"_qs, O_RDONLY));

    QCOMPARE(folder->rename(u"new"_qs, u"BBS.htm"_qs, replacing).error, error);
    const bool moved = error == FolderError::None;
    QCOMPARE(fixture.serverBytes(u"BBS.htm"_qs),
             QByteArray(moved ? "new board" : "old board"));
    QCOMPARE(fixture.serverBytes(u"new"_qs), QByteArray(moved ? "(missing)" : "new board"));
}

void TestSmbFolder::removesAndMakesFolders_data()
{
    createsReadsAndDescribes_data();
}

void TestSmbFolder::removesAndMakesFolders()
{
    QFETCH(QString, share);
    ShareFixture fixture(share);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder();

    QVERIFY(folder->makeFolder(u"BBS.htm.lock"_qs));
    QCOMPARE(folder->makeFolder(u"BBS.htm.lock"_qs).error, FolderError::Exists);
    QVERIFY(createWith(*folder, u"BBS.htm.lock/holder~a"_qs, "a"));
    QVERIFY(createWith(*folder, u"BBS.htm.lock/holder~b"_qs, "b"));
    QVERIFY(createWith(*folder, u"BBS.htm.lock/other"_qs, "c"));
    QVERIFY(createWith(*folder, u"BBS.htm"_qs, "board"));

    QStringList names;
    QVERIFY(folder->list(u"BBS.htm.lock/holder~"_qs, names));
    names.sort();
    QCOMPARE(names, (QStringList{u"BBS.htm.lock/holder~a"_qs, u"BBS.htm.lock/holder~b"_qs}));
    QVERIFY(folder->list(QString(), names));
    names.sort();
    QCOMPARE(names, (QStringList{u"BBS.htm"_qs, u"BBS.htm.lock"_qs}));

    QCOMPARE(folder->removeFolder(u"BBS.htm.lock"_qs).error, FolderError::NotEmpty);
    {
        OtherClient other(fixture.credentials);
        QVERIFY(other.open(fixture, u"BBS.htm.lock/holder~a"_qs, O_RDONLY));
        QCOMPARE(folder->remove(u"BBS.htm.lock/holder~a"_qs).error, FolderError::HeldOpen);
    }
    for (const QString &name : {u"holder~a"_qs, u"holder~b"_qs, u"other"_qs})
        QVERIFY(folder->remove(u"BBS.htm.lock/"_qs + name));
    QCOMPARE(folder->remove(u"BBS.htm.lock/other"_qs).error, FolderError::Missing);
    QVERIFY(folder->removeFolder(u"BBS.htm.lock"_qs));
    QVERIFY(!QFileInfo::exists(fixture.exportFolder + u"/BBS.htm.lock"_qs));
}

void TestSmbFolder::copiesOldPostsIntoTheNewFile_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<platform::SmbFolderOptions::Copy>("copy");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length"); // -1: to the end
    QTest::addColumn<FolderError>("error");

    using Copy = platform::SmbFolderOptions::Copy;
    for (const QString &share : {u"share"_qs, u"guest"_qs}) {
        for (const Copy copy : {Copy::OnServer, Copy::Streaming}) {
            const QString how = copy == Copy::OnServer ? u"on the server"_qs : u"streamed"_qs;
            const auto row = [&](const char *name) {
                return &QTest::newRow(
                    qPrintable(share + u", "_qs + how + u", "_qs + QLatin1StringView(name)));
            };
            *row("to the end") << share << copy << qint64(16) << qint64(-1) << FolderError::None;
            *row("a middle part") << share << copy << qint64(1000) << qint64(3 << 20)
                                  << FolderError::None;
            *row("more than the source holds")
                << share << copy << qint64(16) << qint64(8 << 20) << FolderError::Changed;
        }
    }
}

void TestSmbFolder::copiesOldPostsIntoTheNewFile()
{
    QFETCH(QString, share);
    QFETCH(platform::SmbFolderOptions::Copy, copy);
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(FolderError, error);
    ShareFixture fixture(share);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder({5000, copy});

    // Larger than one copy-chunk request and one read, with every byte telling its place.
    const QByteArray old = placeTellingBytes(5 << 20, 7, 4099);
    QVERIFY(fixture.putOnServer(u"BBS.htm"_qs, old));

    std::unique_ptr<FolderFileHandle> board;
    QVERIFY(folder->createNew(u"new"_qs, board));
    QVERIFY(board->write("<HTML>\r\n<BODY>\r\n"));
    qint64 copied = -1;
    const std::optional<qint64> sentBefore = loopbackSent();
    QCOMPARE(folder->appendCopy(*board, u"BBS.htm"_qs, offset, length, copied).error, error);
    const std::optional<qint64> sentAfter = loopbackSent();
    const QByteArray part = old.mid(offset, length < 0 ? -1 : length);
    QCOMPARE(copied, part.size());
    // Copied by the server, the bytes never cross the network; streamed, each crosses it
    // twice (read, then written). Told only where the loopback carries this test alone.
    if (sentBefore && sentAfter) {
        const qint64 sent = *sentAfter - *sentBefore;
        if (copy == platform::SmbFolderOptions::Copy::Streaming)
            QVERIFY2(sent >= 2 * part.size(), qPrintable(QString::number(sent)));
        else
            QVERIFY2(sent < part.size() / 16, qPrintable(QString::number(sent)));
    }
    // What follows the copy lands behind it.
    QVERIFY(board->write("</BODY>\r\n"));
    QVERIFY(board->close());
    QCOMPARE(fixture.serverBytes(u"new"_qs), "<HTML>\r\n<BODY>\r\n" + part + "</BODY>\r\n");
}

// A writer that read the board, then another client cut it short on the server before the
// copy of the range it had read: the copy fails as changed, and `copied` tells exactly
// the bytes that came, whether the server copies or the bytes are streamed.
void TestSmbFolder::copyOfASourceCutShortFails_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<platform::SmbFolderOptions::Copy>("copy");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("cutTo"); // the source's size on the server when copied
    QTest::addColumn<bool>("toTheEnd"); // length -1 instead of the range described
    QTest::addColumn<FolderError>("error");

    using Copy = platform::SmbFolderOptions::Copy;
    constexpr qint64 Offset = 1000;
    for (const QString &share : {u"share"_qs, u"guest"_qs}) {
        for (const Copy copy : {Copy::OnServer, Copy::Streaming}) {
            const QString how = copy == Copy::OnServer ? u"on the server"_qs : u"streamed"_qs;
            const auto row = [&](const char *name) {
                return &QTest::newRow(
                    qPrintable(share + u", "_qs + how + u", "_qs + QLatin1StringView(name)));
            };
            // Past one copy-chunk request (1 MiB chunks) and one streamed block.
            *row("cut inside the range") << share << copy << Offset << Offset + (2 << 20) + 7
                                         << false << FolderError::Changed;
            *row("cut at the range's start")
                << share << copy << Offset << Offset << false << FolderError::Changed;
            *row("cut before the range's start")
                << share << copy << Offset << Offset / 2 << false << FolderError::Changed;
            *row("emptied") << share << copy << Offset << qint64(0) << false
                            << FolderError::Changed;
            // No range asked for: what is there now is the whole of it.
            *row("to the end, cut inside") << share << copy << Offset << Offset + (2 << 20) + 7
                                           << true << FolderError::None;
        }
    }
}

void TestSmbFolder::copyOfASourceCutShortFails()
{
    QFETCH(QString, share);
    QFETCH(platform::SmbFolderOptions::Copy, copy);
    QFETCH(qint64, offset);
    QFETCH(qint64, cutTo);
    QFETCH(bool, toTheEnd);
    QFETCH(FolderError, error);
    ShareFixture fixture(share);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder({5000, copy});

    const QByteArray old = placeTellingBytes(5 << 20, 13, 4093);
    QVERIFY(fixture.putOnServer(u"BBS.htm"_qs, old));
    EntryState described;
    QVERIFY(folder->describe(u"BBS.htm"_qs, described));
    QCOMPARE(described.size, old.size());
    // Cut on the server's own disk, as a writer that takes no lock would.
    QVERIFY(QFile::resize(fixture.exportFolder + u"/BBS.htm"_qs, cutTo));

    std::unique_ptr<FolderFileHandle> board;
    QVERIFY(folder->createNew(u"new"_qs, board));
    const QByteArray head = "<HTML>\r\n<BODY>\r\n";
    QVERIFY(board->write(head));
    qint64 copied = -1;
    const qint64 length = toTheEnd ? -1 : described.size - offset;
    QCOMPARE(folder->appendCopy(*board, u"BBS.htm"_qs, offset, length, copied).error, error);
    const qint64 came = std::max<qint64>(0, cutTo - offset);
    QCOMPARE(copied, came);
    QVERIFY(board->close());
    // Only the bytes told: nothing beyond them, nothing but the source's own.
    QCOMPARE(fixture.serverBytes(u"new"_qs), head + old.mid(offset, came));
}

void TestSmbFolder::writesInPlaceKeepingOtherWritersOut_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<FolderError>("error");

    for (const QString &share : {u"share"_qs, u"guest"_qs}) {
        const auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(share + u", "_qs + QLatin1StringView(name)));
        };
        *row("free") << share << u"free"_qs << FolderError::None;
        *row("another client writes it") << share << u"other writer"_qs << FolderError::HeldOpen;
        *row("another client reads it") << share << u"other reader"_qs << FolderError::None;
        *row("not the file described") << share << u"replaced"_qs << FolderError::Changed;
        *row("read-only board") << share << u"read-only"_qs << FolderError::NoPermission;
        *row("folder takes no new entry") << share << u"read-only folder"_qs << FolderError::None;
    }
}

void TestSmbFolder::writesInPlaceKeepingOtherWritersOut()
{
    QFETCH(QString, share);
    QFETCH(QString, situation);
    QFETCH(FolderError, error);
    ShareFixture fixture(share);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder();

    QVERIFY(createWith(*folder, u"BBS.htm"_qs, "old board"));
    EntryState expected;
    QVERIFY(folder->describe(u"BBS.htm"_qs, expected));
    OtherClient other(fixture.credentials);
    if (situation == u"other writer")
        QVERIFY(other.open(fixture, u"BBS.htm"_qs, O_RDWR));
    if (situation == u"other reader")
        QVERIFY(other.open(fixture, u"BBS.htm"_qs, O_RDONLY));
    if (situation == u"replaced") {
        QVERIFY(createWith(*folder, u"new"_qs, "another board"));
        QVERIFY(folder->rename(u"new"_qs, u"BBS.htm"_qs, BoardFolder::Replacing::Yes));
    }
    if (situation == u"read-only")
        QVERIFY(QFile::setPermissions(fixture.exportFolder + u"/BBS.htm"_qs,
                                      QFileDevice::ReadOwner | QFileDevice::ReadOther));
    if (situation == u"read-only folder") {
        QVERIFY(QFile::setPermissions(fixture.exportFolder, QFileDevice::Permissions(0x5555)));
        std::unique_ptr<FolderFileHandle> created;
        QCOMPARE(folder->createNew(u"BBS.htm.new"_qs, created).error, FolderError::NoPermission);
        QCOMPARE(folder->makeFolder(u"BBS.htm.lock"_qs).error, FolderError::NoPermission);
    }

    std::unique_ptr<FolderFileHandle> file;
    QCOMPARE(folder->openForWritingInPlace(u"BBS.htm"_qs, expected, file).error, error);
    if (error != FolderError::None) {
        QVERIFY(!file);
        return;
    }
    // While it is held, the server refuses every other writer, whatever client.
    OtherClient late(fixture.credentials);
    QVERIFY(!late.open(fixture, u"BBS.htm"_qs, O_RDWR));
    QCOMPARE(errno, EBUSY);
    QVERIFY(file->write("new board, longer"));
    QVERIFY(file->close());
    QCOMPARE(fixture.serverBytes(u"BBS.htm"_qs), QByteArray("new board, longer"));
    QVERIFY(late.open(fixture, u"BBS.htm"_qs, O_RDWR));
}

void TestSmbFolder::tellsWhetherTheBoardIsWritable_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<QString>("board"); // "writable", "read-only", "missing"
    QTest::addColumn<FolderError>("error");
    for (const QString &share : {u"share"_qs, u"guest"_qs}) {
        QTest::newRow(qPrintable(share + u", writable"_qs))
            << share << u"writable"_qs << FolderError::None;
        QTest::newRow(qPrintable(share + u", read-only on the server"_qs))
            << share << u"read-only"_qs << FolderError::NoPermission;
        QTest::newRow(qPrintable(share + u", missing"_qs))
            << share << u"missing"_qs << FolderError::Missing;
    }
}

void TestSmbFolder::tellsWhetherTheBoardIsWritable()
{
    QFETCH(QString, share);
    QFETCH(QString, board);
    QFETCH(FolderError, error);
    ShareFixture fixture(share);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder();
    if (board != u"missing")
        QVERIFY(createWith(*folder, u"BBS.htm"_qs, "board"));
    if (board == u"read-only")
        QVERIFY(QFile::setPermissions(fixture.exportFolder + u"/BBS.htm"_qs,
                                      QFileDevice::ReadOwner | QFileDevice::ReadOther));
    QCOMPARE(folder->checkWritable(u"BBS.htm"_qs).error, error);
    if (board != u"missing")
        QCOMPARE(fixture.serverBytes(u"BBS.htm"_qs), QByteArray("board")); // nothing written
}

// Eight threads, each with its own context and connection, as eight workstations: the lock
// folder has exactly one maker in every round.
void TestSmbFolder::lockFolderHasOneWinnerAcrossThreads()
{
    ShareFixture fixture(u"share"_qs);
    QVERIFY(fixture.logIn());
    const auto folder = fixture.folder();
    constexpr int Threads = 8;
    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        std::atomic<int> winners{0};
        std::atomic<int> others{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready < Threads)
                    std::this_thread::yield();
                const platform::FolderResult made = folder->makeFolder(u"BBS.htm.lock"_qs);
                if (made.ok())
                    ++winners;
                else if (made.error != FolderError::Exists)
                    ++others;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(winners.load(), 1);
        QCOMPARE(others.load(), 0);
        QVERIFY(folder->removeFolder(u"BBS.htm.lock"_qs));
    }
}

QTEST_GUILESS_MAIN(TestSmbFolder)
#include "tst_smb_folder.moc"
