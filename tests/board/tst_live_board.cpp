// SPDX-License-Identifier: GPL-3.0-or-later
// The live board: big boards shown in blocks with the first screen as before, new posts
// put into the shown page, and the board file followed in board mode.

#include "board_follower.h"
#include "board_missing.h"
#include "board_page_copy.h"
#include "board_format.h"
#include "board_test_support.h"
#include "board_view.h"
#include "board_window.h"
#include "board_window_fixture.h"
#include "board_window_parts.h"
#include "cp932.h"
#include "file_follower.h"
#include "page_script.h"
#include "page_text.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "test_files.h"
#include "tool_bar.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdio>
#include <memory>

#include <sched.h>
#include <sys/mount.h>

using board::BoardWindow;
using platform::WindowRole;

using testing::addressBoxOf;
using testing::toolBarOf;
using testing::webViewOf;
using testing::writeBoxOf;

namespace {

using testing::drawn;
using testing::engineOf;
using testing::evaluate;

const QString PostManyPath = QStringLiteral(POST_MANY_PATH);

using testing::boardOfPosts;
using testing::crlfLines;
using testing::Footer;
using testing::Header;
using testing::postArea;

using testing::postBy;

const QString Red = QStringLiteral("Red");

// Puts `bytes` in place of the file at `path` in one rename, with `time` as its modification
// time: a follower that stats the file sees no change when size and time stay the same.
void replaceKeepingTime(const QString &path, const QByteArray &bytes, const QDateTime &time)
{
    const QString next = path + QStringLiteral(".next");
    QFile file(next);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()),
             0);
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

double scrollY(QWebEngineView *view)
{
    return evaluate(view, QStringLiteral("scrollY")).toDouble();
}

struct Board : testing::BoardWindowFixture
{
    // Another workstation: a program folder of its own, posting to the same log folder.
    QTemporaryDir otherProgramFolder;

    // `interval`: how often the window looks at the board file on its own.
    explicit Board(const QByteArray &bytes,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(5))
        : BoardWindowFixture({}, interval)
    {
        QVERIFY(prepareBoard(bytes));
        settings.write(settings::UserName, QStringLiteral("佐藤"));
        settings.write(settings::Colour, QStringLiteral("Blue"));
        settings::SettingsStore other(otherProgramFolder.path());
        other.write(settings::LogFolder, logFolder.path());
        other.write(settings::UserName, QStringLiteral("田中"));
        other.write(settings::Colour, QStringLiteral("Green"));
    }

    // The board page has loaded, and unless told otherwise the window knows what it shows,
    // so a change of the file from here on is a change of the shown board.
    enum class Wait { PageKnown, LoadOnly };
    BoardWindow *show(Wait wait = Wait::PageKnown)
    {
        BoardWindow *window = BoardWindowFixture::show();
        QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
        QSignalSpy known(window->findChild<board::BoardFollower *>(),
                         &board::BoardFollower::pageKnown);
        if (!loaded.wait(20000))
            return nullptr;
        if (wait == Wait::PageKnown && known.count() == 0 && !known.wait(20000))
            return nullptr;
        return window;
    }

    // Another workstation's post, by a process of its own.
    bool postFromOtherWorkstation(const QString &message)
    {
        QProcess poster;
        poster.start(PostManyPath, {QStringLiteral("post"), otherProgramFolder.path(), message});
        return poster.waitForFinished(20000) && poster.exitCode() == 0;
    }

    // Posts the text through the window's write box and waits until the post has ended.
    static bool postFromWindow(BoardWindow &window, const QString &message)
    {
        QSignalSpy ended(&window, &BoardWindow::postEnded);
        writeBoxOf(&window)->setText(message);
        QTest::keyClick(writeBoxOf(&window), Qt::Key_Return);
        return ended.wait(20000)
               && ended.at(0).at(0).value<board::PostResult>() == board::PostResult::Posted;
    }
};

// How the shown page took a change of the board file.
enum class Taken { Inserted, Reloaded, Untouched };

// Signals that tell how the shown page took a change of the board file.
struct PageWatch
{
    explicit PageWatch(board::BoardView *view)
        : view(view), loads(view, &platform::WebView::loadStarted),
          finished(view, &platform::WebView::loadFinished),
          inserted(view, &board::BoardView::newPostsInserted)
    {
    }

    // Waits for the page to take the change either way.
    bool waitForChange()
    {
        if (inserted.count() > 0 || finished.count() > 0)
            return true;
        QEventLoop loop;
        QObject::connect(view, &board::BoardView::newPostsInserted, &loop, &QEventLoop::quit);
        QObject::connect(view, &platform::WebView::loadFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return inserted.count() > 0 || finished.count() > 0;
    }

    board::BoardView *view;
    QSignalSpy loads;
    QSignalSpy finished;
    QSignalSpy inserted;
};

} // namespace

