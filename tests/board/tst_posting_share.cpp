// SPDX-License-Identifier: GPL-3.0-or-later
// Posting to a board on a real SMB share, reached through two mounts as two workstations
// would: posters on both at once, a lock left by a killed poster, a board held open by
// the other workstation, posts that follow each other from both sides. Each run has a
// share of its own, started by `tools/smb-share.sh run` around it; where this machine
// cannot have one the tests skip with its reason. ZEPA_SHARE_PAIR=smbnetfs or gvfs runs the
// cases of one pair of mounts only (the cases with no second mount to choose go with
// smbnetfs), so the two pairs run beside each other.

#include "board_file.h"
#include "board_format.h"
#include "board_test_support.h"
#include "posting.h"
#include "posting_test_support.h"
#include "settings_store.h"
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

using board::PostResult;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(board::PostResult)

namespace {

const QString PostManyPath = QStringLiteral(POST_MANY_PATH);
const QString ShareScript = QStringLiteral(SMB_SHARE_SCRIPT);
const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");
const QString SharePair = qEnvironmentVariable("ZEPA_SHARE_PAIR");

// Whether this run has the cases whose second workstation is on that mount.
bool pairSelected(const QString &second)
{
    if (SharePair.isEmpty())
        return true;
    return SharePair
           == (second == QLatin1String("share2") ? QLatin1String("smbnetfs")
                                                 : QLatin1String("gvfs"));
}

// The second workstations' mounts of this run: the other smbnetfs mount, the GVfs one.
QStringList secondMounts()
{
    QStringList mounts;
    for (const QString &second : {QStringLiteral("share2"), QStringLiteral("share3")}) {
        if (pairSelected(second))
            mounts << second;
    }
    return mounts;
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

// The second workstation's mount: the other smbnetfs mount, or the GVfs one.
// How a row names the second mount.
QString secondMountLabel(const QString &second)
{
    return second == QLatin1String("share2") ? QStringLiteral("smbnetfs: ")
                                             : QStringLiteral("GVfs: ");
}

void addSecondMounts()
{
    for (const QString &second : secondMounts()) {
        QTest::newRow(second == QLatin1String("share2") ? "smbnetfs and smbnetfs"
                                                        : "smbnetfs and GVfs")
            << second;
    }
}

// Skips the current test when the second mount is not there, with the reason.
#define SKIP_WITHOUT_MOUNT(second)                                                                 \
    do {                                                                                           \
        if (stateText(second).isEmpty())                                                           \
            QSKIP(qPrintable(QStringLiteral("no GVfs mount: ")                                     \
                             + stateText(QStringLiteral("skip3"))));                               \
    } while (false)

// A folder of its own on the share, seen through both mounts and, for the checks, in the
// server's own folder; and one workstation (program folder with settings) per mount.
class SharedFolder
{
public:
    explicit SharedFolder(const QString &second = QStringLiteral("share2"))
    {
        const QString share1 = stateText(QStringLiteral("share1"));
        if (share1.isEmpty())
            return;
        m_onShare = std::make_unique<QTemporaryDir>(share1 + QStringLiteral("/posting-XXXXXX"));
        if (!m_onShare->isValid())
            return;
        const QString name = QFileInfo(m_onShare->path()).fileName();
        m_folders[0] = m_onShare->path();
        m_folders[1] = stateText(second) + QLatin1Char('/') + name;
        m_onServer = stateText(QStringLiteral("export")) + QLatin1Char('/') + name;
        for (int mount = 0; mount < 2; ++mount) {
            const settings::SettingsStore store(m_programFolders[mount].path());
            store.write(settings::LogFolder, m_folders[mount]);
            store.write(settings::Colour, QStringLiteral("Blue"));
            store.write(settings::UserName, QStringLiteral("Sato"));
        }
    }

    bool isValid() const { return m_onShare && m_onShare->isValid(); }

    QString folder(int mount) const { return m_folders[mount]; }
    QString board(int mount) const { return m_folders[mount] + QStringLiteral("/BBS.htm"); }
    QString programFolder(int mount) const { return m_programFolders[mount].path(); }
    settings::SettingsStore store(int mount) const
    {
        return settings::SettingsStore(m_programFolders[mount].path());
    }
    // What the server holds, without any client's cache.
    QByteArray boardOnServer() const { return readAll(m_onServer + QStringLiteral("/BBS.htm")); }
    QStringList entriesOnServer() const { return folderEntries(m_onServer); }

    bool writeBoard(const QByteArray &bytes) const
    {
        QFile file(board(0));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    QString serverFolder() const { return m_onServer; }

private:
    std::unique_ptr<QTemporaryDir> m_onShare;
    QString m_folders[2];
    QString m_onServer;
    QTemporaryDir m_programFolders[2];
};

// Starts the helper and waits for the word it says once it is ready.
bool startHelper(QProcess &helper, const QStringList &arguments, const QByteArray &word)
{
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
    if (QTest::currentDataTag() == nullptr && !pairSelected(QStringLiteral("share2")))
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
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
}

void TestPostingShare::lockOfTheOtherMount_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("killHolder");
    QTest::addColumn<bool>("otherComputer"); // the holder names another computer
    QTest::addColumn<PostResult>("expected");

    for (const QString &second : secondMounts()) {
        const QString mounts = secondMountLabel(second);
        QTest::newRow(qPrintable(mounts + "holder of this computer killed: taken over at once"))
            << second << true << false << PostResult::Posted;
        QTest::newRow(
            qPrintable(mounts + "holder of another computer killed: after the stale time"))
            << second << true << true << PostResult::Posted;
        QTest::newRow(qPrintable(mounts + "live holder: busy"))
            << second << false << false << PostResult::BoardBusy;
        QTest::newRow(qPrintable(mounts + "live holder of another computer: busy"))
            << second << false << true << PostResult::BoardBusy;
    }
}

void TestPostingShare::lockOfTheOtherMount()
{
    QFETCH(QString, second);
    QFETCH(bool, killHolder);
    QFETCH(bool, otherComputer);
    QFETCH(PostResult, expected);
    SKIP_WITHOUT_MOUNT(second);

    const SharedFolder shared(second);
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
    }

    // A holder that refreshes its lock may keep it 1.5 s; one that stands still is waited
    // for until its lock is a second old.
    const board::PostTimes times{.staleLock = 1000ms,
                                 .lockTimeout = 1500ms,
                                 .replaceTimeout = 2s,
                                 .rereadPause = 1100ms,
                                 .refreshInterval = 200ms};
    board::PostDetails details;
    QCOMPARE(board::postMessage(shared.store(1), QStringLiteral("second"), times, details),
             expected);

    if (expected == PostResult::Posted) {
        QVERIFY(details.tookOver);
        QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
        QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
    } else {
        QCOMPARE(shared.boardOnServer(), before);
        QCOMPARE(shared.entriesOnServer(),
                 (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock")}));
        holder.write("\n");
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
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
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});

    reader.write("\n");
    QVERIFY(reader.waitForFinished());
    QCOMPARE(board::postMessage(shared.store(0), QStringLiteral("second"), times),
             PostResult::Posted);
    QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
}

void TestPostingShare::postsFromEachMountInTurn_data()
{
    QTest::addColumn<QString>("second");
    addSecondMounts();
}

void TestPostingShare::postsFromEachMountInTurn()
{
    QFETCH(QString, second);
    SKIP_WITHOUT_MOUNT(second);
    // Each mount reads the board right after the other one replaced it.
    const SharedFolder shared(second);
    QVERIFY(shared.isValid());
    QVERIFY(shared.writeBoard({}));
    QByteArray expected;
    for (int i = 1; i <= 6; ++i) {
        const QByteArray message = "turn-" + QByteArray::number(i);
        QCOMPARE(board::postMessage(shared.store(i % 2), QString::fromLatin1(message)),
                 PostResult::Posted);
        expected.prepend(satoPost(message));
    }
    QCOMPARE(shared.boardOnServer(), Header + expected + Footer);
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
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
    if (skew.isEmpty()) {
        poster->start(PostManyPath, arguments);
    } else {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
        poster->setProcessEnvironment(environment);
        poster->start(QStringLiteral("faketime"),
                      QStringList{QStringLiteral("-f"), skew, PostManyPath} + arguments);
    }
    return poster;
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
    QTest::addColumn<QString>("second");
    addSecondMounts();
}

void TestPostingShare::replaceStoppedBetweenItsSteps()
{
    QFETCH(QString, second);
    SKIP_WITHOUT_MOUNT(second);

    const SharedFolder shared(second);
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(shared.writeBoard(before));
    QProcess poster;
    QVERIFY(startHelper(poster, {QStringLiteral("stop-in-replace"), shared.board(0)}, "stopped"));
    poster.kill();
    QVERIFY(poster.waitForFinished());
    QVERIFY(!shared.entriesOnServer().contains(QStringLiteral("BBS.htm")));

    // The other workstation still finds a board, and its post puts the old one back first.
    QVERIFY(board::boardFileIsThere(shared.folder(1) + QStringLiteral("\\BBS.htm")));
    QCOMPARE(board::postMessage(shared.store(1), QStringLiteral("second")), PostResult::Posted);
    QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
    const QStringList left = shared.entriesOnServer();
    QVERIFY2(!left.contains(QStringLiteral("BBS.htm.lock"))
                 && !left.contains(QStringLiteral(".BBS.htm.old")),
             qPrintable(left.join(QLatin1Char(' '))));
}

void TestPostingShare::crowdOnABigBoard_data()
{
    QTest::addColumn<QString>("second");
    addSecondMounts();
}

void TestPostingShare::crowdOnABigBoard()
{
    // Four posters back to back on a board of 20,000 posts (a post holds the lock about
    // 0.2 s; the posting benchmark's crowd runs 50,000), two on each mount, with the
    // program's own times: every post waits its turn, none fails.
    QFETCH(QString, second);
    SKIP_WITHOUT_MOUNT(second);
    constexpr int PostsEach = 2;

    const SharedFolder shared(second);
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
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
}

void TestPostingShare::readOnlyFolder_data()
{
    QTest::addColumn<QString>("second");
    addSecondMounts();
}

// A folder that takes no new entry on the server, its board writable: no lock can be made
// there and no client grants a lock of the board that keeps the other mounts out, so every
// post of several posters at once is refused as not writable, and the board stays whole.
void TestPostingShare::readOnlyFolder()
{
    QFETCH(QString, second);
    SKIP_WITHOUT_MOUNT(second);
    constexpr int PostsEach = 3;

    const SharedFolder shared(second);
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
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
}

void TestPostingShare::readOnlyBoard_data()
{
    QTest::addColumn<QString>("second");
    addSecondMounts();
}

// A board the share's user may not write (no write bit on the server), in a writable
// folder: refused on every client, GVfs too (which shows every file writable), and its
// mode stays.
void TestPostingShare::readOnlyBoard()
{
    QFETCH(QString, second);
    SKIP_WITHOUT_MOUNT(second);

    const SharedFolder shared(second);
    QVERIFY(shared.isValid());
    const QByteArray before = Header + oldPosts(10) + Footer;
    QVERIFY(writeBoardOnServer(shared, before));
    const QByteArray board = QFile::encodeName(shared.serverFolder() + QStringLiteral("/BBS.htm"));
    QCOMPARE(::chmod(board.constData(), 0444), 0);

    for (int mount = 0; mount < 2; ++mount) {
        QCOMPARE(board::postMessage(shared.store(mount), QStringLiteral("Lunch")),
                 board::PostResult::BoardNotWritable);
    }
    QCOMPARE(shared.boardOnServer(), before);
    struct stat info
    {
    };
    QCOMPARE(::stat(board.constData(), &info), 0);
    QCOMPARE(static_cast<int>(info.st_mode & 07777), 0444);
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
}

void TestPostingShare::skewedClock_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("skew");

    for (const QString &second : secondMounts()) {
        const QString mounts = second == QLatin1String("share2") ? QStringLiteral("smbnetfs, ")
                                                                 : QStringLiteral("GVfs, ");
        QTest::newRow(qPrintable(mounts + "clock 2 minutes ahead"))
            << second << QStringLiteral("+120s");
        QTest::newRow(qPrintable(mounts + "clock 2 minutes behind"))
            << second << QStringLiteral("-120s");
    }
}

void TestPostingShare::skewedClock()
{
    // A poster whose clock is off among two normal ones, on a board big enough that posts
    // overlap: it neither takes a live lock nor loses or doubles a post.
    QFETCH(QString, second);
    QFETCH(QString, skew);
    SKIP_WITHOUT_MOUNT(second);
    if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
        QSKIP("faketime is not installed (tools/install-deps.sh installs it)");
    constexpr int PostsEach = 4;

    const SharedFolder shared(second);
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
        QVERIFY2(poster->exitCode() == 0, poster->readAll().constData());
    }
    verifyOnTopOf(shared.boardOnServer(), old, prefixes, PostsEach);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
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
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});

    QCOMPARE(board::postMessage(shared.store(1), QStringLiteral("second")), PostResult::Posted);
    QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
}

