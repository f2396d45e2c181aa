// SPDX-License-Identifier: GPL-3.0-or-later
// The board window's find bar on a board of a few thousand posts, most of them in blocks
// the engine has not laid out: a word only in the oldest post is found and brought into
// view and shown selected, Enter and F3 step forward, Shift+F3 back, and Esc closes the
// bar, clears the selection and gives the web view its room back.

#include "board_test_support.h"
#include "board_view.h"
#include "board_window.h"
#include "board_window_fixture.h"
#include "board_window_parts.h"
#include "cp932.h"
#include "find_bar.h"
#include "page_script.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "signal_wait.h"
#include "test_files.h"
#include "tool_bar.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopedValueRollback>
#include <QSet>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using board::BoardWindow;
using platform::WindowRole;

using testing::addressBoxOf;
using testing::statusBarOf;
using testing::toolBarOf;
using testing::webViewOf;

namespace {

using testing::drawn;
using testing::engineOf;
using testing::evaluate;

constexpr int PostCount = 3000;
const QString OldestWord = QStringLiteral("最古の議題");
const QString SharedWord = QStringLiteral("共通の連絡");
// The posts, counted from the newest, that carry the shared word: one on the first
// screen, one in the middle, one just before the oldest.
constexpr int SharedPosts[] = {2, PostCount / 2, PostCount - 1};

QByteArray boardForFinding()
{
    QStringList postArea;
    for (int i = 1; i <= PostCount; ++i) {
        QString message = QStringLiteral("会議は十五時からです %1").arg(i);
        if (std::find(std::begin(SharedPosts), std::end(SharedPosts), i) != std::end(SharedPosts))
            message += QLatin1Char(' ') + SharedWord;
        if (i == PostCount)
            message = OldestWord;
        postArea += testing::postBy(QStringLiteral("伊藤"), QStringLiteral("Red"), message);
    }
    return testing::boardOf(postArea);
}

// Whether the page comes to hold `condition`, looked at after each frame it draws: a
// scroll into view may take a frame or two to settle.
template <typename Condition>
bool comesTrue(QWebEngineView *view, Condition condition)
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!drawn(view))
            return false;
        if (condition())
            return true;
    }
    return false;
}

// Whether the `n`-th post from the newest is in the page and within the viewport. The page
// holds only some of the posts: a post is known by its text.
bool postInView(QWebEngineView *view, int n)
{
    const QString test = n == PostCount
                             ? QStringLiteral("t.textContent.includes('%1')").arg(OldestWord)
                             : QStringLiteral("/十五時からです %1(?!\\d)/.test(t.textContent)").arg(n);
    return evaluate(view, QStringLiteral("(() => { const t = [...document.querySelectorAll('table')]"
                                         ".find((t) => %1);"
                                         " if (!t) return false; const r = t.getBoundingClientRect();"
                                         " return r.bottom > 0 && r.top < innerHeight; })()")
                              .arg(test))
        .toBool();
}

// The HTML cases of the find: each post's message, the text looked for and how many
// matches a reader sees in one such post.
struct FindCase
{
    const char *name;
    QString message;
    QString text;
    int perPost;
};

const FindCase FindCases[] = {
    {"a named reference beyond the common few", QStringLiteral("待って&hellip;まだ"),
     QStringLiteral("て…ま"), 1},
    {"numeric references", QStringLiteral("&#x5A;&#101;pa会"), QStringLiteral("zepa会"), 1},
    {"> in a quoted attribute value: not text",
     QStringLiteral("<A TITLE=\"x>見出し\" HREF=\"#\">リンク先</A>"), QStringLiteral("見出し"), 0},
    {"the link's text after that attribute",
     QStringLiteral("<A TITLE=\"y>z\" HREF=\"#\">案内板</A>"), QStringLiteral("案内板"), 1},
    {"a comment with > in it", QStringLiteral("前<!-- 注 > 隠し -->後"), QStringLiteral("隠し"), 0},
    {"script content", QStringLiteral("<SCRIPT>var 秘密の値 = a<b;</SCRIPT>見える"),
     QStringLiteral("秘密の値"), 0},
    {"style content", QStringLiteral("<STYLE>.飾り{color:red}</STYLE>本文"), QStringLiteral("飾り"), 0},
    {"code page 932 text", QStringLiteral("ｱﾄﾞﾚｽ～①番"), QStringLiteral("ﾄﾞﾚｽ～①"), 1},
    {"letter case, full width too", QStringLiteral("ＺＥＰＡ Board"), QStringLiteral("ｚｅｐａ board"), 1},
    {"several matches, two nodes of the same text",
     QStringLiteral("ねこ<I>ねこ</I><I>ねこ</I>"), QStringLiteral("ねこ"), 3},
};
constexpr int CaseFillers = 110;