class TestLiveBoard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstScreenUnchanged();
    void blocksPaged_data();
    void blocksPaged();
    void otherPagesUntouched();

    void ownPost_data();
    void ownPost();
    void ownPostKeepsReadersPlace();
    void otherWorkstationsPost_data();
    void otherWorkstationsPost();
    void minimisedWindowCatchesUpWhenShown();
    void attentionForOthersPosts_data();
    void attentionForOthersPosts();
    void newLogFolderShown_data();
    void newLogFolderShown();
    void refreshButtonReloads();
    void enginesOwnLoadShowsTheBoardAsItIs_data();
    void enginesOwnLoadShowsTheBoardAsItIs();
    void boardReadCutShort_data();
    void boardReadCutShort();
    void followerResolvesItsPathAgain_data();
    void followerResolvesItsPathAgain();
    void missingBoardToldAndBack_data();
    void missingBoardToldAndBack();
    void boardPutBackFromItsRecoveryCopy();
};

void TestLiveBoard::firstScreenUnchanged()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    QVERIFY(testing::writeFile(path, boardOfPosts(400)));

    board::BoardView board;
    QWebEngineView bare;
    bare.settings()->setDefaultTextEncoding(QStringLiteral("shift_jis"));
    for (QWidget *view : {static_cast<QWidget *>(&board), static_cast<QWidget *>(&bare)}) {
        view->resize(640, 480);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    QSignalSpy boardLoaded(&board, &platform::WebView::loadFinished);
    QSignalSpy bareLoaded(&bare, &QWebEngineView::loadFinished);
    QCOMPARE(board.navigateToBoard(path), platform::NavigateResult::Started);
    bare.setUrl(QUrl::fromLocalFile(path));
    QVERIFY(boardLoaded.wait(20000));
    QVERIFY(bareLoaded.count() > 0 || bareLoaded.wait(20000));
    QVERIFY(boardLoaded.at(0).at(0).toBool());
    QVERIFY(bareLoaded.at(0).at(0).toBool());

    // The board page really is in blocks, the bare one is not: the comparison means
    // something.
    const QString blocks = QStringLiteral("document.querySelectorAll('body > div').length");
    QVERIFY(evaluate(engineOf(&board), blocks).toInt() > 0);
    QCOMPARE(evaluate(&bare, blocks).toInt(), 0);

    QVERIFY(drawn(engineOf(&board)));
    QVERIFY(drawn(&bare));
    const QImage shown = engineOf(&board)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = bare.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), expected.size());
    QVERIFY(shown == expected);
}

// The numbers of the posts "普通N" within the viewport, top to bottom; the oldest post,
// which says something else, as 0.
QList<int> postsInView(QWebEngineView *engine)
{
    const QVariantList numbers =
        evaluate(engine,
                 QStringLiteral(
                     "[...document.querySelectorAll('table')].filter((t) => {"
                     " const r = t.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; })"
                     ".map((t) => { const m = /普通(\\d+)/.exec(t.textContent);"
                     " return m ? Number(m[1]) : (t.textContent.includes('最古の書き込み') ? 0 : -1); })"))
            .toList();
    QList<int> posts;
    for (const QVariant &number : numbers)
        posts.append(number.toInt());
    return posts;
}

void TestLiveBoard::blocksPaged_data()
{
    QTest::addColumn<int>("posts");
    QTest::addColumn<double>("where"); // how far down the page, 0 to 1
    QTest::newRow("the end of a board of a few blocks") << 300 << 1.0;
    QTest::newRow("the end of a board of many blocks") << 5000 << 1.0;
    QTest::newRow("the middle of a board of many blocks") << 5000 << 0.5;
    QTest::newRow("a third of the way down") << 5000 << 0.33;
    // Bigger than what is indexed before the page is written: the page gets its blocks
    // once the index is there.
    QTest::newRow("the end of a board indexed after its first posts show") << 40000 << 1.0;
    QTest::newRow("the middle of a board indexed after its first posts show") << 40000 << 0.5;
}

