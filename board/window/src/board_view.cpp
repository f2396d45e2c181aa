// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_view.h"

#include "background_work.h"
#include "board_find.h"
#include "board_page.h"
#include "board_page_copy.h"
#include "board_place.h"
#include "cp932.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

// Resources of a static library must be registered by hand, outside any namespace.
static void registerBoardViewScript()
{
    Q_INIT_RESOURCE(board_view);
}

namespace board {
namespace {

Q_LOGGING_CATEGORY(boardViewLog, "zepa.board", QtWarningMsg)

const QString BoardScriptName = QStringLiteral("zepa-board-view");
const QString BoardScriptResource = QStringLiteral(":/board/board_view_script.js");
const QString BoardUrlPlaceholder = QStringLiteral("@BOARD_URL@");
const QString HiddenTextPlaceholder = QStringLiteral("@HIDDEN_TEXT@");

// The board page's script runs in a world of its own: the board's posts may hold markup of
// any kind, and nothing they define can reach it. The page's own world runs no script on
// the board at all.
constexpr platform::ScriptWorld BoardWorld = platform::ScriptWorld::Own;

// Fills the script's two placeholders. Should the resource be unreadable the script is empty; the
// view's calls test for zepaBoard first, so they then do nothing.
QString boardScriptFor(const QUrl &boardUrl)
{
    QFile resource(BoardScriptResource);
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(boardViewLog, "The board page's script %s cannot be read: %s",
                  qUtf8Printable(BoardScriptResource), qUtf8Printable(resource.errorString()));
        return {};
    }
    QString address = boardUrl.toString(QUrl::FullyEncoded);
    // Backslashes go first: done after the quotes, this would double the backslash just put before
    // a quote, and that quote would end the script's string.
    address.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    address.replace(QLatin1Char('\''), QLatin1String("\\'"));
    // The page leaves out the text of the same elements as the find in the file.
    return QString::fromUtf8(resource.readAll())
        .replace(BoardUrlPlaceholder, address)
        .replace(HiddenTextPlaceholder, hiddenTextSelector());
}

} // namespace

