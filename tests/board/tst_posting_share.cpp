// SPDX-License-Identifier: GPL-3.0-or-later
// Posting to a board on a real SMB share, reached as two workstations would: through two
// mounts, or through a mount and Samba's client library with no mount, or through the
// library on both: posters on both at once, a lock left by a killed poster, a board held
// open by the other workstation, posts that follow each other from both sides, the server
// stopped, clocks off. Each run has a share of its own, started by `tools/smb-share.sh run`
// around it; where this machine cannot have one the tests skip with its reason.
// ZEPA_SHARE_PAIR=smbnetfs, gvfs or library runs the cases of one kind of pair only (the
// cases with no pair to choose go with smbnetfs), so the pairs run beside each other.
// ZEPA_SERVER_OUTAGE_MS keeps the server stopped that long while the posters post (a run
// by hand of the full figure; the suite's own rows are short).

#include "board_file.h"
#include "board_folder_opener.h"
#include "board_format.h"
#include "board_test_support.h"
#include "posting.h"
#include "posting_test_support.h"
#include "settings_store.h"
#include "share_library_poster.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

using board::PostResult;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(board::PostResult)

namespace {

const QString PostManyPath = QStringLiteral(POST_MANY_PATH);
const QString ShareScript = QStringLiteral(SMB_SHARE_SCRIPT);
const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");
const QString SharePair = qEnvironmentVariable("ZEPA_SHARE_PAIR");

// How a workstation reaches the share: "share1" and "share2", the two smbnetfs mounts,
// "share3" the GVfs one, "library" Samba's client library with no mount.
const QString Library = QStringLiteral("library");

// The two workstations of a case.
struct Clients
{
    QString first = QStringLiteral("share1");
    QString second = QStringLiteral("share2");
};

} // namespace

Q_DECLARE_METATYPE(Clients)

namespace {

// The kind of pair a run of ZEPA_SHARE_PAIR has: a pair with the library is "library".
QString pairKind(const Clients &clients)
{
    if (clients.first == Library || clients.second == Library)
        return Library;
    return clients.second == QLatin1String("share3") ? QStringLiteral("gvfs")
                                                     : QStringLiteral("smbnetfs");
}

bool pairSelected(const Clients &clients)
{
    return SharePair.isEmpty() || SharePair == pairKind(clients);
}

QString kindLabel(const QString &kind)
{
    if (kind == Library)
        return kind;
    return kind == QLatin1String("share3") ? QStringLiteral("GVfs") : QStringLiteral("smbnetfs");
}

QString pairLabel(const Clients &clients)
{
    return kindLabel(clients.first) + QStringLiteral(" and ") + kindLabel(clients.second);
}

// Which pairs with the library a case has besides the mounts' pairs.
enum class WithLibrary {
    No,
    Second, // a mount and the library (the first workstation's mount does a step by hand)
    Both,   // that, and the library on both
};

// The pairs of this run: smbnetfs with smbnetfs, smbnetfs with GVfs, and with the library.
QList<Clients> clientPairs(WithLibrary library)
{
    QList<Clients> pairs{{QStringLiteral("share1"), QStringLiteral("share2")},
                         {QStringLiteral("share1"), QStringLiteral("share3")}};
    if (library != WithLibrary::No)
        pairs.append({QStringLiteral("share1"), Library});
    if (library == WithLibrary::Both)
        pairs.append({Library, Library});
    QList<Clients> selected;
    for (const Clients &clients : pairs) {
        if (pairSelected(clients))
            selected << clients;
    }
    return selected;
}

QString stateText(const QString &name)
{
    if (ShareState.isEmpty())
        return {};
    QFile file(ShareState + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

using testing::folderEntries;
using testing::Footer;
using testing::Header;
using testing::readAll;

QByteArray satoPost(const QByteArray &message)
{
    return testing::postBytes({}, "<FONT COLOR=Blue>Sato</FONT> >" + message);
}

void addClientPairs(WithLibrary library)
{
    QTest::addColumn<Clients>("clients");
    for (const Clients &clients : clientPairs(library))
        QTest::newRow(qPrintable(pairLabel(clients))) << clients;
}

// Skips the current test when a mount of the pair is not there, with the reason.
#define SKIP_WITHOUT_MOUNT(clients)                                                                \
    do {                                                                                           \
        if (clients.second != Library && stateText(clients.second).isEmpty())                      \
            QSKIP(qPrintable(QStringLiteral("no GVfs mount: ")                                     \
                             + stateText(QStringLiteral("skip3"))));                               \
    } while (false)

// The board alone is left in the folder on the server, with the note of its post area
// where a post through the library copied it there; else the test fails naming what is.
#define VERIFY_ONLY_THE_BOARD(shared)                                                              \
    do {                                                                                           \
        QStringList left = (shared).entriesOnServer();                                             \
        const QString joined = left.join(u' ');                                                    \
        left.removeOne(QStringLiteral(".BBS.htm.area"));                                           \
        QVERIFY2(left == QStringList{QStringLiteral("BBS.htm")}, qPrintable(joined));              \
    } while (false)

// A child of the test (post_many) can log in to the share when it reaches it through the
// library.
QProcessEnvironment helperEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEPA_SHARE_PASSWORD"),
                       stateText(QStringLiteral("password")));
    return environment;
}

// A folder of its own on the share, seen by both workstations (through a mount or as a
// share name through the library) and, for the checks, in the server's own folder; and one
// workstation (program folder with settings) for each.
class SharedFolder
{
public:
    explicit SharedFolder(const Clients &clients = {}) : m_kinds{clients.first, clients.second}
    {
        const QString share1 = stateText(QStringLiteral("share1"));
        if (share1.isEmpty())
            return;
        m_onShare = std::make_unique<QTemporaryDir>(share1 + QStringLiteral("/posting-XXXXXX"));
        if (!m_onShare->isValid())
            return;
        const QString name = QFileInfo(m_onShare->path()).fileName();
        m_onServer = stateText(QStringLiteral("export")) + QLatin1Char('/') + name;
        for (int mount = 0; mount < 2; ++mount) {
            m_folders[mount] =
                m_kinds[mount] == Library
                    ? postingtest::libraryFolder(stateText(QStringLiteral("port")), name)
                    : stateText(m_kinds[mount]) + QLatin1Char('/') + name;
            const settings::SettingsStore store(m_programFolders[mount].path());
            store.write(settings::LogFolder, m_folders[mount]);
            store.write(settings::Colour, QStringLiteral("Blue"));
            store.write(settings::UserName, QStringLiteral("Sato"));
        }
        for (int mount = 0; mount < 2 && !m_library; ++mount) {
            if (m_kinds[mount] == Library)
                m_library = postingtest::libraryOpener(m_folders[mount],
                                                       stateText(QStringLiteral("password")));
        }
    }