void TestLiveBoard::blocksPaged()
{
    QFETCH(int, posts);
    QFETCH(double, where);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    // The oldest post, at the very end of the file, says something no other post says;
    // the others are numbered, so that what is shown tells where in the file it is from.
    QByteArray bytes =
        Header + postArea(posts - 1, QStringLiteral("普通"))
        + crlfLines(postBy(QStringLiteral("伊藤"), Red, QStringLiteral("最古の書き込み"))) + Footer;
    QVERIFY(testing::writeFile(path, bytes));

    board::BoardView board;
    board.resize(640, 480);
    board.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    QSignalSpy loaded(&board, &platform::WebView::loadFinished);
    QCOMPARE(board.navigateToBoard(path), platform::NavigateResult::Started);
    QVERIFY(loaded.wait(60000));
    QWebEngineView *engine = engineOf(&board);
    if (board.pageState().indexPending) {
        QSignalSpy indexed(&board, &board::BoardView::boardIndexed);
        QVERIFY(indexed.wait(20000));
    }
    QVERIFY(drawn(engine));
    const QString tables = QStringLiteral("document.querySelectorAll('table').length");
    // The page holds the newest posts, not the board; the scroll bar spans the board.
    const int atStart = evaluate(engine, tables).toInt();
    QVERIFY2(atStart < posts && atStart >= 100, QByteArray::number(atStart));
    const double height =
        evaluate(engine, QStringLiteral("document.scrollingElement.scrollHeight")).toDouble();
    QVERIFY2(height > posts * 30.0, QByteArray::number(height));
    QCOMPARE(postsInView(engine).value(0), posts - 1);

    QSignalSpy shown(&board, &board::BoardView::blockShown);
    evaluate(engine,
             QStringLiteral("scrollTo(0, (document.scrollingElement.scrollHeight - innerHeight) * %1)")
                 .arg(where));
    // Blocks come in until the screen is full of posts, in the file's order with none
    // missing.
    QList<int> seen;
    for (;;) {
        QVERIFY(drawn(engine));
        seen = postsInView(engine);
        const bool full = seen.size() > 3 && !seen.contains(-1);
        if (full && (where < 1 || seen.last() == 0))
            break;
        QVERIFY2(shown.wait(20000), qPrintable(QStringLiteral("shown: %1").arg(seen.size())));
    }
    for (qsizetype i = 1; i < seen.size(); ++i)
        QCOMPARE(seen[i], seen[i - 1] - 1);
    if (where == 1.0)
        QCOMPARE(seen.last(), 0);
    else
        QVERIFY2(qAbs(seen.first() - posts * (1 - where)) < posts / 10, qPrintable(QString::number(seen.first())));
    // Far from the screen, blocks leave the page: back at the top, the end is gone again
    // on a board of many blocks.
    evaluate(engine, QStringLiteral("scrollTo(0, 0)"));
    QVERIFY(drawn(engine));
    QCOMPARE(postsInView(engine).value(0), posts - 1);
    board.runUserScript(QStringLiteral("zepaBoard.wanted()"), platform::ScriptWorld::Own);
    QVERIFY(drawn(engine));
    const int atEnd = evaluate(engine, tables).toInt();
    if (posts > 2000)
        QVERIFY2(atEnd < 2000, QByteArray::number(atEnd));
}

void TestLiveBoard::otherPagesUntouched()
{
    QTemporaryDir folder;
    const QString boardPath = folder.filePath(QStringLiteral("BBS.htm"));
    const QString otherPath = folder.filePath(QStringLiteral("other.htm"));
    QVERIFY(testing::writeFile(boardPath, boardOfPosts(200)));
    QVERIFY(testing::writeFile(otherPath, boardOfPosts(200)));

    board::BoardView view;
    view.resize(640, 480);
    view.show();
    QSignalSpy loaded(&view, &platform::WebView::loadFinished);
    QCOMPARE(view.navigateToBoard(boardPath), platform::NavigateResult::Started);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(view.navigate(otherPath), platform::NavigateResult::Started);
    QVERIFY(loaded.wait(20000));
    QVERIFY(!view.showsBoard());
    QCOMPARE(
        evaluate(engineOf(&view), QStringLiteral("document.querySelectorAll('body > div').length"))
            .toInt(),
        0);
    bool answered = false;
    bool inserted = true;
    view.insertNewPosts(QStringLiteral("<P>x</P>"), [&](bool ok) {
        answered = true;
        inserted = ok;
    });
    QVERIFY(answered);
    QVERIFY(!inserted);
}

void TestLiveBoard::ownPost_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("reloaded");
    QTest::newRow("file only grew at the top") << "nothing" << false;
    QTest::newRow("another workstation's post came first") << "other post" << false;
    QTest::newRow("file rewritten meanwhile") << "rewrite" << true;
    QTest::newRow("post went to another folder") << "other folder" << true;
}

void TestLiveBoard::ownPost()
{
    QFETCH(QString, before);
    QFETCH(bool, reloaded);
    // Nothing below may look at the file on its own: this is the post's doing.
    Board f(boardOfPosts(3), std::chrono::hours(1));
    BoardWindow *window = f.show();
    QVERIFY(window);
    QWebEngineView *engine = engineOf(webViewOf(window));
    evaluate(engine, QStringLiteral("window.zepaMarker = 1"));

    QTemporaryDir otherFolder;
    if (before == QLatin1String("other post")) {
        QVERIFY(f.postFromOtherWorkstation(QStringLiteral("先の書き込み")));
    } else if (before == QLatin1String("rewrite")) {
        QVERIFY(testing::writeFile(f.boardPath(),
                                   Header + postArea(3, QStringLiteral("書換")) + Footer));
    } else if (before == QLatin1String("other folder")) {
        QVERIFY(
            testing::writeFile(otherFolder.filePath(QStringLiteral("BBS.htm")), boardOfPosts(1)));
        f.settings.write(settings::LogFolder, otherFolder.path());
    }
    PageWatch watch(webViewOf(window));
    QVERIFY(Board::postFromWindow(*window, QStringLiteral("お昼にしましょう")));
    QCOMPARE(writeBoxOf(window)->text(), QString());
    QVERIFY(watch.waitForChange());
    if (reloaded) {
        QCOMPARE(watch.inserted.count(), 0);
        QVERIFY(watch.finished.count() > 0 || watch.finished.wait(20000));
        QCOMPARE(evaluate(engine, QStringLiteral("typeof window.zepaMarker")).toString(),
                 QStringLiteral("undefined"));
        return;
    }
    QCOMPARE(watch.loads.count(), 0);
    QCOMPARE(evaluate(engine, QStringLiteral("typeof window.zepaMarker")).toString(),
             QStringLiteral("number"));
    const QString text = plainText(webViewOf(window));
    QVERIFY2(text.startsWith(QStringLiteral("佐藤 >お昼にしましょう")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("書き込み1")));
    if (before == QLatin1String("other post"))
        QVERIFY(text.indexOf(QStringLiteral("先の書き込み")) > 0);
}