// Each case twice: among the newest posts, outside the blocks, and among the oldest, in a
// block. Every case post begins with its mark "例N:".
QByteArray boardOfCases()
{
    QStringList cases;
    for (qsizetype n = 0; n < qsizetype(std::size(FindCases)); ++n)
        cases += testing::postBy(QStringLiteral("伊藤"), QStringLiteral("Red"),
                                 QStringLiteral("例%1: ").arg(n) + FindCases[n].message);
    QStringList postArea = cases;
    for (int i = CaseFillers; i >= 1; --i)
        postArea += testing::postBy(QStringLiteral("伊藤"), QStringLiteral("Red"),
                                    QStringLiteral("連絡 %1").arg(i));
    return testing::boardOf(postArea + cases);
}

} // namespace

class TestFindBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void oldestPostFoundAndShown();
    void matchCount_data();
    void matchCount();
    void stepsThroughMatches_data();
    void stepsThroughMatches();
    void reloadedPageSearchedAgain();
    void browsedPageFound();
    void fileAndPageAgree_data();
    void fileAndPageAgree();

private:
    board::FindBar *findBar() const { return m_window->findChild<board::FindBar *>(); }
    QLineEdit *findBox() const
    {
        return m_window->findChild<QLineEdit *>(QStringLiteral("findBox"));
    }
    QString matchCountText() const
    {
        return m_window->findChild<QLabel *>(QStringLiteral("matchCount"))->text();
    }
    // Types `text` into the find box and waits until the count shows the outcome.
    bool typeAndWait(const QString &text);
    void openBar();

    testing::BoardWindowFixture m_board;
    BoardWindow *m_window = nullptr;
    // The board of HTML cases, shown once for all rows of its table.
    std::unique_ptr<testing::BoardWindowFixture> m_cases;
    BoardWindow *m_casesWindow = nullptr;
    int m_closedViewHeight = 0;
};

void TestFindBar::initTestCase()
{
    QVERIFY(m_board.prepareBoard(boardForFinding()));
    m_window = m_board.show();
    QVERIFY(m_window);
    QSignalSpy loaded(webViewOf(m_window), &platform::WebView::loadFinished);
    QVERIFY(loaded.wait(60000));
    QVERIFY(loaded.at(0).at(0).toBool());
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // The board really is in blocks that are not laid out.
    QVERIFY(evaluate(engineOf(webViewOf(m_window)),
                     QStringLiteral("document.querySelectorAll('body > div').length"))
                .toInt()
            > 10);
    m_closedViewHeight = webViewOf(m_window)->height();
    QVERIFY(findBar()->isHidden());
}

void TestFindBar::init()
{
    // Each test starts with the bar closed, the view at the top of the board.
    if (!findBar()->isHidden())
        QTest::keyClick(findBox(), Qt::Key_Escape);
    QVERIFY(findBar()->isHidden());
    findBox()->clear();
    evaluate(engineOf(webViewOf(m_window)), QStringLiteral("scrollTo(0, 0)"));
    webViewOf(m_window)->setFocus();
}

void TestFindBar::openBar()
{
    QTest::keyClick(m_window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(!findBar()->isHidden());
    QCOMPARE(QApplication::focusWidget(), findBox());
}

bool TestFindBar::typeAndWait(const QString &text)
{
    findBox()->selectAll();
    QSignalSpy shown(findBar(), &board::FindBar::resultShown);
    // Each key starts a find anew; only the last one's outcome is shown.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, findBox(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    return findBox()->text() == text && (shown.count() > 0 || shown.wait(20000));
}

void TestFindBar::oldestPostFoundAndShown()
{
    platform::WebView *view = webViewOf(m_window);
    QWebEngineView *engine = engineOf(view);
    openBar();

    // The bar takes its room from the web view, just above the status bar.
    board::FindBar *bar = findBar();
    QVERIFY(bar->height() > 0);
    QCOMPARE(view->height(), m_closedViewHeight - bar->height());
    QCOMPARE(bar->geometry().bottom() + 1, statusBarOf(m_window)->y());
    QCOMPARE(bar->width(), m_window->width());

    QVERIFY(!postInView(engine, PostCount));
    QVERIFY(typeAndWait(OldestWord));
    QCOMPARE(matchCountText(), QStringLiteral("1 / 1 件"));
    QVERIFY(comesTrue(engine, [&] { return postInView(engine, PostCount); }));
    QVERIFY(!postInView(engine, 1));
    // The match is shown selected.
    QCOMPARE(evaluate(engine, QStringLiteral("getSelection().toString()")).toString(), OldestWord);

    // Esc: the bar goes, the selected match with it, and the view has its old room.
    QTest::keyClick(findBox(), Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    QCOMPARE(view->height(), m_closedViewHeight);
    QCOMPARE(evaluate(engine, QStringLiteral("getSelection().toString()")).toString(), QString());

    // Opened again, it finds the text it kept.
    QSignalSpy shown(bar, &board::FindBar::resultShown);
    openBar();
    QCOMPARE(findBox()->text(), OldestWord);
    QVERIFY(shown.wait(20000));
    QCOMPARE(matchCountText(), QStringLiteral("1 / 1 件"));
}

void TestFindBar::matchCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a word in three posts") << SharedWord << QStringLiteral("1 / 3 件");
    QTest::newRow("a word in every post")
        << QStringLiteral("伊藤") << QStringLiteral("1 / %1 件").arg(PostCount);
    QTest::newRow("a word in no post")
        << QStringLiteral("存在しない語") << QStringLiteral("見つかりません");
}

void TestFindBar::matchCount()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    openBar();
    QVERIFY(typeAndWait(text));
    QCOMPARE(matchCountText(), shown);

    // An emptied box finds nothing and shows no count.
    QSignalSpy result(findBar(), &board::FindBar::resultShown);
    findBox()->clear();
    QVERIFY(result.count() > 0 || result.wait(20000));
    QCOMPARE(matchCountText(), QString());
}