    // A folder reached through the library must be reached through it, never a mount.
    bool isValid() const
    {
        if (!m_onShare || !m_onShare->isValid())
            return false;
        for (int mount = 0; mount < 2; ++mount) {
            if (m_kinds[mount] == Library
                && (!m_library
                    || m_library->open(m_folders[mount]).through
                           != board::OpenedFolder::Through::ShareProtocol))
                return false;
        }
        return true;
    }

    QString folder(int mount) const { return m_folders[mount]; }
    QString board(int mount) const { return m_folders[mount] + QStringLiteral("/BBS.htm"); }
    QString programFolder(int mount) const { return m_programFolders[mount].path(); }
    bool throughLibrary(int mount) const { return m_kinds[mount] == Library; }
    settings::SettingsStore store(int mount) const
    {
        return settings::SettingsStore(m_programFolders[mount].path());
    }
    // A post of this process as the workstation `mount`.
    PostResult post(int mount, const QString &message, const board::PostTimes &times = {}) const
    {
        board::PostDetails details;
        return post(mount, message, times, details);
    }
    PostResult post(int mount, const QString &message, const board::PostTimes &times,
                    board::PostDetails &details) const
    {
        if (!throughLibrary(mount))
            return board::postMessage(store(mount), message, times, details);
        return board::postMessage(
            board::makePost(store(mount).snapshot(), message), times, details, [](PostResult) {},
            *m_library);
    }
    // The board lookup of the workstation `mount`.
    bool boardIsThere(int mount) const
    {
        const QString text = m_folders[mount] + QStringLiteral("\\BBS.htm");
        return throughLibrary(mount) ? board::boardFileIsThere(text, {}, *m_library)
                                     : board::boardFileIsThere(text);
    }
    // What the server holds, without any client's cache.
    QByteArray boardOnServer() const { return readAll(m_onServer + QStringLiteral("/BBS.htm")); }
    QStringList entriesOnServer() const { return folderEntries(m_onServer); }

    // Through the first workstation's mount; on the server where it has none.
    bool writeBoard(const QByteArray &bytes) const
    {
        QFile file(throughLibrary(0) ? m_onServer + QStringLiteral("/BBS.htm") : board(0));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
               && (!throughLibrary(0)
                   || file.setPermissions(file.permissions() | QFileDevice::WriteOther));
    }
    QString serverFolder() const { return m_onServer; }

private:
    QString m_kinds[2];
    std::unique_ptr<QTemporaryDir> m_onShare;
    QString m_folders[2];
    QString m_onServer;
    QTemporaryDir m_programFolders[2];
    std::unique_ptr<board::BoardFolderOpener> m_library;
};

// Starts the helper and waits for the word it says once it is ready.
bool startHelper(QProcess &helper, const QStringList &arguments, const QByteArray &word)
{
    helper.setProcessEnvironment(helperEnvironment());
    return postingtest::startHelper(helper, PostManyPath, arguments, word);
}

} // namespace