void TestLiveBoard::ownPostKeepsReadersPlace()
{
    Board f(boardOfPosts(200), std::chrono::hours(1));
    BoardWindow *window = f.show();
    QVERIFY(window);
    QWebEngineView *engine = engineOf(webViewOf(window));
    // The reader scrolled down to the 30th post and selected its text.
    const QString read = QStringLiteral(
        "(() => { const t = document.querySelectorAll('table')[30]; t.id = 'reading';"
        " t.scrollIntoView(); getSelection().selectAllChildren(t.querySelector('font'));"
        " return t.getBoundingClientRect().top + ':' + getSelection().toString(); })()");
    const QString seenBefore = evaluate(engine, read).toString();
    QVERIFY(scrollY(engine) > 0);

    PageWatch watch(webViewOf(window));
    QVERIFY(Board::postFromWindow(*window, QStringLiteral("お昼にしましょう")));
    QVERIFY(watch.waitForChange());
    QCOMPARE(watch.inserted.count(), 1);
    const QString seenAfter =
        evaluate(
            engine,
            QStringLiteral(
                "(() => { const t = document.getElementById('reading');"
                " return t.getBoundingClientRect().top + ':' + getSelection().toString(); })()"))
            .toString();
    QCOMPARE(seenAfter, seenBefore);
}

void TestLiveBoard::otherWorkstationsPost_data()
{
    QTest::addColumn<QString>("browseTo"); // a file in the log folder typed as an address
    QTest::addColumn<bool>("rewrite");
    QTest::addColumn<Taken>("taken");
    QTest::newRow("board mode, a post") << QString() << false << Taken::Inserted;
    QTest::newRow("board mode, board rewritten") << QString() << true << Taken::Reloaded;
    QTest::newRow("browsing mode, a post") << "page.htm" << false << Taken::Untouched;
    QTest::newRow("browsing mode on the board file itself, a post")
        << "BBS.htm" << false << Taken::Untouched;
}

void TestLiveBoard::otherWorkstationsPost()
{
    QFETCH(QString, browseTo);
    QFETCH(bool, rewrite);
    QFETCH(Taken, taken);
    Board f(boardOfPosts(3));
    QVERIFY(testing::writeFile(f.logFolder.filePath(QStringLiteral("page.htm")),
                               "<HTML><BODY>page</BODY></HTML>\r\n"));
    BoardWindow *window = f.show();
    QVERIFY(window);
    if (!browseTo.isEmpty()) {
        QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
        addressBoxOf(window)->setText(f.logFolder.filePath(browseTo));
        QTest::keyClick(addressBoxOf(window), Qt::Key_Return);
        QVERIFY(loaded.wait(20000));
    }
    // A text typed but not sent stays as it is, caret included.
    writeBoxOf(window)->setFocus();
    writeBoxOf(window)->setText(QStringLiteral("書きかけ"));
    writeBoxOf(window)->setCursorPosition(2);

    const QString shownBefore = plainText(webViewOf(window));
    PageWatch watch(webViewOf(window));
    if (rewrite)
        QVERIFY(testing::writeFile(f.boardPath(),
                                   Header + postArea(2, QStringLiteral("書き直し")) + Footer));
    else
        QVERIFY(f.postFromOtherWorkstation(QStringLiteral("向こうからこんにちは")));
    switch (taken) {
    case Taken::Untouched:
        // The follower looks every 5 ms: forty looks and more would have come meanwhile.
        QVERIFY(!watch.inserted.wait(200));
        QCOMPARE(watch.loads.count(), 0);
        QCOMPARE(plainText(webViewOf(window)), shownBefore);
        break;
    case Taken::Inserted:
        QVERIFY(watch.inserted.wait(20000));
        QCOMPARE(watch.loads.count(), 0);
        QVERIFY(
            plainText(webViewOf(window)).startsWith(QStringLiteral("田中 >向こうからこんにちは")));
        break;
    case Taken::Reloaded:
        QVERIFY(watch.finished.wait(20000));
        QCOMPARE(watch.inserted.count(), 0);
        QCOMPARE(plainText(webViewOf(window)), QStringLiteral("伊藤 >書き直し2\n伊藤 >書き直し1"));
        break;
    }
    QCOMPARE(writeBoxOf(window)->text(), QStringLiteral("書きかけ"));
    QCOMPARE(writeBoxOf(window)->cursorPosition(), 2);
}