void TestPostingShare::serverRestartWhilePosting_data()
{
    QTest::addColumn<QString>("second");
    // post_many's stale, holder timeout, replace and refresh times; none: the defaults
    QTest::addColumn<QStringList>("times");
    for (const QString &second : secondMounts()) {
        const QString mounts = secondMountLabel(second);
        QTest::newRow(qPrintable(mounts + "default times")) << second << QStringList();
        // The server is away for longer than the stale time: the waiters must not take
        // the lock from a holder that was only held up.
        QTest::newRow(qPrintable(mounts + "stale time shorter than the outage"))
            << second
            << QStringList{QStringLiteral("1200"), QStringLiteral("5000"), QStringLiteral("2000"),
                           QStringLiteral("200")};
    }
}

void TestPostingShare::serverRestartWhilePosting()
{
    // smbd stopped and started again while two workstations post back to back: a post in
    // flight may fail, and is told so, but nothing posted is lost or doubled, and posts
    // land again soon after the server is back.
    QFETCH(QString, second);
    QFETCH(QStringList, times);
    SKIP_WITHOUT_MOUNT(second);
    constexpr int PostsEach = 12;

    const SharedFolder shared(second);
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
    QVERIFY(changes.wait(20000));

    QElapsedTimer outage;
    outage.start();
    QVERIFY(runShareScript(QStringLiteral("stop-server")));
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
    for (const auto &poster : posters) {
        QVERIFY(poster->waitForFinished(120000));
        for (const QByteArray &line : poster->readAll().split('\n')) {
            static const QRegularExpression told(QStringLiteral("^(r[01]-\\d+): \\d+$"));
            const QRegularExpressionMatch match = told.match(QString::fromUtf8(line));
            if (match.hasMatch())
                failed << match.captured(1).toUtf8();
        }
    }
    qInfo("%lld of %d posts told as failed", qsizetype(failed.size()), 2 * PostsEach);
    QVERIFY(failed.size() < 2 * PostsEach);
    const QByteArray board = shared.boardOnServer();
    QVERIFY(board.endsWith(old + Footer));
    postingtest::verifyPostsOfPosters(board.left(board.size() - old.size() - Footer.size())
                                          + Footer,
                                      prefixes, PostsEach, failed);
    if (QTest::currentTestFailed())
        return;
    // A step the server broke off may leave what a later post replaces or sweeps: a
    // recovery copy, a waiter's clock file; never a lock.
    for (const QString &entry : shared.entriesOnServer()) {
        QVERIFY2(entry == QStringLiteral("BBS.htm") || entry == QStringLiteral(".BBS.htm.old")
                     || entry.startsWith(QStringLiteral(".zepa-clock-")),
                 qPrintable(entry));
    }
}

QTEST_GUILESS_MAIN(TestPostingShare)
#include "tst_posting_share.moc"