void TestFindBar::stepsThroughMatches_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("postShown");
    const QString second = QStringLiteral("2 / 3 件");
    const QString third = QStringLiteral("3 / 3 件");
    QTest::newRow("Enter goes to the next") << QStringList{"Enter"} << second << SharedPosts[1];
    QTest::newRow("F3 goes to the next") << QStringList{"F3", "F3"} << third << SharedPosts[2];
    QTest::newRow("past the last back to the first")
        << QStringList{"F3", "F3", "F3"} << QStringLiteral("1 / 3 件") << SharedPosts[0];
    QTest::newRow("Shift+F3 from the first to the last")
        << QStringList{"Shift+F3"} << third << SharedPosts[2];
    QTest::newRow("Shift+Enter goes back")
        << QStringList{"Enter", "Enter", "Shift+Enter"} << second << SharedPosts[1];
    QTest::newRow("the buttons") << QStringList{"next button", "next button", "previous button"}
                                 << second << SharedPosts[1];
    // The find keys belong to the window: they work with the focus in the page.
    QTest::newRow("F3 in the web view")
        << QStringList{"focus the view", "F3", "F3"} << third << SharedPosts[2];
}

void TestFindBar::stepsThroughMatches()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    QFETCH(int, postShown);
    QWebEngineView *engine = engineOf(webViewOf(m_window));
    openBar();
    QVERIFY(typeAndWait(SharedWord));
    QCOMPARE(matchCountText(), QStringLiteral("1 / 3 件"));

    for (const QString &step : std::as_const(steps)) {
        QSignalSpy result(findBar(), &board::FindBar::resultShown);
        QWidget *focus = QApplication::focusWidget();
        if (step == QLatin1String("focus the view")) {
            webViewOf(m_window)->setFocus();
            continue;
        }
        if (step == QLatin1String("Enter"))
            QTest::keyClick(focus, Qt::Key_Return);
        else if (step == QLatin1String("Shift+Enter"))
            QTest::keyClick(focus, Qt::Key_Return, Qt::ShiftModifier);
        else if (step == QLatin1String("F3"))
            QTest::keyClick(focus, Qt::Key_F3);
        else if (step == QLatin1String("Shift+F3"))
            QTest::keyClick(focus, Qt::Key_F3, Qt::ShiftModifier);
        else if (step == QLatin1String("next button"))
            m_window->findChild<QToolButton *>(QStringLiteral("findNextButton"))->click();
        else if (step == QLatin1String("previous button"))
            m_window->findChild<QToolButton *>(QStringLiteral("findPreviousButton"))->click();
        else
            QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
        QVERIFY2(result.wait(20000), qPrintable(step));
    }
    QCOMPARE(matchCountText(), shown);
    QVERIFY(comesTrue(engine, [&] { return postInView(engine, postShown); }));
}

void TestFindBar::reloadedPageSearchedAgain()
{
    openBar();
    QVERIFY(typeAndWait(OldestWord));
    QCOMPARE(matchCountText(), QStringLiteral("1 / 1 件"));

    QSignalSpy loaded(webViewOf(m_window), &platform::WebView::loadFinished);
    QSignalSpy result(findBar(), &board::FindBar::resultShown);
    toolBarOf(m_window)->button(BoardWindow::RefreshButton)->click();
    QVERIFY(loaded.wait(60000));
    QVERIFY(result.count() > 0 || result.wait(20000));
    QCOMPARE(matchCountText(), QStringLiteral("1 / 1 件"));
    QWebEngineView *engine = engineOf(webViewOf(m_window));
    QVERIFY(comesTrue(engine, [&] { return postInView(engine, PostCount); }));
}