void TestLiveBoard::refreshButtonReloads()
{
    Board f(boardOfPosts(3));
    BoardWindow *window = f.show();
    QVERIFY(window);
    window->showMinimized();
    QWebEngineView *engine = engineOf(webViewOf(window));
    evaluate(engine, QStringLiteral("window.zepaMarker = 1"));
    PageWatch watch(webViewOf(window));
    toolBarOf(window)->button(BoardWindow::RefreshButton)->click();
    QVERIFY(watch.finished.wait(20000));
    QCOMPARE(evaluate(engine, QStringLiteral("typeof window.zepaMarker")).toString(),
             QStringLiteral("undefined"));
}

void TestLiveBoard::enginesOwnLoadShowsTheBoardAsItIs_data()
{
    QTest::addColumn<QWebEnginePage::WebAction>("action"); // as the engine's context menu
    QTest::addColumn<bool>("fromOtherPage");
    QTest::newRow("reload") << QWebEnginePage::Reload << false;
    QTest::newRow("back from another page") << QWebEnginePage::Back << true;
}

void TestLiveBoard::enginesOwnLoadShowsTheBoardAsItIs()
{
    QFETCH(QWebEnginePage::WebAction, action);
    QFETCH(bool, fromOtherPage);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    QVERIFY(testing::writeFile(path, boardOfPosts(3)));
    QVERIFY(testing::writeFile(folder.filePath(QStringLiteral("other.htm")),
                               "<HTML><BODY>other</BODY></HTML>"));

    board::BoardView view;
    view.resize(640, 480);
    view.show();
    QSignalSpy loaded(&view, &platform::WebView::loadFinished);
    QCOMPARE(view.navigateToBoard(path), platform::NavigateResult::Started);
    QVERIFY(loaded.wait(20000));
    if (fromOtherPage) {
        QCOMPARE(view.navigate(folder.filePath(QStringLiteral("other.htm"))),
                 platform::NavigateResult::Started);
        QVERIFY(loaded.wait(20000));
    }
    QVERIFY(testing::writeFile(path, Header + postArea(2, QStringLiteral("書き直し")) + Footer));
    // The engine's own load is called off or ends, and the board's follows: whether the two
    // end as one load or two depends on timing, so the test waits for what the page shows.
    engineOf(&view)->page()->triggerAction(action);
    VERIFY_PAGE_SHOWS(&view, QStringLiteral("書き直し1"));
    QVERIFY(view.showsBoard());
    QCOMPARE(plainText(&view), QStringLiteral("伊藤 >書き直し2\n伊藤 >書き直し1"));
}

void TestLiveBoard::minimisedWindowCatchesUpWhenShown()
{
    Board f(boardOfPosts(3));
    QSignalSpy attention(&f.services, &platform::WindowServices::attentionRequested);
    BoardWindow *window = f.show();
    QVERIFY(window);
    window->showMinimized();
    QVERIFY(window->isMinimized());
    PageWatch watch(webViewOf(window));
    QVERIFY(f.postFromOtherWorkstation(QStringLiteral("留守中の書き込み")));
    // The minimised window still notices the post, but leaves its page alone.
    QVERIFY(attention.wait(20000));
    QCOMPARE(watch.inserted.count(), 0);
    QCOMPARE(watch.loads.count(), 0);

    // Shown again, it catches up at once.
    window->showNormal();
    QVERIFY(watch.inserted.wait(20000));
    QVERIFY(plainText(webViewOf(window)).startsWith(QStringLiteral("田中 >留守中の書き込み")));
    QCOMPARE(attention.count(), 1);
}

void TestLiveBoard::attentionForOthersPosts_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("asked");
    QTest::newRow("minimised") << "minimised" << 1;
    QTest::newRow("behind another window") << "inactive" << 1;
    QTest::newRow("the active window") << "active" << 0;
}

