// SPDX-License-Identifier: GPL-3.0-or-later
// The board window on a share named in the settings, with no mount: the board is read
// through the share's own protocol, another workstation's post is told by the server, a
// server stopped and started again brings the board back by itself, and the password
// share asks for its login once through the dialog layer (tools/smb-share.sh run).

#include "board_folder.h"
#include "board_follower.h"
#include "board_missing.h"
#include "board_page_copy.h"
#include "board_test_support.h"
#include "board_view.h"
#include "board_window.h"
#include "board_window_fixture.h"
#include "board_window_parts.h"
#include "cp932.h"
#include "page_text.h"
#include "path_resolver.h"
#include "smb_folder_watcher.h"
#include "test_files.h"
#include "web_engine_startup.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>

using board::BoardMissing;
using board::BoardWindow;
using testing::boardOfPosts;
using testing::crlfLines;
using testing::postBy;
using testing::webViewOf;

namespace {

const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");

QString stateText(const QString &name)
{
    QFile file(ShareState + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool runShareScript(const QString &action)
{
    QProcess script;
    script.start(QStringLiteral(SMB_SHARE_SCRIPT), {action, ShareState});
    return script.waitForFinished(30000) && script.exitCode() == 0;
}

QString plainText(const platform::WebView *view)
{
    QString text;
    bool answered = false;
    QEventLoop loop;
    view->toPlainText([&](const QString &seen) {
        text = seen;
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return text;
}

// Waits for loads of the view until one shows the board, or one tells `missing`.
bool waitForPage(board::BoardView *view, BoardMissing missing, int timeoutMs = 20000)
{
    QSignalSpy loaded(view, &platform::WebView::loadFinished);
    QElapsedTimer clock;
    clock.start();
    while (view->pageState().missing != missing || !view->showsBoard()
           || view->pageState().realPath.isEmpty()) {
        if (!loaded.wait(int(std::max<qint64>(1, timeoutMs - clock.elapsed()))))
            return false;
    }
    return true;
}

// Another workstation's post, as the server's disk sees it: a new board put in place.
bool replaceOnServer(const QString &path, const QByteArray &bytes)
{
    const QString next = path + QStringLiteral(".next");
    // Writable by the guest, as a board its posters share.
    if (!testing::writeFile(next, bytes)
        || !QFile::setPermissions(next, QFileDevice::Permissions(0x6666)))
        return false;
    return std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData())
           == 0;
}

const QByteArray OtherPost =
    crlfLines(postBy(QStringLiteral("田中"), QStringLiteral("Red"), QStringLiteral("向こうから")));

} // namespace

class TestShareBoard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void guestShareFollowed();
    void serverStoppedAndStarted_data();
    void serverStoppedAndStarted();
    void passwordShareAsksOnce_data();
    void passwordShareAsksOnce();

private:
    QString m_port;
};

void TestShareBoard::init()
{
    if (ShareState.isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
    if (const QString skip = stateText(u"skip"_qs); !skip.isEmpty())
        QSKIP(qPrintable(u"no SMB share: "_qs + skip));
    m_port = stateText(u"port"_qs);
}

// The guest share, no mount named: shown through the share's own protocol, and another
// workstation's post goes into the shown page when the server tells of it.
void TestShareBoard::guestShareFollowed()
{
    const QString folder = stateText(u"export-guest"_qs) + u"/g"_qs;
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    // The guest (nobody on the server) posts there too.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    const QByteArray bytes = boardOfPosts(3);
    QVERIFY(testing::writeFile(folder + u"/BBS.htm"_qs, bytes));
    QVERIFY(QFile::setPermissions(folder + u"/BBS.htm"_qs, QFileDevice::Permissions(0x6666)));
    testing::BoardWindowFixture f;
    f.settings.write(settings::LogFolder, u"smb://127.0.0.1:%1/guest/g"_qs.arg(m_port));
    f.settings.write(settings::UserName, u"佐藤"_qs);
    f.settings.write(settings::Colour, u"Blue"_qs);
    BoardWindow *window = f.show();
    board::BoardView *view = webViewOf(window);
    QVERIFY(waitForPage(view, BoardMissing::None));
    QVERIFY(f.dialogs.messages.isEmpty());
    QVERIFY(f.dialogs.loginRequests.isEmpty());
    QVERIFY2(view->pageState().board.folder->location({}).startsWith(u"smb://"_qs),
             qPrintable(view->pageState().board.folder->location({})));
    QCOMPARE(plainText(view), u"伊藤 >書き込み3\n伊藤 >書き込み2\n伊藤 >書き込み1"_qs);

    auto *watcher = window->findChild<platform::SmbFolderWatcher *>();
    QVERIFY(watcher);
    const bool refuses = qEnvironmentVariable("ZEPA_SHARE_NOTIFY") == u"no";
    QSignalSpy modes(watcher, &platform::SmbFolderWatcher::modeChanged);
    const auto told = refuses ? platform::SmbFolderWatcher::Mode::Polling
                              : platform::SmbFolderWatcher::Mode::Notified;
    while (watcher->mode() != told)
        QVERIFY(modes.wait(10000));
    QSignalSpy inserted(view, &board::BoardView::newPostsInserted);
    QSignalSpy loads(view, &platform::WebView::loadStarted);
    QVERIFY(replaceOnServer(folder + u"/BBS.htm"_qs,
                            testing::Header + OtherPost + bytes.sliced(testing::Header.size())));
    QVERIFY(inserted.wait(10000));
    QCOMPARE(loads.count(), 0);
    QVERIFY(plainText(view).startsWith(u"田中 >向こうから\n伊藤 >書き込み3"_qs));

    // A post from the window goes through the same folder, and shows on top.
    QSignalSpy ended(window, &BoardWindow::postEnded);
    testing::writeBoxOf(window)->setText(u"こちらから"_qs);
    QTest::keyClick(testing::writeBoxOf(window), Qt::Key_Return);
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.at(0).at(0).value<board::PostResult>(), board::PostResult::Posted);
    QVERIFY(inserted.count() > 1 || inserted.wait(10000));
    QVERIFY2(plainText(view).startsWith(u"佐藤 >こちらから\n田中 >向こうから"_qs),
             qPrintable(plainText(view)));
    QFile board(folder + u"/BBS.htm"_qs);
    QVERIFY(board.open(QIODevice::ReadOnly));
    QVERIFY(board.readAll().contains(platform::cp932::encode(u"こちらから"_qs)));
}

void TestShareBoard::serverStoppedAndStarted_data()
{
    QTest::addColumn<bool>("throughMount");
    QTest::newRow("the share's own protocol") << false;
    // A folder the user names on a mount (smbnetfs) of the same server.
    QTest::newRow("a mount of the share") << true;
}

// The server goes away under an open window and comes back: the window tells that the
// board is out of reach, then shows it again by itself.
void TestShareBoard::serverStoppedAndStarted()
{
    QFETCH(bool, throughMount);
    const QString exported = stateText(throughMount ? u"export"_qs : u"export-guest"_qs);
    const QString folder = exported + u"/s"_qs;
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    QVERIFY(testing::writeFile(folder + u"/BBS.htm"_qs, boardOfPosts(2)));
    testing::BoardWindowFixture f({}, std::chrono::milliseconds(100));
    f.settings.write(settings::LogFolder, throughMount
                                              ? stateText(u"share1"_qs) + u"/s"_qs
                                              : u"smb://127.0.0.1:%1/guest/s"_qs.arg(m_port));
    BoardWindow *window = f.show();
    board::BoardView *view = webViewOf(window);
    QVERIFY(waitForPage(view, BoardMissing::None));

    QVERIFY(runShareScript(u"stop-server"_qs));
    QSignalSpy loaded(view, &platform::WebView::loadFinished);
    bool away = false;
    while (!away && loaded.wait(30000))
        away = view->pageState().missing != BoardMissing::None;
    QVERIFY(runShareScript(u"start-server"_qs));
    QVERIFY(away);
    if (!throughMount)
        QCOMPARE(view->pageState().missing, BoardMissing::Unreachable);
    QVERIFY(plainText(view).contains(board::boardMissingReason(view->pageState().missing)));
    QVERIFY(waitForPage(view, BoardMissing::None, 30000));
    QCOMPARE(plainText(view), u"伊藤 >書き込み2\n伊藤 >書き込み1"_qs);
}

void TestShareBoard::passwordShareAsksOnce_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered") << true;
    QTest::newRow("cancelled") << false;
}

// The password share: the login box comes once, from the event loop; a cancel leaves the
// board missing with the page that tells why.
void TestShareBoard::passwordShareAsksOnce()
{
    QFETCH(bool, answered);
    const QString folder = stateText(u"export"_qs) + u"/p"_qs;
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    QVERIFY(testing::writeFile(folder + u"/BBS.htm"_qs, boardOfPosts(1)));
    testing::BoardWindowFixture f;
    if (answered)
        f.dialogs.loginAnswers.enqueue(
            platform::NetworkLogin{u"nobody"_qs, u"ZEPA"_qs, stateText(u"password"_qs), false});
    else
        f.dialogs.loginAnswers.enqueue(std::nullopt);
    f.settings.write(settings::LogFolder, u"smb://127.0.0.1:%1/share/p"_qs.arg(m_port));
    BoardWindow *window = f.show();
    QVERIFY(window->isVisible());
    board::BoardView *view = webViewOf(window);
    const BoardMissing expected = answered ? BoardMissing::None : BoardMissing::LoginCancelled;
    const bool shown = waitForPage(view, expected);
    QCOMPARE(view->pageState().missing, expected);
    QVERIFY(shown);
    QCOMPARE(f.dialogs.loginRequests.size(), 1);
    if (answered) {
        QCOMPARE(plainText(view), u"伊藤 >書き込み1"_qs);
    } else {
        QVERIFY(plainText(view).contains(board::boardMissingReason(BoardMissing::LoginCancelled)));
        QVERIFY(!plainText(view).contains(u"書き込み"_qs));
    }
}

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // A workstation with no mount at all: the test share's own mounts are not looked at.
    const platform::ScopedShareEnvironment noMounts(
        platform::ShareEnvironment{{}, QDir::tempPath() + QStringLiteral("/zepa-no-runtime")});
    TestShareBoard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_share_board.moc"