// A page browsed to in the address box is searched by the engine's own find.
void TestFindBar::browsedPageFound()
{
    QTemporaryDir folder;
    const QString page = folder.filePath(QStringLiteral("other.html"));
    QVERIFY(testing::writeFile(page, "<html><body><p>alpha beta</p><p>beta</p><p>gamma beta"
                                     "</p></body></html>"));
    QSignalSpy loaded(webViewOf(m_window), &platform::WebView::loadFinished);
    addressBoxOf(m_window)->setText(page);
    QTest::keyClick(addressBoxOf(m_window), Qt::Key_Return);
    QVERIFY(loaded.wait(20000));
    QVERIFY(!webViewOf(m_window)->showsBoard());

    openBar();
    QVERIFY(typeAndWait(QStringLiteral("BETA")));
    QCOMPARE(matchCountText(), QStringLiteral("1 / 3 件"));
    QSignalSpy result(findBar(), &board::FindBar::resultShown);
    QTest::keyClick(findBox(), Qt::Key_F3);
    QVERIFY(result.wait(20000));
    QCOMPARE(matchCountText(), QStringLiteral("2 / 3 件"));
    QVERIFY(typeAndWait(QStringLiteral("delta")));
    QCOMPARE(matchCountText(), QStringLiteral("見つかりません"));
}

// One table of HTML cases through the find in the file and the page: the count is what a
// reader sees, and every match is marked in the page, in the post that holds it.
void TestFindBar::fileAndPageAgree_data()
{
    QTest::addColumn<int>("number");
    for (qsizetype n = 0; n < qsizetype(std::size(FindCases)); ++n)
        QTest::newRow(FindCases[n].name) << int(n);
}

void TestFindBar::fileAndPageAgree()
{
    QFETCH(int, number);
    const FindCase &row = FindCases[number];
    if (!m_cases) {
        m_cases = std::make_unique<testing::BoardWindowFixture>();
        QVERIFY(m_cases->prepareBoard(boardOfCases()));
        m_casesWindow = m_cases->show();
        QVERIFY(m_casesWindow);
        QSignalSpy loaded(webViewOf(m_casesWindow), &platform::WebView::loadFinished);
        QVERIFY(loaded.wait(60000));
    }
    // The helpers work on the window in m_window.
    const QScopedValueRollback<BoardWindow *> window(m_window, m_casesWindow);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QWebEngineView *engine = engineOf(webViewOf(m_window));
    if (findBar()->isHidden())
        openBar();
    QVERIFY(typeAndWait(row.text));
    const int count = 2 * row.perPost;
    if (count == 0) {
        QCOMPARE(matchCountText(), QStringLiteral("見つかりません"));
        return;
    }
    const QString mark = QStringLiteral("例%1: ").arg(number);
    QSet<QString> places;
    for (int step = 1; step <= count; ++step) {
        QCOMPARE(matchCountText(), QStringLiteral("%1 / %2 件").arg(step).arg(count));
        QCOMPARE(evaluate(engine, QStringLiteral("getSelection().toString()")).toString().toLower(),
                 row.text.toLower());
        const QString where = evaluate(
            engine, QStringLiteral("(() => { const s = getSelection(); const t = s.anchorNode &&"
                                   " s.anchorNode.parentElement.closest('table');"
                                   " return t ? t.textContent.includes(%1) + ' '"
                                   " + [...document.querySelectorAll('table')].indexOf(t) + ' '"
                                   " + s.anchorOffset + ' ' + (() => { const w = document.createTreeWalker(t,"
                                   " NodeFilter.SHOW_TEXT); let i = 0; while (w.nextNode() &&"
                                   " w.currentNode !== s.anchorNode) ++i; return i; })() : ''; })()")
                        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{mark}).toJson(QJsonDocument::Compact))
                                 + QStringLiteral("[0]")))
                                  .toString();
        QVERIFY2(where.startsWith(QLatin1String("true ")), qPrintable(where));
        places.insert(where);
        if (step < count) {
            QSignalSpy result(findBar(), &board::FindBar::resultShown);
            QTest::keyClick(findBox(), Qt::Key_F3);
            QVERIFY(result.wait(20000));
        }
    }
    // Each match marked at a place of its own.
    QCOMPARE(places.size(), count);
}

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestFindBar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_find_bar.moc"