// The desktop is asked for the user's eye once per post of another workstation that comes
// while the window is not the active one, and never for the window's own post.
void TestLiveBoard::attentionForOthersPosts()
{
    QFETCH(QString, state);
    QFETCH(int, asked);
    Board f(boardOfPosts(3));
    QSignalSpy attention(&f.services, &platform::WindowServices::attentionRequested);
    BoardWindow *window = f.show();
    QVERIFY(window);
    QWidget other;
    other.resize(200, 100);
    if (state == QLatin1String("minimised")) {
        window->showMinimized();
        QVERIFY(window->isMinimized());
    } else if (state == QLatin1String("inactive")) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    } else {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }
    QVERIFY(!window->isActiveWindow() || state == QLatin1String("active"));

    PageWatch own(webViewOf(window));
    QVERIFY(Board::postFromWindow(*window, QStringLiteral("自分の書き込み")));
    if (state == QLatin1String("minimised")) {
        // Shown for a moment, so that the own post has certainly been read before the
        // others come.
        window->showNormal();
        QVERIFY(own.inserted.count() > 0 || own.inserted.wait(20000));
        window->showMinimized();
        QVERIFY(window->isMinimized());
    } else {
        QVERIFY(own.inserted.count() > 0 || own.inserted.wait(20000));
    }
    PageWatch others(webViewOf(window));
    QVERIFY(f.postFromOtherWorkstation(QStringLiteral("向こうから一つ")));
    if (asked > 0)
        QVERIFY(attention.wait(20000));
    else
        QVERIFY(others.inserted.wait(20000));
    QVERIFY(f.postFromOtherWorkstation(QStringLiteral("向こうから二つ")));
    if (asked > 0) {
        QVERIFY(attention.wait(20000));
    } else {
        QVERIFY(others.inserted.wait(20000));
    }
    // Once per arrival, and the title stays.
    QCOMPARE(attention.count(), 2 * asked);
    for (const QList<QVariant> &call : attention)
        QCOMPARE(call.at(0).value<WindowRole>(), WindowRole::Board);
    QCOMPARE(window->windowTitle(), QStringLiteral("ゼパチャット"));
}

// A save that changes the log folder brings the new folder's board into the view, and the
// live board follows the new file.
void TestLiveBoard::newLogFolderShown_data()
{
    QTest::addColumn<bool>("missingAtStartUp");
    QTest::newRow("from the board shown") << false;
    // The user was told at start-up that the board is missing and saves the right folder.
    QTest::newRow("from a board missing at start-up") << true;
}

void TestLiveBoard::newLogFolderShown()
{
    QFETCH(bool, missingAtStartUp);
    Board f(boardOfPosts(3));
    BoardWindow *window = nullptr;
    if (missingAtStartUp) {
        QVERIFY(QFile::remove(f.boardPath()));
        window = static_cast<BoardWindow *>(f.services.show(WindowRole::Board));
        QSignalSpy started(window, &BoardWindow::startUpEnded);
        QSignalSpy missingShown(webViewOf(window), &platform::WebView::loadFinished);
        QVERIFY(started.wait());
        QCOMPARE(f.dialogs.messages.size(), 1);
        // The page that tells why, in the board's place.
        QVERIFY(missingShown.count() > 0 || missingShown.wait(20000));
        QCOMPARE(webViewOf(window)->pageState().missing, board::BoardMissing::NoBoardFile);
    } else {
        window = f.show();
    }
    QVERIFY(window);
    QTemporaryDir newFolder;
    const QString newBoard = newFolder.filePath(QStringLiteral("BBS.htm"));
    QVERIFY(testing::writeFile(
        newBoard, Header
                      + crlfLines(postBy(QStringLiteral("鈴木"), Red, QStringLiteral("新しい場所")))
                      + Footer));
    QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
    // As the settings window saves it; the windows exchange nothing.
    f.settings.write(settings::LogFolder, newFolder.path());
    QVERIFY(loaded.wait(20000));
    QCOMPARE(webViewOf(window)->url(), QUrl::fromLocalFile(newBoard));
    QCOMPARE(plainText(webViewOf(window)), QStringLiteral("鈴木 >新しい場所"));

    settings::SettingsStore(f.otherProgramFolder.path())
        .write(settings::LogFolder, newFolder.path());
    PageWatch watch(webViewOf(window));
    QVERIFY(f.postFromOtherWorkstation(QStringLiteral("こちらへ")));
    QVERIFY(watch.inserted.wait(20000));
    QCOMPARE(plainText(webViewOf(window)), QStringLiteral("田中 >こちらへ\n鈴木 >新しい場所"));
    // The old board is no longer followed.
    PageWatch untouched(webViewOf(window));
    QVERIFY(testing::writeFile(f.boardPath(), boardOfPosts(5)));
    PageWatch own(webViewOf(window));
    QVERIFY(Board::postFromWindow(*window, QStringLiteral("自分も")));
    QVERIFY(own.inserted.count() > 0 || own.inserted.wait(20000));
    QVERIFY(
        plainText(webViewOf(window)).startsWith(QStringLiteral("佐藤 >自分も\n田中 >こちらへ")));
    QCOMPARE(untouched.loads.count(), 0);
}

void TestLiveBoard::boardReadCutShort_data()
{
    QTest::addColumn<bool>("whileOpening"); // else right after another workstation's post
    QTest::addColumn<Taken>("taken");
    // The page was made from the cut board: it is loaded again once the file reads whole.
    QTest::newRow("while the page loads") << true << Taken::Reloaded;
    // Only the whole read tells that the file grew at its top.
    QTest::newRow("after another workstation's post") << false << Taken::Inserted;
}