class TestPostingShare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void postersOnBothMounts();
    void lockOfTheOtherMount_data();
    void lockOfTheOtherMount();
    void boardOpenOnTheOtherMount();
    void postsFromEachMountInTurn_data();
    void postsFromEachMountInTurn();
    void replaceStoppedBetweenItsSteps_data();
    void replaceStoppedBetweenItsSteps();
    void crowdOnABigBoard_data();
    void crowdOnABigBoard();
    void readOnlyFolder_data();
    void readOnlyFolder();
    void readOnlyBoard_data();
    void readOnlyBoard();
    void skewedClock_data();
    void skewedClock();
    void lockAgedOnTheServer_data();
    void lockAgedOnTheServer();
    void serverRestart();
    void serverRestartWhilePosting_data();
    void serverRestartWhilePosting();
};

void TestPostingShare::init()
{
    const QString skip = stateText(QStringLiteral("skip"));
    if (!skip.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no SMB share: ") + skip));
    if (stateText(QStringLiteral("share1")).isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
    // A case with no second mount to choose uses the smbnetfs pair, so it runs once.
    if (QTest::currentDataTag() == nullptr && !pairSelected({}))
        QSKIP("runs with the smbnetfs pair (ZEPA_SHARE_PAIR=smbnetfs)");
}

void TestPostingShare::postersOnBothMounts()
{
    constexpr int PostersPerMount = 4;
    // 96 posts in all: enough for every race of the rename and the lock to come up, on a
    // suite that must stay short.
    constexpr int PostsEach = 12;

    const SharedFolder shared;
    QVERIFY(shared.isValid());
    QVERIFY(shared.writeBoard({}));

    // A web view on each workstation reads the board 50 times a second meanwhile, so the
    // share refuses some of the renames for a moment.
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int mount = 0; mount < 2; ++mount) {
        auto reader = std::make_unique<QProcess>();
        reader->start(PostManyPath,
                      {QStringLiteral("read-loop"), shared.board(mount), QStringLiteral("20")});
        QVERIFY(reader->waitForStarted());
        readers.push_back(std::move(reader));
    }
    std::vector<std::unique_ptr<QProcess>> posters;
    QStringList prefixes;
    for (int mount = 0; mount < 2; ++mount) {
        for (int p = 0; p < PostersPerMount; ++p) {
            const QString prefix = QStringLiteral("m%1p%2-").arg(mount).arg(p);
            prefixes << prefix;
            auto poster = std::make_unique<QProcess>();
            poster->setProcessChannelMode(QProcess::MergedChannels);
            // Generous waits: this case is about every post landing once, and the whole
            // suite runs beside it; a busy answer after the default waits would be true.
            poster->start(PostManyPath,
                          {QStringLiteral("post-many"), shared.programFolder(mount), prefix,
                           QString::number(PostsEach), QStringLiteral("60000"),
                           QStringLiteral("30000"), QStringLiteral("10000")});
            posters.push_back(std::move(poster));
        }
    }
    for (const auto &poster : posters) {
        QVERIFY(poster->waitForFinished(120000));
        // Every failed post is listed with its result: busy (5) or any other.
        QVERIFY2(poster->exitCode() == 0, poster->readAll().constData());
    }
    for (const auto &reader : readers) {
        reader->closeWriteChannel();
        QVERIFY(reader->waitForFinished(30000));
        QVERIFY(reader->readAllStandardOutput().trimmed().toInt() > 0);
    }

    postingtest::verifyPostsOfPosters(shared.boardOnServer(), prefixes, PostsEach);
    if (QTest::currentTestFailed())
        return;
    VERIFY_ONLY_THE_BOARD(shared);
}

void TestPostingShare::lockOfTheOtherMount_data()
{
    QTest::addColumn<Clients>("clients"); // the holder's, the poster's
    QTest::addColumn<bool>("killHolder");
    QTest::addColumn<bool>("otherComputer"); // the holder names another computer
    QTest::addColumn<PostResult>("expected");

    for (const Clients &clients : clientPairs(WithLibrary::Both)) {
        const QString pair = pairLabel(clients) + QStringLiteral(": ");
        QTest::newRow(qPrintable(pair + "holder of this computer killed: taken over at once"))
            << clients << true << false << PostResult::Posted;
        QTest::newRow(qPrintable(pair + "holder of another computer killed: after the stale time"))
            << clients << true << true << PostResult::Posted;
        QTest::newRow(qPrintable(pair + "live holder: busy"))
            << clients << false << false << PostResult::BoardBusy;
        QTest::newRow(qPrintable(pair + "live holder of another computer: busy"))
            << clients << false << true << PostResult::BoardBusy;
    }
}

void TestPostingShare::lockOfTheOtherMount()
{
    QFETCH(Clients, clients);
    QFETCH(bool, killHolder);
    QFETCH(bool, otherComputer);
    QFETCH(PostResult, expected);
    SKIP_WITHOUT_MOUNT(clients);

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(shared.writeBoard(before));

    // Refreshed every 200 ms, stale after a second.
    QProcess holder;
    const QString lock = shared.folder(0) + QLatin1Char('/') + QLatin1String(board::LockName);
    QVERIFY(startHelper(holder,
                        otherComputer ? QStringList{QStringLiteral("hold-lock-as"), lock,
                                                    QStringLiteral("elsewhere"),
                                                    QStringLiteral("1000"), QStringLiteral("200")}
                                      : QStringList{QStringLiteral("hold-lock"), lock,
                                                    QStringLiteral("1000"), QStringLiteral("200")},
                        "locked"));
    if (killHolder) {
        holder.kill();
        QVERIFY(holder.waitForFinished());
        // And the new board it was writing: the poster that takes its lock over sweeps it,
        // by the server's clock.
        QFile leftover(shared.serverFolder() + QStringLiteral("/.BBS.htm.new-k1ll3d"));
        QVERIFY(leftover.open(QIODevice::WriteOnly) && leftover.write(Header) > 0);
    }

    // A holder that refreshes its lock may keep it 1.5 s; one that stands still is waited
    // for until its lock is a second old.
    const board::PostTimes times{.staleLock = 1000ms,
                                 .lockTimeout = 1500ms,
                                 .replaceTimeout = 2s,
                                 .rereadPause = 1100ms,
                                 .refreshInterval = 200ms};
    board::PostDetails details;
    QCOMPARE(shared.post(1, QStringLiteral("second"), times, details), expected);

    if (expected == PostResult::Posted) {
        QVERIFY(details.tookOver);
        QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
        VERIFY_ONLY_THE_BOARD(shared);
    } else {
        QCOMPARE(shared.boardOnServer(), before);
        QCOMPARE(shared.entriesOnServer(),
                 (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock")}));
        holder.write("\n");
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitCode(), 0);
        VERIFY_ONLY_THE_BOARD(shared);
    }
}

void TestPostingShare::boardOpenOnTheOtherMount()
{
    const SharedFolder shared;
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(shared.writeBoard(before));

    QProcess reader;
    QVERIFY(startHelper(reader, {QStringLiteral("hold-open"), shared.board(1)}, "open"));
    const board::PostTimes times{
        .staleLock = 60s, .lockTimeout = 5s, .replaceTimeout = 300ms, .rereadPause = 1100ms};
    QCOMPARE(board::postMessage(shared.store(0), QStringLiteral("second"), times),
             PostResult::BoardBusy);
    QCOMPARE(shared.boardOnServer(), before);
    VERIFY_ONLY_THE_BOARD(shared);

    reader.write("\n");
    QVERIFY(reader.waitForFinished());
    QCOMPARE(board::postMessage(shared.store(0), QStringLiteral("second"), times),
             PostResult::Posted);
    QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
}

void TestPostingShare::postsFromEachMountInTurn_data()
{
    addClientPairs(WithLibrary::Both);
}

void TestPostingShare::postsFromEachMountInTurn()
{
    QFETCH(Clients, clients);
    SKIP_WITHOUT_MOUNT(clients);
    // Each mount reads the board right after the other one replaced it.
    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    QVERIFY(shared.writeBoard({}));
    QByteArray expected;
    for (int i = 1; i <= 6; ++i) {
        const QByteArray message = "turn-" + QByteArray::number(i);
        QCOMPARE(shared.post(i % 2, QString::fromLatin1(message)), PostResult::Posted);
        expected.prepend(satoPost(message));
    }
    QCOMPARE(shared.boardOnServer(), Header + expected + Footer);
    VERIFY_ONLY_THE_BOARD(shared);
}

namespace {

// `count` old posts "old-count" ... "old-1", newest first, as the board's post area.
QByteArray oldPosts(int count)
{
    QByteArray posts;
    for (int i = count; i >= 1; --i)
        posts += satoPost("old-" + QByteArray::number(i));
    return posts;
}

// Writes the board straight into the server's folder: quicker than through a mount.
bool writeBoardOnServer(const SharedFolder &shared, const QByteArray &bytes)
{
    // As the share's user would have made it: writable for that user.
    QFile file(shared.serverFolder() + QStringLiteral("/BBS.htm"));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
           && file.setPermissions(file.permissions() | QFileDevice::WriteOther);
}

// The board holds the old posts unchanged below exactly the posters' posts.
void verifyOnTopOf(const QByteArray &board, const QByteArray &old, const QStringList &prefixes,
                   int postsEach)
{
    QVERIFY(board.endsWith(old + Footer));
    postingtest::verifyPostsOfPosters(
        board.left(board.size() - old.size() - Footer.size()) + Footer, prefixes, postsEach);
}

// Starts one poster of `count` posts "<prefix>1" ... on the given mount, with the default
// times or post_many's `times`, optionally under faketime with a clock `skew` off (the
// share's time stamps left real, as on a workstation whose clock is wrong).
std::unique_ptr<QProcess> startPoster(const SharedFolder &shared, int mount, const QString &prefix,
                                      int count, const QString &skew = {},
                                      const QStringList &times = {})
{
    auto poster = std::make_unique<QProcess>();
    poster->setProcessChannelMode(QProcess::MergedChannels);
    const QStringList arguments = QStringList{QStringLiteral("post-many"),
                                              shared.programFolder(mount), prefix,
                                              QString::number(count)}
                                  + times;
    QProcessEnvironment environment = helperEnvironment();
    if (skew.isEmpty()) {
        poster->setProcessEnvironment(environment);
        poster->start(PostManyPath, arguments);
    } else {
        environment.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        poster->setProcessEnvironment(environment);
        poster->start(QStringLiteral("faketime"),
                      QStringList{QStringLiteral("-f"), skew, PostManyPath} + arguments);
    }
    return poster;
}

// The locks that a poster's posts took over (post_many's "takeovers: N").
int takeoversIn(const QByteArray &output)
{
    static const QRegularExpression line(QStringLiteral("^takeovers: (\\d+)$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

bool runShareScript(const QString &action)
{
    QProcess script;
    script.start(ShareScript, {action, ShareState});
    return script.waitForFinished(30000) && script.exitCode() == 0;
}

} // namespace

void TestPostingShare::replaceStoppedBetweenItsSteps_data()
{
    addClientPairs(WithLibrary::Second);
}

void TestPostingShare::replaceStoppedBetweenItsSteps()
{
    QFETCH(Clients, clients);
    SKIP_WITHOUT_MOUNT(clients);

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(shared.writeBoard(before));
    QProcess poster;
    QVERIFY(startHelper(poster, {QStringLiteral("stop-in-replace"), shared.board(0)}, "stopped"));
    poster.kill();
    QVERIFY(poster.waitForFinished());
    QVERIFY(!shared.entriesOnServer().contains(QStringLiteral("BBS.htm")));

    // The other workstation still finds a board, and its post puts the old one back first.
    QVERIFY(shared.boardIsThere(1));
    QCOMPARE(shared.post(1, QStringLiteral("second")), PostResult::Posted);
    QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
    const QStringList left = shared.entriesOnServer();
    QVERIFY2(!left.contains(QStringLiteral("BBS.htm.lock"))
                 && !left.contains(QStringLiteral(".BBS.htm.old")),
             qPrintable(left.join(QLatin1Char(' '))));
}

void TestPostingShare::crowdOnABigBoard_data()
{
    addClientPairs(WithLibrary::No);
}

void TestPostingShare::crowdOnABigBoard()
{
    // Four posters back to back on a board of 20,000 posts (a post holds the lock about
    // 0.2 s; the posting benchmark's crowd runs 50,000), two on each mount, with the
    // program's own times: every post waits its turn, none fails.
    QFETCH(Clients, clients);
    SKIP_WITHOUT_MOUNT(clients);
    constexpr int PostsEach = 2;

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray old = oldPosts(20000);
    QVERIFY(writeBoardOnServer(shared, Header + old + Footer));

    std::vector<std::unique_ptr<QProcess>> posters;
    QStringList prefixes;
    for (int p = 0; p < 4; ++p) {
        prefixes << QStringLiteral("c%1-").arg(p);
        posters.push_back(startPoster(shared, p % 2, prefixes.last(), PostsEach));
    }
    for (const auto &poster : posters) {
        QVERIFY(poster->waitForFinished(120000));
        QVERIFY2(poster->exitCode() == 0, poster->readAll().constData());
    }
    verifyOnTopOf(shared.boardOnServer(), old, prefixes, PostsEach);
    if (QTest::currentTestFailed())
        return;
    VERIFY_ONLY_THE_BOARD(shared);
}

void TestPostingShare::readOnlyFolder_data()
{
    addClientPairs(WithLibrary::No);
}

// A folder that takes no new entry on the server, its board writable: no lock can be made
// there and no client grants a lock of the board that keeps the other mounts out, so every
// post of several posters at once is refused as not writable, and the board stays whole.
void TestPostingShare::readOnlyFolder()
{
    QFETCH(Clients, clients);
    SKIP_WITHOUT_MOUNT(clients);
    constexpr int PostsEach = 3;

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray before = Header + oldPosts(2000) + Footer;
    QVERIFY(writeBoardOnServer(shared, before));
    const QByteArray folder = QFile::encodeName(shared.serverFolder());
    QCOMPARE(::chmod(folder.constData(), 0555), 0);
    const auto writable = qScopeGuard([&] { ::chmod(folder.constData(), 0777); });

    std::vector<std::unique_ptr<QProcess>> posters;
    for (int p = 0; p < 4; ++p)
        posters.push_back(startPoster(shared, p % 2, QStringLiteral("r%1-").arg(p), PostsEach));
    QByteArray refusals;
    for (const auto &poster : posters) {
        QVERIFY(poster->waitForFinished(120000));
        refusals += poster->readAll();
    }
    // One line "<prefix><n>: <result>" for every failed post: every one, not writable (4).
    // The log's lines come in between.
    static const QRegularExpression failed(QStringLiteral("^r[0-3]-[0-9]+: [0-9]+$"));
    int refused = 0;
    for (const QByteArray &line : refusals.split('\n')) {
        if (!failed.match(QString::fromUtf8(line)).hasMatch())
            continue;
        QVERIFY2(line.endsWith(": 4"), line.constData());
        ++refused;
    }
    QCOMPARE(refused, 4 * PostsEach);
    QCOMPARE(shared.boardOnServer(), before);
    VERIFY_ONLY_THE_BOARD(shared);
}

void TestPostingShare::readOnlyBoard_data()
{
    addClientPairs(WithLibrary::Second);
}

// A board the share's user may not write (no write bit on the server), in a writable
// folder: refused on every client, GVfs too (which shows every file writable), and its
// mode stays.
void TestPostingShare::readOnlyBoard()
{
    QFETCH(Clients, clients);
    SKIP_WITHOUT_MOUNT(clients);

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray before = Header + oldPosts(10) + Footer;
    QVERIFY(writeBoardOnServer(shared, before));
    const QByteArray board = QFile::encodeName(shared.serverFolder() + QStringLiteral("/BBS.htm"));
    QCOMPARE(::chmod(board.constData(), 0444), 0);

    for (int mount = 0; mount < 2; ++mount) {
        QCOMPARE(shared.post(mount, QStringLiteral("Lunch")), board::PostResult::BoardNotWritable);
    }
    QCOMPARE(shared.boardOnServer(), before);
    struct stat info
    {
    };
    QCOMPARE(::stat(board.constData(), &info), 0);
    QCOMPARE(static_cast<int>(info.st_mode & 07777), 0444);
    VERIFY_ONLY_THE_BOARD(shared);
}

void TestPostingShare::skewedClock_data()
{
    QTest::addColumn<Clients>("clients"); // the skewed poster on the second
    QTest::addColumn<QString>("skew");

    for (const Clients &clients : clientPairs(WithLibrary::Both)) {
        const QString pair = pairLabel(clients) + QStringLiteral(", ");
        QTest::newRow(qPrintable(pair + "clock 2 minutes ahead"))
            << clients << QStringLiteral("+120s");
        QTest::newRow(qPrintable(pair + "clock 2 minutes behind"))
            << clients << QStringLiteral("-120s");
    }
}

void TestPostingShare::skewedClock()
{
    // A poster whose clock is off among two normal ones, on a board big enough that posts
    // overlap: it neither takes a live lock nor loses or doubles a post.
    QFETCH(Clients, clients);
    QFETCH(QString, skew);
    SKIP_WITHOUT_MOUNT(clients);
    if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
        QSKIP("faketime is not installed (tools/install-deps.sh installs it)");
    constexpr int PostsEach = 4;

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray old = oldPosts(5000);
    QVERIFY(writeBoardOnServer(shared, Header + old + Footer));

    std::vector<std::unique_ptr<QProcess>> posters;
    const QStringList prefixes{QStringLiteral("skewed-"), QStringLiteral("n0-"),
                               QStringLiteral("n1-")};
    posters.push_back(startPoster(shared, 1, prefixes[0], PostsEach, skew));
    posters.push_back(startPoster(shared, 0, prefixes[1], PostsEach));
    posters.push_back(startPoster(shared, 1, prefixes[2], PostsEach));
    for (const auto &poster : posters) {
        QVERIFY(poster->waitForFinished(120000));
        const QByteArray output = poster->readAll();
        QVERIFY2(poster->exitCode() == 0, output.constData());
        // Every holder was alive and let its lock go: none is taken over, whichever
        // clock is off.
        QVERIFY2(takeoversIn(output) == 0, output.constData());
    }
    verifyOnTopOf(shared.boardOnServer(), old, prefixes, PostsEach);
    if (QTest::currentTestFailed())
        return;
    VERIFY_ONLY_THE_BOARD(shared);
}

void TestPostingShare::lockAgedOnTheServer_data()
{
    QTest::addColumn<Clients>("clients"); // the dead holder's, the poster's
    QTest::addColumn<int>("ageSeconds");  // the lock's age by the server's clock
    QTest::addColumn<QString>("skew");    // the poster's clock
    QTest::addColumn<bool>("takenOver");

    // A stale time of a minute and a wait of 1.5 s: only the server's clock can tell
    // within the wait that the lock is stale; a lock younger than that is waited for.
    for (const Clients &clients : clientPairs(WithLibrary::Both)) {
        const QString pair = pairLabel(clients) + QStringLiteral(": ");
        QTest::newRow(qPrintable(pair + "an hour old: taken over at once"))
            << clients << 3600 << QString() << true;
        QTest::newRow(qPrintable(pair + "30 s old, the poster's clock 2 minutes ahead: waited for"))
            << clients << 30 << QStringLiteral("+120s") << false;
        QTest::newRow(
            qPrintable(pair + "90 s old, the poster's clock 2 minutes behind: taken over at once"))
            << clients << 90 << QStringLiteral("-120s") << true;
    }
}

// A lock whose holder (of another computer) died a while ago, aged on the server: its
// staleness is judged by the server's clock, whatever the poster's own clock says.
void TestPostingShare::lockAgedOnTheServer()
{
    QFETCH(Clients, clients);
    QFETCH(int, ageSeconds);
    QFETCH(QString, skew);
    QFETCH(bool, takenOver);
    SKIP_WITHOUT_MOUNT(clients);
    if (!skew.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
        QSKIP("faketime is not installed (tools/install-deps.sh installs it)");

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(writeBoardOnServer(shared, before));
    QProcess holder;
    const QString lock = shared.folder(0) + QLatin1Char('/') + QLatin1String(board::LockName);
    QVERIFY(startHelper(holder,
                        {QStringLiteral("hold-lock-as"), lock, QStringLiteral("elsewhere"),
                         QStringLiteral("60000"), QStringLiteral("10000")},
                        "locked"));
    holder.kill();
    QVERIFY(holder.waitForFinished());
    // Its holder file and the folder stamped `ageSeconds` ago, as the server holds them.
    const QString onServer =
        shared.serverFolder() + QLatin1Char('/') + QLatin1String(board::LockName);
    const timeval aged[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    const QStringList holderFiles = folderEntries(onServer);
    QCOMPARE(holderFiles.size(), 1);
    for (const QString &path : {onServer + QLatin1Char('/') + holderFiles.first(), onServer})
        QCOMPARE(::utimes(QFile::encodeName(path).constData(), aged), 0);

    const std::unique_ptr<QProcess> poster =
        startPoster(shared, 1, QStringLiteral("aged-"), 1, skew,
                    {QStringLiteral("60000"), QStringLiteral("1500"), QStringLiteral("2000"),
                     QStringLiteral("1000"), QStringLiteral("0"), QStringLiteral("1500")});
    QVERIFY(poster->waitForFinished(60000));
    const QByteArray output = poster->readAll();
    QVERIFY2(poster->exitStatus() == QProcess::NormalExit && takeoversIn(output) >= 0,
             output.constData());
    QVERIFY2(takeoversIn(output) == (takenOver ? 1 : 0), output.constData());
    QVERIFY2(output.contains("aged-1: ") != takenOver, output.constData());
    if (takenOver) {
        QCOMPARE(shared.boardOnServer(), Header + satoPost("aged-1") + satoPost("first") + Footer);
        VERIFY_ONLY_THE_BOARD(shared);
    } else {
        QCOMPARE(shared.boardOnServer(), before);
        QCOMPARE(shared.entriesOnServer(),
                 (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock")}));
    }
}

void TestPostingShare::serverRestart()
{
    // The holder asked to release its lock while the server is away removes it once the
    // server is back, and the other workstation's post lands right after.
    const SharedFolder shared;
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(shared.writeBoard(before));
    QProcess holder;
    const QString lock = shared.folder(0) + QLatin1Char('/') + QLatin1String(board::LockName);
    QVERIFY(startHelper(
        holder, {QStringLiteral("hold-lock"), lock, QStringLiteral("20000"), QStringLiteral("200")},
        "locked"));
    QVERIFY(runShareScript(QStringLiteral("stop-server")));
    holder.write("\n");
    QVERIFY(holder.waitForBytesWritten());
    const bool restarted = runShareScript(QStringLiteral("start-server"));
    QVERIFY(restarted);
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(holder.exitCode(), 0);
    VERIFY_ONLY_THE_BOARD(shared);

    QCOMPARE(shared.post(1, QStringLiteral("second")), PostResult::Posted);
    QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
}

void TestPostingShare::serverRestartWhilePosting_data()
{
    QTest::addColumn<Clients>("clients");
    // post_many's stale, holder timeout, replace and refresh times; none: the defaults
    QTest::addColumn<QStringList>("times");
    // How long the server stays stopped besides its stop and start (ZEPA_SERVER_OUTAGE_MS
    // instead, where it is set).
    QTest::addColumn<int>("outageMs");
    const QStringList shortStale{QStringLiteral("1200"), QStringLiteral("5000"),
                                 QStringLiteral("2000"), QStringLiteral("200")};
    for (const Clients &clients : clientPairs(WithLibrary::Both)) {
        const QString pair = pairLabel(clients) + QStringLiteral(": ");
        const bool library = pairKind(clients) == Library;
        QTest::newRow(qPrintable(pair + "default times")) << clients << QStringList() << 0;
        // The server is away for longer than the stale time: the waiters must not take
        // the lock from a holder that was only held up. The library tells a server that
        // is away at once, so it is kept away a while.
        QTest::newRow(qPrintable(pair + "stale time shorter than the outage"))
            << clients << shortStale << (library ? 2500 : 0);
    }
}

void TestPostingShare::serverRestartWhilePosting()
{
    // smbd stopped and started again while two workstations post back to back: a post in
    // flight may fail, and is told so, but nothing posted is lost or doubled, and posts
    // land again soon after the server is back.
    QFETCH(Clients, clients);
    QFETCH(QStringList, times);
    QFETCH(int, outageMs);
    SKIP_WITHOUT_MOUNT(clients);
    if (qEnvironmentVariableIsSet("ZEPA_SERVER_OUTAGE_MS"))
        outageMs = qEnvironmentVariableIntValue("ZEPA_SERVER_OUTAGE_MS");
    // The library posts in a few tens of milliseconds, and a server that is away is told
    // at once: posters that pause between their posts as people do still post when the
    // server stops, and all through a long outage and after it.
    constexpr int PauseMs = 200;
    const bool pausing = outageMs > 0 || pairKind(clients) == Library;
    const int PostsEach = 12 + (outageMs > 0 ? outageMs / PauseMs : 0);
    if (pausing && times.isEmpty()) {
        const board::PostTimes defaults;
        times = QStringList{QString::number(defaults.staleLock.count()),
                            QString::number(defaults.lockTimeout.count()),
                            QString::number(defaults.replaceTimeout.count()),
                            QString::number(defaults.refreshInterval.count())};
    }
    if (pausing)
        times << QString::number(PauseMs);

    const SharedFolder shared(clients);
    QVERIFY(shared.isValid());
    const QByteArray old = oldPosts(5000);
    QVERIFY(writeBoardOnServer(shared, Header + old + Footer));

    // The server's own folder tells when the posters are at work and when a post lands.
    QFileSystemWatcher watcher({shared.serverFolder()});
    QSignalSpy changes(&watcher, &QFileSystemWatcher::directoryChanged);
    std::vector<std::unique_ptr<QProcess>> posters;
    const QStringList prefixes{QStringLiteral("r0-"), QStringLiteral("r1-")};
    for (int p = 0; p < 2; ++p)
        posters.push_back(startPoster(shared, p, prefixes[p], PostsEach, {}, times));
    // Both at work: each has a post on the board (a poster through the library has logged
    // in by then).
    const auto bothPosted = [&] {
        const QByteArray board = shared.boardOnServer();
        return board.contains(" >r0-") && board.contains(" >r1-");
    };
    while (!bothPosted())
        QVERIFY(changes.wait(20000));

    QElapsedTimer outage;
    outage.start();
    QVERIFY(runShareScript(QStringLiteral("stop-server")));
    // The outage itself: nothing to wait for but the time.
    if (outageMs > 0)
        QTest::qWait(outageMs);
    QVERIFY(runShareScript(QStringLiteral("start-server")));
    qInfo("server away for %lld ms", outage.elapsed());
    const QByteArray atReturn = shared.boardOnServer();
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    bool landed = false;
    while (!landed && sinceReturn.elapsed() < 20000) {
        if (changes.isEmpty() && !changes.wait(int(20000 - sinceReturn.elapsed())))
            break;
        changes.clear();
        const QByteArray now = shared.boardOnServer();
        landed = now.size() > atReturn.size() && now.endsWith(old + Footer);
    }
    QVERIFY2(landed, "no post landed within 20 s of the server's return");
    qInfo("first post after the server's return: %lld ms", sinceReturn.elapsed());

    // Each poster names the posts it was told failed: "<prefix><n>: <result>".
    QSet<QByteArray> failed;
    int takeovers = 0;
    for (const auto &poster : posters) {
        // Posters that tell a server away at once may have ended while the loop above ran.
        QVERIFY(poster->state() == QProcess::NotRunning || poster->waitForFinished(120000));
        const QByteArray output = poster->readAll();
        // Every poster ends by itself, having said how its posts went.
        QVERIFY2(poster->exitStatus() == QProcess::NormalExit && takeoversIn(output) >= 0,
                 output.constData());
        takeovers += takeoversIn(output);
        for (const QByteArray &line : output.split('\n')) {
            static const QRegularExpression told(QStringLiteral("^(r[01]-\\d+): \\d+$"));
            const QRegularExpressionMatch match = told.match(QString::fromUtf8(line));
            if (match.hasMatch())
                failed << match.captured(1).toUtf8();
        }
    }
    qInfo("%lld of %d posts told as failed; %d locks taken over", qsizetype(failed.size()),
          2 * PostsEach, takeovers);
    QVERIFY(failed.size() < 2 * PostsEach);
    const QByteArray board = shared.boardOnServer();
    QVERIFY(board.endsWith(old + Footer));
    postingtest::verifyPostsOfPosters(board.left(board.size() - old.size() - Footer.size())
                                          + Footer,
                                      prefixes, PostsEach, failed);
    if (QTest::currentTestFailed())
        return;
    // A step the server broke off may leave what a later post replaces or sweeps: a
    // recovery copy, a waiter's clock file, a new board whose removal the server did not
    // answer (the library's writes reach the server until the moment it stops); never a
    // lock. The note of the post area stays by design.
    for (const QString &entry : shared.entriesOnServer()) {
        QVERIFY2(entry == QStringLiteral("BBS.htm") || entry == QStringLiteral(".BBS.htm.old")
                     || entry == QStringLiteral(".BBS.htm.area")
                     || entry.startsWith(QStringLiteral(".zepa-clock-"))
                     || entry.startsWith(QStringLiteral(".BBS.htm.new-")),
                 qPrintable(entry));
    }
}

QTEST_GUILESS_MAIN(TestPostingShare)
#include "tst_posting_share.moc"