BoardView::BoardView(QWidget *parent)
    : platform::WebView(parent), m_boardCopy(new BoardPageCopy(this))
{
    registerBoardViewScript();
    // The copy's path is set once, in its constructor, so this one script serves every board shown
    // later. The resource must be registered before it is read here.
    addUserScript(BoardScriptName, boardScriptFor(m_boardCopy->pageUrl()), BoardWorld);
    setPagePreparer(*m_boardCopy);
    // A board page made whole (no posts in the posting format) finds by itself (see its
    // script): the engine's find would lay out the whole board first. A page in blocks is
    // searched in its file (findInBoard).
    setPreparedPageFind(
        QStringLiteral("typeof zepaBoard === 'object' ? zepaBoard.find(%1, %2) : [0, 0]"),
        QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.stopFinding()"));

    // A scroll brings blocks near the screen, or takes them away from it.
    connect(this, &platform::WebView::scrolled, this, &BoardView::askForBlocks);
    connect(this, &platform::WebView::loadFinished, this, [this] {
        m_find = {};
        layOut();
        askForBlocks();
    });
    connect(m_boardCopy, &BoardPageCopy::indexed, this, [this] {
        layOut();
        Q_EMIT boardIndexed();
    });
    connect(this, &platform::WebView::loadStarted, this, [this] { m_find = {}; });
}

const BoardPageState &BoardView::pageState() const
{
    return m_boardCopy->state();
}

void BoardView::layOut()
{
    const BoardPageState &state = pageState();
    if (!showsBoard() || !state.windowed || state.laidOut || !state.index)
        return;
    // The arguments travel as a JSON array that the script spreads, which also does the quoting:
    // page 3 with 250 older posts gives layout(...["3",250,100,"footer"]). The page number is text
    // because a script number cannot hold every 64-bit value exactly.
    const QString args = QString::fromUtf8(
        QJsonDocument(QJsonArray{QString::number(state.page), double(state.olderPosts),
                                 PostsPerBlock, platform::cp932::decode(state.footer)})
            .toJson(QJsonDocument::Compact));
    const quint64 page = state.page;
    runUserScript(QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.layout(...%1)").arg(args),
                  BoardWorld, [this, page](const QVariant &done) {
                      if (!done.toBool() || page != pageState().page)
                          return;
                      m_boardCopy->setLaidOut();
                      askForBlocks();
                  });
}

void BoardView::setBoardIndex(std::shared_ptr<const BoardIndex> index)
{
    m_boardCopy->setIndex(std::move(index));
}

// The bytes of one block, which must exist, in a state that has an index. Posts are numbered from
// the oldest but the file has the newest first, so the range runs from the start of the block's
// newest post to the end of its oldest. With 250 older posts, block 2 is posts 200 to 249: from
// postStart(249) to postEnd(200).
std::pair<qint64, qint64> BoardView::blockRange(qsizetype block) const
{
    const BoardPageState &state = pageState();
    const qsizetype oldest = block * PostsPerBlock;
    const qsizetype newest = std::min<qsizetype>(oldest + PostsPerBlock, state.olderPosts) - 1;
    return {state.index->postStart(newest), state.index->postEnd(oldest)};
}

// Asks the page which blocks it wants and has them served. Each block served asks again, so the
// rounds go on until the page wants nothing more; the next scroll or load starts them anew.
void BoardView::askForBlocks()
{
    const BoardPageState &state = pageState();
    if (!showsBoard() || !state.windowed || !state.laidOut || !state.index)
        return;
    // One question at a time; a scroll meanwhile asks once more afterwards.
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    m_askAgain = false;
    runUserScript(QStringLiteral("typeof zepaBoard === 'object' ? zepaBoard.wanted() : null"),
                  BoardWorld, [this](const QVariant &result) {
                      m_asking = false;
                      // The answer is a pair, the page's number as text and the list of block
                      // numbers. A page without the script answers null, which becomes an empty
                      // list here.
                      const QVariantList answer = result.toList();
                      QList<qsizetype> blocks;
                      for (const QVariant &block : answer.value(1).toList())
                          blocks.append(block.toLongLong());
                      if (!blocks.isEmpty())
                          serveBlocks(answer.value(0).toString(), blocks);
                      if (m_askAgain)
                          askForBlocks();
                  });
}

void BoardView::serveBlocks(const QString &page, const QList<qsizetype> &blocks)
{
    const BoardPageState &state = pageState();
    if (page != QString::number(state.page))
        return; // a page that is being replaced
    for (const qsizetype block : blocks) {
        // The index is asked only for posts it has: 250 older posts make 3 blocks, so just 0, 1
        // and 2 pass.
        if (block < 0 || block >= blockCount(state.olderPosts))
            continue;
        // The range is worked out here and handed to the worker with its own copy of the board's
        // place, since the state may change while the file is read.
        const auto [from, to] = blockRange(block);
        QPointer<BoardView> self(this);
        runInBackground(
            this,
            [board = state.board, from, to] {
                const std::optional<QByteArray> bytes = readBoardRange(board, from, to);
                return bytes ? std::optional<QString>(platform::cp932::decode(*bytes))
                             : std::optional<QString>();
            },
            [this, page, block](const std::optional<QString> &html) {
                const QString args = QString::fromUtf8(
                    QJsonDocument(QJsonArray{page, double(block), html.value_or(QString())})
                        .toJson(QJsonDocument::Compact));
                // Bytes that were read go to fill; a failed read calls forget with the same page
                // and block and an empty text.
                const QString call =
                    html ? QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.fill(...%1)")
                         : QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.forget(...%1)");
                runUserScript(call.arg(args), BoardWorld, [this, block](const QVariant &shown) {
                    if (shown.toBool())
                        Q_EMIT blockShown(block);
                    // More may be near the screen now, or still.
                    askForBlocks();
                });
            });
    }
}

// Puts posts that were added to the board on top of the shown page; `postsNow` is the board's
// count with them. `done` hears false when the page cannot take them.
void BoardView::showNewPosts(const QByteArray &posts, qsizetype postsNow,
                             const std::function<void(bool)> &done)
{
    const BoardPageState &state = pageState();
    if (!showsBoard() || !state.windowed || !state.index) {
        done(false);
        return;
    }
    // A page made after the posts were written holds them already. With 250 in the page and 250
    // now, inserting would show them twice, so this counts as done.
    if (postsNow <= state.pagePosts) {
        done(true);
        return;
    }
    const quint64 page = state.page;
    insertNewPosts(platform::cp932::decode(posts), [this, done, page, postsNow](bool ok) {
        // A copy made meanwhile has its own count of posts, which must stay.
        if (ok && page == pageState().page)
            m_boardCopy->setPagePosts(postsNow);
        done(ok);
    });
}

// Searches the file on a worker, since the page holds only some of the posts. A page that is
// whole, or not yet laid out, is searched by findText instead.
void BoardView::findInBoard(const QString &text, platform::FindDirection direction)
{
    const BoardPageState &state = pageState();
    if (text.isEmpty() || !showsBoard() || !state.windowed || !state.laidOut || !state.index) {
        findText(text, direction);
        return;
    }
    // Each find or stop takes a new number, and answers that carry an older one are dropped.
    const quint64 request = ++m_findRequests;
    // The same text on the same index and page steps through the matches at hand. The follower's
    // new index is another object, so new posts lead to a fresh search.
    if (m_find.text == text && m_find.index == state.index && m_find.page == state.page
        && !m_find.matches.empty()) {
        const int count = int(m_find.matches.size());
        // Steps around the ends. Backward adds count - 1 so that the remainder never goes
        // negative: of 5 matches, 0 goes back to (0 + 4) % 5 = 4, and 4 goes on to 5 % 5 = 0.
        m_find.active = (m_find.active
                         + (direction == platform::FindDirection::Backward ? count - 1 : 1))
                        % count;
        showMatch();
        return;
    }
    const std::shared_ptr<const BoardIndex> index = state.index;
    const qsizetype older = state.olderPosts;
    runInBackground(
        this,
        [index, board = state.board, text, older] {
            return board::findInBoard(*index, board, text, older);
        },
        [this, request, index, text, page = state.page](
            const std::optional<std::vector<BoardMatch>> &matches) {
            if (request != m_findRequests)
                return;
            m_find = {};
            m_find.text = text;
            m_find.index = index;
            m_find.page = page;
            if (matches)
                m_find.matches = *matches;
            // A search that returned nothing at all ends here like one without a match: the old
            // selection goes and the count is 0.
            if (m_find.matches.empty()) {
                runUserScript(QStringLiteral("getSelection().removeAllRanges()"), BoardWorld);
                Q_EMIT textFound(0, 0);
                return;
            }
            // A fresh search starts at the first match in either direction.
            m_find.active = 0;
            showMatch();
        });
}

// Finds the active match's place in the file, on a worker, and has the page mark it. There must be
// at least one match. It takes no new request number, so a later find or stop overtakes it.
void BoardView::showMatch()
{
    const quint64 request = m_findRequests;
    const BoardMatch match = m_find.matches[size_t(m_find.active)];
    // Counted from 1 for the user, and taken now because m_find may be cleared before the answers
    // come.
    const int active = m_find.active + 1;
    const int count = int(m_find.matches.size());
    const QString page = QString::number(pageState().page);
    const qsizetype older = pageState().olderPosts;
    runInBackground(
        this,
        [index = m_find.index, board = pageState().board, older, match] {
            return placeOfMatch(*index, board, older, match);
        },
        [this, request, page, active, count](const std::optional<MatchPlace> &place) {
            if (request != m_findRequests)
                return;
            // A file that no longer reads as the find read it: the count stands, and the
            // next step or the follower's news finds anew.
            if (!place) {
                Q_EMIT textFound(active, count);
                return;
            }
            // A match that lies in no block is passed to the script with null as its block.
            const QJsonValue block = place->block ? QJsonValue(double(*place->block)) : QJsonValue();
            const QString args = QString::fromUtf8(
                QJsonDocument(QJsonArray{page, block, place->blockHtml, place->node.text,
                                         place->node.ordinal, double(place->offset),
                                         double(m_find.text.size())})
                    .toJson(QJsonDocument::Compact));
            runUserScript(
                QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.mark(...%1)").arg(args),
                BoardWorld, [this, request, active, count](const QVariant &) {
                    if (request == m_findRequests)
                        Q_EMIT textFound(active, count);
                });
        });
}

void BoardView::stopFindingInBoard()
{
    // Without a new number, a search still running would mark its match after the find was
    // stopped.
    ++m_findRequests;
    m_find = {};
    stopFinding();
}

void BoardView::setBoardOpener(std::shared_ptr<const BoardFolderOpener> opener)
{
    m_opener = std::move(opener);
    // The function runs on the copy's worker thread, so it holds its own share of the opener
    // instead of reading m_opener, which a later call may replace.
    m_boardCopy->setOpener([opener = m_opener](const QString &source) {
        return opener && boardShareFolder(source) ? shareBoardOpening(*opener, source)
                                                  : localBoardOpening(source);
    });
}

platform::NavigateResult BoardView::navigateToBoard(const QString &target)
{
    // The same test as in the copy's opener, so that a text shown under a share's address is also
    // read through the share.
    if (m_opener && boardShareFolder(target))
        return navigateToPreparedSource(target, shareBoardUrl(target));
    return navigateToPreparedPage(target);
}

void BoardView::insertNewPosts(const QString &html, const std::function<void(bool)> &done)
{
    if (!showsBoard()) {
        done(false);
        return;
    }
    // The posts are wrapped in an array, which a JSON document can hold at its top where a bare
    // string cannot; the call takes them out again with [0].
    const QString argument =
        QString::fromUtf8(QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact));
    const QString call =
        QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.insertPosts(%1[0]) === true")
            .arg(argument);
    runUserScript(call, BoardWorld, [this, done](const QVariant &result) {
        const bool inserted = result.toBool();
        // Runs before the signal, so that showNewPosts has already recorded the new count when
        // listeners look at the state.
        done(inserted);
        if (inserted)
            Q_EMIT newPostsInserted();
    });
}

} // namespace board