void TestLiveBoard::boardReadCutShort()
{
    QFETCH(bool, whileOpening);
    QFETCH(Taken, taken);
    const QByteArray shown = boardOfPosts(3);
    const QByteArray whole =
        whileOpening
            ? boardOfPosts(6)
            : Header + crlfLines(postBy(QStringLiteral("田中"), Red, QStringLiteral("向こうから")))
                  + shown.sliced(Header.size());
    // The whole board comes with the cut one's size and time: nothing but a fresh read
    // after a read that was not whole can find it.
    const QDateTime time = QDateTime::currentDateTime().addSecs(-3600);
    Board f(shown);
    if (whileOpening)
        replaceKeepingTime(f.boardPath(), testing::cutShort(whole), time);
    BoardWindow *window = f.show(whileOpening ? Board::Wait::LoadOnly : Board::Wait::PageKnown);
    QVERIFY(window);
    auto *follower = window->findChild<platform::FileFollower *>();
    QVERIFY(follower);
    PageWatch watch(webViewOf(window));
    if (whileOpening) {
        QVERIFY(!plainText(webViewOf(window)).contains(QStringLiteral("書き込み1")));
    } else {
        QSignalSpy looked(follower, &platform::FileFollower::changed);
        replaceKeepingTime(f.boardPath(), testing::cutShort(whole), time);
        // The follower has read the cut board by now.
        QVERIFY(looked.wait(20000));
    }
    replaceKeepingTime(f.boardPath(), whole, time);
    QVERIFY(watch.waitForChange());
    const QString text = plainText(webViewOf(window));
    if (taken == Taken::Inserted) {
        QCOMPARE(watch.inserted.count(), 1);
        QCOMPARE(watch.loads.count(), 0);
        QCOMPARE(text, QStringLiteral("田中 >向こうから\n伊藤 >書き込み3\n伊藤 >書き込み2\n"
                                      "伊藤 >書き込み1"));
    } else {
        QVERIFY(watch.finished.count() > 0);
        QCOMPARE(watch.inserted.count(), 0);
        QCOMPARE(text, QStringLiteral("伊藤 >書き込み6\n伊藤 >書き込み5\n伊藤 >書き込み4\n"
                                      "伊藤 >書き込み3\n伊藤 >書き込み2\n伊藤 >書き込み1"));
    }
}

// The board's path text is resolved once, not at every look: again when a look finds
// nothing where the file was, and when the mounts change. Between those the follower keeps
// to the file it found, also when a better spelled one turns up.
enum class Resolves { FolderRenamed, BetterNameKept, MountsChanged };
Q_DECLARE_METATYPE(Resolves)

void TestLiveBoard::followerResolvesItsPathAgain_data()
{
    QTest::addColumn<Resolves>("resolves");
    QTest::newRow("folder renamed in another case") << Resolves::FolderRenamed;
    QTest::newRow("exact name made later, mounts unchanged") << Resolves::BetterNameKept;
    QTest::newRow("mounts changed") << Resolves::MountsChanged;
}

void TestLiveBoard::followerResolvesItsPathAgain()
{
    QFETCH(Resolves, resolves);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString mountPoint = root.filePath(QStringLiteral("mounted"));
    if (resolves == Resolves::MountsChanged) {
        // A mount namespace of this test process's own, so the mount is seen by no one else.
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("needs a mount namespace of its own (root)");
        QVERIFY(QDir().mkpath(mountPoint));
    }
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("log"))));
    QVERIFY(testing::writeFile(root.filePath(QStringLiteral("log/BBS.htm")), boardOfPosts(1)));
    platform::FileFollower follower(std::chrono::milliseconds(5));
    QSignalSpy changed(&follower, &platform::FileFollower::changed);
    QSignalSpy moved(&follower, &platform::FileFollower::realPathChanged);
    follower.follow(root.path() + QStringLiteral("\\LOG\\BBS.htm"));
    follower.lookAgain();
    QVERIFY(changed.wait(10000));
    QCOMPARE(follower.realPath(), root.filePath(QStringLiteral("log/BBS.htm")));
    if (resolves == Resolves::FolderRenamed) {
        QVERIFY(QDir(root.path()).rename(QStringLiteral("log"), QStringLiteral("Log")));
        QVERIFY(moved.wait(10000));
        QCOMPARE(follower.realPath(), root.filePath(QStringLiteral("Log/BBS.htm")));
        return;
    }
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("LOG"))));
    QVERIFY(testing::writeFile(root.filePath(QStringLiteral("LOG/BBS.htm")), boardOfPosts(2)));
    follower.lookAgain();
    QVERIFY(changed.wait(10000));
    QCOMPARE(follower.realPath(), root.filePath(QStringLiteral("log/BBS.htm")));
    QCOMPARE(moved.count(), 0);
    if (resolves == Resolves::BetterNameKept)
        return;
    QCOMPARE(::mount("zepa-test", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, nullptr), 0);
    const bool seen = moved.wait(10000);
    ::umount(QFile::encodeName(mountPoint).constData());
    QVERIFY(seen);
    QCOMPARE(follower.realPath(), root.filePath(QStringLiteral("LOG/BBS.htm")));
}

