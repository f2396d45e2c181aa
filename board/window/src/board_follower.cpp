// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_follower.h"

#include "background_work.h"
#include "board_index.h"
#include "board_folder.h"
#include "board_folder_opener.h"
#include "board_page_copy.h"
#include "board_place.h"
#include "board_view.h"
#include "file_follower.h"
#include "path_resolver.h"
#include "posting.h"
#include "share_name.h"
#include "smb_folder_watcher.h"

#include <QPointer>
#include <QRegularExpression>

namespace board {
namespace {

// Two path texts name the same file when they differ only in letter case and in how their
// separators are written, as the path resolver reads them. Compared as texts, so that no
// folder is listed on the window's thread.
bool sameBoardText(const QString &a, const QString &b)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]+"));
    QString left = a;
    QString right = b;
    left.replace(separators, QStringLiteral("/"));
    right.replace(separators, QStringLiteral("/"));
    return left.compare(right, Qt::CaseInsensitive) == 0;
}

} // namespace

BoardFollower::BoardFollower(BoardView &view, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_view(view), m_follower(new platform::FileFollower(interval, this)),
      m_interval(interval)
{
    connect(m_follower, &platform::FileFollower::changed, this, &BoardFollower::catchUp);
    connect(m_follower, &platform::FileFollower::realPathChanged, this,
            &BoardFollower::followRealPath);
    connect(&m_view, &platform::WebView::loadStarted, this, [this] {
        m_loading = true;
        m_settling = false;
    });
    connect(&m_view, &platform::WebView::loadFinished, this, &BoardFollower::loadFinished);
    connect(&m_view, &BoardView::boardIndexed, this, [this] {
        if (m_loading || !m_following)
            return;
        m_behind = false;
        afterLoad();
    });
}

void BoardFollower::setBoardOpener(std::shared_ptr<const BoardFolderOpener> opener)
{
    m_opener = std::move(opener);
}

void BoardFollower::show(const QString &boardText)
{
    m_boardText = boardText;
    ++m_shows;
    m_settling = false;
    m_following = true;
    watchShare();
    m_follower->follow(m_boardText);
    // Refused only for a text that names no local file, or without a private folder for
    // the engine's copy: the view then keeps what it showed, and the follower its file.
    static_cast<void>(m_view.navigateToBoard(boardText));
}

void BoardFollower::watchShare()
{
    delete std::exchange(m_watcher, nullptr);
    const std::optional<platform::ShareAddress> folder =
        m_opener ? boardShareFolder(m_boardText) : std::nullopt;
    if (!folder) {
        m_follower->setLocator({});
        updateInterval();
        return;
    }
    m_follower->setLocator([opener = m_opener](const QString &text) {
        BoardOpening opening = shareBoardOpening(*opener, text);
        return platform::FileFollower::Located{std::move(opening.board.folder),
                                               opening.board.name, opening.location};
    });
    platform::SmbFolderWatcher::Options options;
    options.pollIntervalMs = int(m_interval.count());
    m_watcher = new platform::SmbFolderWatcher(*folder, m_opener->logins(), options, this);
    // Told of a change: looked at at once, not at the next tick.
    connect(m_watcher, &platform::SmbFolderWatcher::changed, m_follower,
            &platform::FileFollower::lookNow);
    connect(m_watcher, &platform::SmbFolderWatcher::modeChanged, this,
            &BoardFollower::updateInterval);
    updateInterval();
}

void BoardFollower::updateInterval()
{
    // While the share tells of each change, a look now and then only makes sure. A board
    // not found is looked for at the usual pace: the share's word that it is back may
    // come before the share answers this thread's own context again.
    const bool told = m_watcher && m_watcher->mode() == platform::SmbFolderWatcher::Mode::Notified
                      && m_follower->fileThere();
    const std::chrono::milliseconds interval =
        told ? std::chrono::milliseconds(ToldInterval) : m_interval;
    m_follower->setInterval(m_minimised ? interval * MinimisedSlowdown : interval);
}

void BoardFollower::followRealPath(const QString &realPath)
{
    // The mounts changed and the board's text names another file now: the page is made
    // of that one.
    if (m_following && m_view.showsBoard() && realPath != m_view.pageState().realPath)
        static_cast<void>(m_view.navigateToBoard(m_boardText));
}

void BoardFollower::stop()
{
    m_following = false;
    m_follower->stop();
}

void BoardFollower::setShown(Shown shown)
{
    const bool minimised = shown == Shown::Minimised;
    if (minimised == m_minimised)
        return;
    m_minimised = minimised;
    updateInterval();
    // Shown again: the page catches up with whatever came meanwhile.
    if (!m_minimised) {
        m_behind = false;
        catchUp();
    }
}

void BoardFollower::expectOwnPost(const QByteArray &post)
{
    m_ownPosts.append(post);
}

void BoardFollower::forgetOwnPost(const QByteArray &post)
{
    m_ownPosts.removeOne(post);
}

void BoardFollower::catchUpAfterPost(const QString &boardText)
{
    if (m_following && sameBoardText(boardText, m_boardText))
        catchUp();
    else
        m_view.refresh();
}

void BoardFollower::reload()
{
    m_settling = false;
    m_failedReads = 0;
    m_view.refresh();
}

void BoardFollower::catchUp()
{
    updateInterval();
    if (!m_following || !m_view.showsBoard())
        return;
    if (m_loading || m_reading || m_inserting) {
        m_behind = true;
        return;
    }
    const BoardPageState &state = m_view.pageState();
    if (state.missing != BoardMissing::None) {
        // The page tells why the board is missing until the board is back.
        if (m_follower->fileThere())
            reload();
        return;
    }
    if (!m_follower->fileThere() && m_follower->realPath() == state.realPath) {
        boardGone();
        return;
    }
    if (state.indexPending) {
        m_behind = true; // looked at once the index is there
        return;
    }
    if (!state.index) {
        // The page was made from a read that was not whole, or of no file: only a
        // whole read tells the board.
        reload();
        return;
    }
    m_reading = true;
    const quint64 shows = m_shows;
    const quint64 page = state.page;
    runInBackground(
        this,
        [index = state.index, board = state.board] { return updateBoardIndex(*index, board); },
        [this, shows, page](const IndexUpdate &update) { caughtUp(update, shows, page); });
}

void BoardFollower::boardGone()
{
    // A share shows a board that another workstation has just replaced as missing for a
    // moment, and a poster stopped between its steps leaves only the recovery copy: the
    // board is looked for once more after a pause, and put back from its copy, before the
    // page tells that it is missing.
    if (std::exchange(m_lookingForBoard, true))
        return;
    const quint64 shows = m_shows;
    runInBackground(
        this,
        [boardText = m_boardText, opener = m_opener] {
            return opener ? boardFileIsThere(boardText, {}, *opener) : boardFileIsThere(boardText);
        },
        [this, shows](bool there) {
            m_lookingForBoard = false;
            if (shows != m_shows || !m_following)
                return;
            if (there)
                m_follower->lookAgain();
            else
                reload();
        });
}

void BoardFollower::caughtUp(const IndexUpdate &update, quint64 shows, quint64 page)
{
    m_reading = false;
    if (shows != m_shows || !m_following)
        return;
    if (m_loading || page != m_view.pageState().page) {
        goOnWhenBehind(); // a load began meanwhile, and it decides what is shown
        return;
    }
    if (update.outcome != IndexUpdate::Outcome::Failed)
        m_failedReads = 0;
    switch (update.outcome) {
    case IndexUpdate::Outcome::Failed:
        // Until the file reads whole (a share out of reach or cut short for a moment) the
        // page stays as it is; a board that keeps reading so (text appended after its end)
        // is read whole after a few looks.
        if (++m_failedReads >= FailedReadsBeforeReload) {
            reload();
            return;
        }
        m_follower->lookAgain();
        return;
    case IndexUpdate::Outcome::HeadChanged:
        reload();
        return;
    case IndexUpdate::Outcome::Unchanged:
        // A page made from a read that came short is looked at again and again, until
        // the file reads whole.
        if (!m_view.pageState().index->endsWhole)
            m_follower->lookAgain();
        break;
    case IndexUpdate::Outcome::Added:
        keepUnshown(update.newPosts, page);
        m_view.setBoardIndex(std::make_shared<const BoardIndex>(update.index));
        noticeArrivals(update.newPosts);
        break;
    }
    showNewPosts();
}

void BoardFollower::keepUnshown(const QList<QByteArray> &posts, quint64 page)
{
    if (m_unshown.page != page || m_unshown.count == 0)
        m_unshown = {page, m_view.pageState().index->postCount(), 0, {}};
    m_unshown.bytes.prepend(posts.join());
    m_unshown.count += posts.size();
}

void BoardFollower::noticeArrivals(const QList<QByteArray> &posts)
{
    QList<PostText> others;
    for (const QByteArray &post : posts) {
        if (!m_ownPosts.removeOne(post))
            others.append(postTextOf(post).value_or(PostText{}));
    }
    if (!others.isEmpty())
        Q_EMIT othersPosted(others);
}

void BoardFollower::showNewPosts()
{
    if (m_minimised) {
        m_behind = true;
        return;
    }
    const BoardPageState &state = m_view.pageState();
    if (!state.index || state.pagePosts >= state.index->postCount()) {
        if (std::exchange(m_settling, false))
            Q_EMIT pageKnown();
        goOnWhenBehind();
        return;
    }
    // The bytes read fit the page only when they are the posts right above its own.
    if (m_unshown.page != state.page || m_unshown.below != state.pagePosts
        || m_unshown.below + m_unshown.count != state.index->postCount()) {
        reload();
        return;
    }
    m_inserting = true;
    QPointer<BoardFollower> self(this);
    const quint64 page = state.page;
    m_view.showNewPosts(m_unshown.bytes, state.index->postCount(), [self, page](bool ok) {
        if (!self)
            return;
        self->m_inserting = false;
        self->m_unshown = {};
        if (self->m_loading || page != self->m_view.pageState().page)
            return; // a load began meanwhile, and it decides what is shown
        if (!ok) {
            self->reload();
            return;
        }
        self->m_settling = false;
        Q_EMIT self->pageKnown();
        self->goOnWhenBehind();
    });
}

void BoardFollower::goOnWhenBehind()
{
    if (!m_behind)
        return;
    m_behind = false;
    catchUp();
}

void BoardFollower::loadFinished(bool ok)
{
    m_loading = false;
    if (!ok || !m_view.showsBoard() || !m_following)
        return;
    if (m_view.pageState().missing != BoardMissing::None) {
        // The board may have come back while its page was made; one that is there but
        // cannot be read is made again only when it changes.
        m_behind = false;
        if (m_follower->fileThere()
            && m_view.pageState().missing != BoardMissing::NotReadable)
            reload();
        return;
    }
    // The page is the board as its copy read it; the file is looked at once more, so that
    // what came meanwhile shows too.
    m_settling = true;
    m_behind = false;
    if (m_view.pageState().indexPending)
        return; // looked at once the index is there
    afterLoad();
}

void BoardFollower::afterLoad()
{
    // A copy made of a read that came short (a share's client right after another
    // workstation replaced the file) is made again once the file reads whole, also when
    // its size and time stay as they were.
    const BoardPageState &state = m_view.pageState();
    if (!state.index || !state.index->endsWhole)
        m_follower->lookAgain();
    catchUp();
}

} // namespace board
