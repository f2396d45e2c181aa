// SPDX-License-Identifier: GPL-3.0-or-later
// Posting to a log folder written as a share name, through the share's own protocol with
// no mount, on the test share of its own (tools/smb-share.sh run): its guest share and its
// password share, the login box answered through the dialog layer from the event loop
// while the post waits on its worker; the folder opener's reasons; a folder that takes no
// new entry with several posters; a board another client holds open during the replace.
#include "board_folder_opener.h"
#include "board_format.h"
#include "path_resolver.h"
#include "posting.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "share_login_asker.h"
#include "share_logins.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <libsmbclient.h>

#include <fcntl.h>

using board::FolderProblem;
using board::PostResult;

Q_DECLARE_METATYPE(board::FolderProblem)
Q_DECLARE_METATYPE(board::PostResult)

namespace {

const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");
// The board and the note of its post area that a post copied on the server leaves.
const QStringList PostedEntries{u".BBS.htm.area"_qs, u"BBS.htm"_qs};

QString stateText(const QString &name)
{
    QFile file(ShareState + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// A workstation's user the server does not know: a guest where the share lets guests in.
board::ShareOptions workstationOptions()
{
    board::ShareOptions options;
    options.timeoutMs = 5000;
    options.userName = u"workstation-user"_qs;
    return options;
}

board::Post postOf(const QString &logFolder, const QString &message)
{
    return board::makePost({u"Sato"_qs, logFolder, u"Blue"_qs, {}, {}, {}}, message);
}

// The post area of a board of `count` posts.
QByteArray oldPosts(int count)
{
    QByteArray area;
    for (int i = 0; i < count; ++i)
        area += postOf({}, u"old post %1"_qs.arg(i)).ownPost();
    return area;
}

// A folder of this test's own on one share of the test server.
struct ShareFolder
{
    QString exportFolder; // as the server's disk holds it
    QString logFolder;    // as the settings hold it

    ShareFolder(const QString &share, const QString &folder)
    {
        const bool guest = share == u"guest";
        exportFolder = stateText(guest ? u"export-guest"_qs : u"export"_qs) + u'/' + folder;
        QDir(exportFolder).removeRecursively();
        QDir().mkpath(exportFolder);
        QFile::setPermissions(exportFolder, QFileDevice::Permissions(0x7777));
        logFolder = u"smb://127.0.0.1:%1/%2/%3"_qs.arg(stateText(u"port"_qs), share, folder);
    }
    ~ShareFolder()
    {
        QFile::setPermissions(exportFolder, QFileDevice::Permissions(0x7777));
        QDir(exportFolder).removeRecursively();
    }
    bool putBoard(const QByteArray &bytes) const
    {
        QFile file(exportFolder + u"/BBS.htm"_qs);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
               && file.setPermissions(QFileDevice::Permissions(0x6666));
    }
    QByteArray board() const
    {
        QFile file(exportFolder + u"/BBS.htm"_qs);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    QStringList entries() const
    {
        return QDir(exportFolder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

// The run's logins, the login box's asker on this (the event loop's) thread and an opener
// that asks through it.
struct Session
{
    testing::ScriptedDialogs dialogs;
    std::shared_ptr<platform::ShareLogins> logins = std::make_shared<platform::ShareLogins>();
    platform::ShareLoginAsker asker{dialogs, logins, nullptr, {}};
    board::BoardFolderOpener opener{logins, nullptr, workstationOptions(),
                                    board::askThroughEventLoop(asker)};
};

// One posting thread, as the program has: its library context lives from post to post.
QThreadPool &postingThread()
{
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    return pool;
}

// Runs `work` on the posting thread while this thread's event loop goes on (the login
// box's).
template <typename Work>
auto onWorker(Work work, int timeoutMs = 60000)
{
    using Result = decltype(work());
    QFutureWatcher<Result> watcher;
    QSignalSpy done(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(QtConcurrent::run(&postingThread(), work));
    if (!watcher.isFinished())
        static_cast<void>(done.wait(timeoutMs));
    watcher.waitForFinished();
    return watcher.result();
}

PostResult post(const board::BoardFolderOpener &opener, const board::Post &post,
                board::PostTimes times = {})
{
    return onWorker([&] {
        board::PostDetails details;
        return board::postMessage(post, times, details, [](PostResult) {}, opener);
    });
}

platform::NetworkLogin passwordLogin(const QString &password)
{
    return {u"nobody"_qs, u"ZEPA"_qs, password, false};
}

// No mount of the test share counts: the post goes through the library or not at all.
platform::ShareEnvironment noMounts()
{
    return {QByteArray(), QString()};
}

} // namespace

class TestPostingSmb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void postsThroughTheLibrary_data();
    void postsThroughTheLibrary();
    void opensOrSaysWhyNot_data();
    void opensOrSaysWhyNot();
    void boardFileLookup_data();
    void boardFileLookup();
    void readOnlyFolderWithSeveralPosters();
    void readOnlyFolderWhileAnotherClientWrites();
    void boardHeldOpenDuringTheReplace();
    void serverStoppedAndStarted();
};

void TestPostingSmb::init()
{
    if (ShareState.isEmpty() || !stateText(u"skip"_qs).isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
}

void TestPostingSmb::postsThroughTheLibrary_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<QStringList>("answers"); // "right", "wrong" or "cancel", in order
    QTest::addColumn<PostResult>("result");   // of each of the two posts

    QTest::newRow("guest share: no question") << u"guest"_qs << QStringList{} << PostResult::Posted;
    QTest::newRow("password share: the login box, once for two posts")
        << u"share"_qs << QStringList{u"right"_qs} << PostResult::Posted;
    QTest::newRow("password share: refused, asked again")
        << u"share"_qs << QStringList{u"wrong"_qs, u"right"_qs} << PostResult::Posted;
    QTest::newRow("password share: cancelled, the board missing, not asked again")
        << u"share"_qs << QStringList{u"cancel"_qs} << PostResult::BoardMissing;
}

void TestPostingSmb::postsThroughTheLibrary()
{
    QFETCH(QString, share);
    QFETCH(QStringList, answers);
    QFETCH(PostResult, result);

    const platform::ScopedShareEnvironment environment(noMounts());
    const ShareFolder folder(share, u"posts"_qs);
    const QByteArray before = board::Header + oldPosts(3) + board::Footer;
    QVERIFY(folder.putBoard(before));
    Session session;
    for (const QString &answer : answers) {
        if (answer == u"cancel")
            session.dialogs.loginAnswers.enqueue(std::nullopt);
        else
            session.dialogs.loginAnswers.enqueue(passwordLogin(
                answer == u"right" ? stateText(u"password"_qs) : u"not-the-password"_qs));
    }

    const board::Post first = postOf(folder.logFolder, u"first through the library"_qs);
    const board::Post second = postOf(folder.logFolder, u"second"_qs);
    QCOMPARE(post(session.opener, first), result);
    QCOMPARE(post(session.opener, second), result);

    QCOMPARE(session.dialogs.loginRequests.size(), answers.size());
    QVERIFY(!session.dialogs.unexpectedDialog);
    if (answers.size() > 1)
        QVERIFY(session.dialogs.loginRequests.last().refused);
    const QByteArray expected = result == PostResult::Posted
                                    ? second.headerAndPost + first.ownPost() + oldPosts(3)
                                          + board::Footer
                                    : before;
    QCOMPARE(folder.board(), expected);
    // Neither the lock, nor the new board, nor the recovery copy left behind; a post copied
    // on the server leaves its note of the post area for the next workstation.
    QCOMPARE(folder.entries(), result == PostResult::Posted ? PostedEntries : QStringList{u"BBS.htm"_qs});
}

void TestPostingSmb::opensOrSaysWhyNot_data()
{
    QTest::addColumn<QString>("logFolder"); // PORT: the test server's
    QTest::addColumn<FolderProblem>("problem");

    QTest::newRow("guest share's folder") << u"smb://127.0.0.1:PORT/guest/open"_qs
                                          << FolderProblem::None;
    QTest::newRow("no server at that port") << u"smb://127.0.0.1:1/guest/open"_qs
                                            << FolderProblem::ServerUnreachable;
    QTest::newRow("no such share") << u"smb://127.0.0.1:PORT/nosuchshare/open"_qs
                                   << FolderProblem::NoSuchShare;
    QTest::newRow("no such folder") << u"smb://127.0.0.1:PORT/guest/nosuchfolder"_qs
                                    << FolderProblem::NoSuchFolder;
    QTest::newRow("password share, nobody to ask") << u"smb://127.0.0.1:PORT/share/open"_qs
                                                   << FolderProblem::LoginRefused;
    QTest::newRow("no server name") << u"smb:///guest/open"_qs << FolderProblem::NotUsable;
    QTest::newRow("a folder climbing out of the share")
        << u"smb://127.0.0.1:PORT/guest/../open"_qs << FolderProblem::NotUsable;
    QTest::newRow("a plain folder that is not there") << u"/nonexistent-zepa/board"_qs
                                                      << FolderProblem::NoSuchFolder;
}

void TestPostingSmb::opensOrSaysWhyNot()
{
    QFETCH(QString, logFolder);
    QFETCH(FolderProblem, problem);

    const platform::ScopedShareEnvironment environment(noMounts());
    const ShareFolder guest(u"guest"_qs, u"open"_qs);
    const ShareFolder password(u"share"_qs, u"open"_qs);
    logFolder.replace(u"PORT"_qs, stateText(u"port"_qs));
    // Nobody answers a login here: the opener has no one to ask.
    const board::BoardFolderOpener opener(std::make_shared<platform::ShareLogins>(), nullptr,
                                          workstationOptions());
    // The log tells why a share was not reached once, not at every look of a board window.
    const bool toldByTheLibrary = logFolder.startsWith(u"smb://"_qs)
                                  && problem != FolderProblem::None
                                  && problem != FolderProblem::NotUsable;
    const QRegularExpression told(u"is not reached through its own protocol"_qs);
    if (toldByTheLibrary) {
        QTest::ignoreMessage(QtWarningMsg, told);
        QTest::failOnWarning(told);
    }
    const board::OpenedFolder opened = onWorker([&] { return opener.open(logFolder); });
    QCOMPARE(opened.problem, problem);
    QCOMPARE(bool(opened.folder), problem == FolderProblem::None);
    if (opened.folder) {
        QCOMPARE(opened.name, u"BBS.htm"_qs);
        QVERIFY(opened.folder->location(opened.name).startsWith(u"smb://127.0.0.1:"_qs));
    }
    if (toldByTheLibrary)
        QCOMPARE(onWorker([&] { return opener.open(logFolder); }).problem, problem);
}

void TestPostingSmb::boardFileLookup_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<QString>("inFolder"); // "board", "folder" (BBS.htm a folder) or "nothing"
    QTest::addColumn<bool>("found");

    QTest::newRow("guest share, board there") << u"guest"_qs << u"board"_qs << true;
    QTest::newRow("guest share, no board") << u"guest"_qs << u"nothing"_qs << false;
    QTest::newRow("guest share, a folder by the board's name") << u"guest"_qs << u"folder"_qs
                                                               << false;
    QTest::newRow("password share after the login box") << u"share"_qs << u"board"_qs << true;
}

// The settings window's check, upper-cased as it is: the share finds the board whatever
// the case of the name.
void TestPostingSmb::boardFileLookup()
{
    QFETCH(QString, share);
    QFETCH(QString, inFolder);
    QFETCH(bool, found);

    const platform::ScopedShareEnvironment environment(noMounts());
    const ShareFolder folder(share, u"lookup"_qs);
    if (inFolder == u"board")
        QVERIFY(folder.putBoard(board::Header + oldPosts(1) + board::Footer));
    if (inFolder == u"folder")
        QVERIFY(QDir(folder.exportFolder).mkdir(u"BBS.htm"_qs));
    Session session;
    session.dialogs.loginAnswers.enqueue(passwordLogin(stateText(u"password"_qs)));
    const QString text = folder.logFolder.toUpper();
    QCOMPARE(onWorker([&] { return board::boardFileIsIn(session.opener, text); }), found);
    QCOMPARE(session.dialogs.loginRequests.size(), share == u"share" ? 1 : 0);
}

// Where the folder takes no new entry the board is rewritten in place while held open
// denying other writers: several posters at once, each on a connection of its own, lose
// nothing, and every refusal is true.
void TestPostingSmb::readOnlyFolderWithSeveralPosters()
{
    const platform::ScopedShareEnvironment environment(noMounts());
    const ShareFolder folder(u"guest"_qs, u"readonly"_qs);
    QVERIFY(folder.putBoard(board::Header + oldPosts(200) + board::Footer));
    QVERIFY(QFile::setPermissions(folder.exportFolder, QFileDevice::Permissions(0x5555)));
    const board::BoardFolderOpener opener(std::make_shared<platform::ShareLogins>(), nullptr,
                                          workstationOptions());
    board::PostTimes times;
    times.lockTimeout = std::chrono::milliseconds(8000);
    constexpr int Posters = 4;
    constexpr int PostsEach = 4;
    QList<QFuture<QList<PostResult>>> posters;
    for (int poster = 0; poster < Posters; ++poster) {
        posters << QtConcurrent::run([&, poster] {
            QList<PostResult> results;
            for (int i = 0; i < PostsEach; ++i) {
                board::PostDetails details;
                results << board::postMessage(
                    postOf(folder.logFolder, u"poster %1 post %2"_qs.arg(poster).arg(i)), times,
                    details, [](PostResult) {}, opener);
            }
            return results;
        });
    }
    QList<QList<PostResult>> resultsOf;
    for (QFuture<QList<PostResult>> &poster : posters)
        resultsOf << poster.result();
    int posted = 0;
    const QByteArray after = folder.board();
    for (int poster = 0; poster < Posters; ++poster) {
        const QList<PostResult> &results = resultsOf[poster];
        for (int i = 0; i < PostsEach; ++i) {
            const QByteArray own = postOf({}, u"poster %1 post %2"_qs.arg(poster).arg(i)).ownPost();
            const PostResult result = results[i];
            QVERIFY2(result == PostResult::Posted || result == PostResult::BoardBusy,
                     QMetaEnum::fromType<PostResult>().valueToKey(int(result)));
            QCOMPARE(after.count(own), result == PostResult::Posted ? 1 : 0);
            posted += result == PostResult::Posted;
        }
    }
    qInfo("%d of %d posted in place, the rest refused as busy", posted, Posters * PostsEach);
    QVERIFY(posted > 0);
    QVERIFY(after.startsWith(board::Header));
    QVERIFY(after.endsWith(oldPosts(200) + board::Footer));
    QCOMPARE(after.size(), qsizetype(sizeof board::Header - 1) + posted * postOf({}, u"poster 0 post 0"_qs).ownPost().size()
                               + oldPosts(200).size() + qsizetype(sizeof board::Footer - 1));
    QCOMPARE(folder.entries(), QStringList{u"BBS.htm"_qs});
}

// Another workstation holds the board open for writing: the open that keeps other writers
// out is refused, and the post is refused as busy, truthfully: nothing written.
void TestPostingSmb::readOnlyFolderWhileAnotherClientWrites()
{
    const platform::ScopedShareEnvironment environment(noMounts());
    const ShareFolder folder(u"guest"_qs, u"readonly-held"_qs);
    const QByteArray before = board::Header + oldPosts(5) + board::Footer;
    QVERIFY(folder.putBoard(before));
    QVERIFY(QFile::setPermissions(folder.exportFolder, QFileDevice::Permissions(0x5555)));
    const board::BoardFolderOpener opener(std::make_shared<platform::ShareLogins>(), nullptr,
                                          workstationOptions());
    board::PostTimes times;
    times.lockTimeout = std::chrono::milliseconds(300);

    SMBCCTX *other = smbc_new_context();
    QVERIFY(other != nullptr);
    smbc_setUser(other, "other-workstation");
    QVERIFY(smbc_init_context(other) != nullptr);
    const QByteArray url = (folder.logFolder + u"/BBS.htm"_qs).toUtf8();
    SMBCFILE *held = smbc_getFunctionOpen(other)(other, url.constData(), O_RDWR, 0);
    QVERIFY(held != nullptr);
    const PostResult whileHeld =
        post(opener, postOf(folder.logFolder, u"while another writes"_qs), times);
    smbc_getFunctionClose(other)(other, held);
    smbc_free_context(other, 1);

    QCOMPARE(whileHeld, PostResult::BoardBusy);
    QCOMPARE(folder.board(), before);
    const board::Post after = postOf(folder.logFolder, u"once it is let go"_qs);
    QCOMPARE(post(opener, after, times), PostResult::Posted);
    QCOMPARE(folder.board(), after.headerAndPost + oldPosts(5) + board::Footer);
}

// Another workstation reads the board all through the replace: the server refuses the
// rename over it. The post is busy, the board as it was, nothing left behind; once it is
// let go the next post lands.
void TestPostingSmb::boardHeldOpenDuringTheReplace()
{
    const platform::ScopedShareEnvironment environment(noMounts());
    const ShareFolder folder(u"guest"_qs, u"held"_qs);
    const QByteArray before = board::Header + oldPosts(5) + board::Footer;
    QVERIFY(folder.putBoard(before));
    const board::BoardFolderOpener opener(std::make_shared<platform::ShareLogins>(), nullptr,
                                          workstationOptions());
    board::PostTimes times;
    times.replaceTimeout = std::chrono::milliseconds(300);

    // The other workstation: a library context and connection of its own.
    SMBCCTX *other = smbc_new_context();
    QVERIFY(other != nullptr);
    smbc_setUser(other, "other-workstation");
    smbc_setOptionNoAutoAnonymousLogin(other, false);
    QVERIFY(smbc_init_context(other) != nullptr);
    const QByteArray url = (folder.logFolder + u"/BBS.htm"_qs).toUtf8();
    SMBCFILE *held = smbc_getFunctionOpen(other)(other, url.constData(), O_RDONLY, 0);
    QVERIFY(held != nullptr);

    const board::Post blocked = postOf(folder.logFolder, u"while it is held"_qs);
    const PostResult whileHeld = post(opener, blocked, times);
    smbc_getFunctionClose(other)(other, held);
    smbc_free_context(other, 1);

    QCOMPARE(whileHeld, PostResult::BoardBusy);
    QCOMPARE(folder.board(), before);
    QCOMPARE(folder.entries(), QStringList{u"BBS.htm"_qs});
    const board::Post after = postOf(folder.logFolder, u"once it is let go"_qs);
    QCOMPARE(post(opener, after, times), PostResult::Posted);
    QCOMPARE(folder.board(), after.headerAndPost + oldPosts(5) + board::Footer);
}

bool runShareScript(const QString &action)
{
    QProcess script;
    script.start(QStringLiteral(SMB_SHARE_SCRIPT), {action, ShareState});
    return script.waitForFinished(30000) && script.exitCode() == 0;
}

// The server stopped under the posting thread's open connection: a post is told missing
// within the share's timeout, the board untouched; once the server is back the same thread
// posts again, with nothing lost.
void TestPostingSmb::serverStoppedAndStarted()
{
    const platform::ScopedShareEnvironment environment(noMounts());
    const ShareFolder folder(u"guest"_qs, u"restart"_qs);
    QVERIFY(folder.putBoard(board::Header + oldPosts(3) + board::Footer));
    board::ShareOptions options = workstationOptions();
    options.timeoutMs = 1000;
    const board::BoardFolderOpener opener(std::make_shared<platform::ShareLogins>(), nullptr,
                                          options);
    board::PostTimes times;
    times.lockTimeout = std::chrono::milliseconds(1000);
    times.rereadPause = std::chrono::milliseconds(50);
    const board::Post before = postOf(folder.logFolder, u"before the stop"_qs);
    QCOMPARE(post(opener, before, times), PostResult::Posted);

    QVERIFY(runShareScript(u"stop-server"_qs));
    const PostResult whileStopped =
        post(opener, postOf(folder.logFolder, u"while it is stopped"_qs), times);
    const QByteArray untouched = folder.board();
    QVERIFY(runShareScript(u"start-server"_qs));
    QCOMPARE(whileStopped, PostResult::BoardMissing);
    QCOMPARE(untouched, before.headerAndPost + oldPosts(3) + board::Footer);

    const board::Post after = postOf(folder.logFolder, u"after the start"_qs);
    QCOMPARE(post(opener, after, times), PostResult::Posted);
    QCOMPARE(folder.board(), after.headerAndPost + before.ownPost() + oldPosts(3) + board::Footer);
    QCOMPARE(folder.entries(), PostedEntries);
}

QTEST_MAIN(TestPostingSmb)
#include "tst_posting_smb.moc"