// How the board is missing, and when.
enum class Missing { AtStartUp, FolderAtStartUp, WhileShown };
Q_DECLARE_METATYPE(Missing)
Q_DECLARE_METATYPE(board::BoardMissing)

void TestLiveBoard::missingBoardToldAndBack_data()
{
    QTest::addColumn<Missing>("missing");
    QTest::addColumn<board::BoardMissing>("reason");
    QTest::newRow("no board file at start-up") << Missing::AtStartUp << board::BoardMissing::NoBoardFile;
    QTest::newRow("no folder at start-up") << Missing::FolderAtStartUp
                                           << board::BoardMissing::NoSuchFolder;
    QTest::newRow("board removed while shown") << Missing::WhileShown
                                               << board::BoardMissing::NoBoardFile;
}

// The window tells in the board's place why the board is missing, in a page of its own that
// holds nothing of the board, and shows the board by itself once it is there, without 更新.
void TestLiveBoard::missingBoardToldAndBack()
{
    QFETCH(Missing, missing);
    QFETCH(board::BoardMissing, reason);
    const QByteArray bytes = boardOfPosts(2);
    Board f(bytes, std::chrono::milliseconds(20));
    // Markup in the folder's name is shown as text.
    const QString folder = f.logFolder.filePath(QStringLiteral("a<b>&amp;c"));
    const QString boardPath = folder + QStringLiteral("/BBS.htm");
    if (missing != Missing::FolderAtStartUp)
        QVERIFY(QDir().mkpath(folder));
    f.settings.write(settings::LogFolder, folder);
    QVERIFY(QFile::remove(f.boardPath()));
    if (missing == Missing::WhileShown)
        QVERIFY(testing::writeFile(boardPath, bytes));
    auto *window = static_cast<BoardWindow *>(f.services.show(WindowRole::Board));
    QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
    QVERIFY(loaded.wait(20000));
    if (missing == Missing::WhileShown) {
        QVERIFY(plainText(webViewOf(window)).contains(QStringLiteral("書き込み2")));
        loaded.clear();
        QVERIFY(QFile::remove(boardPath));
        QVERIFY(loaded.wait(20000));
    }
    QCOMPARE(f.dialogs.messages.size(), missing == Missing::WhileShown ? 0 : 1);
    QCOMPARE(webViewOf(window)->pageState().missing, reason);
    const QString told = plainText(webViewOf(window));
    QVERIFY2(told.contains(board::boardMissingReason(reason)), qPrintable(told));
    QVERIFY2(told.contains(folder), qPrintable(told));
    QVERIFY(!told.contains(QStringLiteral("書き込み")));
    QCOMPARE(evaluate(engineOf(webViewOf(window)), QStringLiteral("document.querySelectorAll('b').length")).toInt(), 0);

    loaded.clear();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(testing::writeFile(boardPath, bytes));
    QVERIFY(loaded.wait(20000));
    QCOMPARE(webViewOf(window)->pageState().missing, board::BoardMissing::None);
    QCOMPARE(plainText(webViewOf(window)), QStringLiteral("伊藤 >書き込み2\n伊藤 >書き込み1"));
}

// A poster stopped between its steps leaves only the board's recovery copy: the window's
// look puts the board back, and the board stays shown.
void TestLiveBoard::boardPutBackFromItsRecoveryCopy()
{
    const QByteArray bytes = boardOfPosts(2);
    Board f(bytes, std::chrono::milliseconds(20));
    BoardWindow *window = f.show();
    QVERIFY(window);
    auto *follower = window->findChild<platform::FileFollower *>();
    QVERIFY(follower);
    const QString copy = f.logFolder.filePath(QStringLiteral(".BBS.htm.old"));
    QVERIFY(QFile::rename(f.boardPath(), copy));
    QSignalSpy changed(follower, &platform::FileFollower::changed);
    // Seen missing, then back.
    while (!QFile::exists(f.boardPath()) && changed.wait(10000)) {
    }
    QVERIFY(QFile::exists(f.boardPath()));
    QFile board(f.boardPath());
    QVERIFY(board.open(QIODevice::ReadOnly));
    QCOMPARE(board.readAll(), bytes);
    QVERIFY(!QFile::exists(copy));
    QVERIFY(f.dialogs.messages.isEmpty());
    QCOMPARE(webViewOf(window)->pageState().missing, board::BoardMissing::None);
    QCOMPARE(plainText(webViewOf(window)), QStringLiteral("伊藤 >書き込み2\n伊藤 >書き込み1"));
}

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestLiveBoard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_live_board.moc"
