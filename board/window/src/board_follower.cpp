// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_follower.h"

#include "background_work.h"
#include "board_format.h"
#include "board_view.h"
#include "cp932.h"
#include "file_follower.h"
#include "folder_file.h"
#include "path_resolver.h"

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

// The posts of `added`, which postsAddedOnTop found to be whole posts, each from its start
// marker on.
QList<QByteArray> splitPosts(const QByteArray &added)
{
    const QByteArray start = QByteArray(StartMarker) + LineEnd;
    QList<QByteArray> posts;
    qsizetype from = 0;
    while (from < added.size()) {
        qsizetype next = added.indexOf(QByteArray(LineEnd) + start, from);
        next = next < 0 ? added.size() : next + qsizetype(sizeof LineEnd - 1);
        posts.append(added.mid(from, next - from));
        from = next;
    }
    return posts;
}

} // namespace

BoardFollower::BoardFollower(BoardView &view, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_view(view), m_follower(new platform::FileFollower(interval, this))
{
    connect(m_follower, &platform::FileFollower::changed, this, &BoardFollower::catchUp);
    connect(&m_view, &platform::WebView::loadStarted, this, &BoardFollower::loadStarted);
    connect(&m_view, &platform::WebView::loadFinished, this, &BoardFollower::loadFinished);
}

void BoardFollower::show(const QString &boardText)
{
    m_boardText = boardText;
    ++m_shows;
    // What was on its way for the board shown before no longer counts.
    m_settling = false;
    m_atLoadStartPending = false;
    m_loadEndPending = false;
    m_shown.reset();
    m_seen.reset();
    m_following = true;
    m_follower->follow(m_boardText);
    // Refused only for a text that names no local file, or without a private folder for
    // the engine's copy: the view then keeps what it showed, and the follower its file.
    static_cast<void>(m_view.navigateToBoard(boardText));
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
    m_shown.reset();
    m_view.refresh();
}

BoardFollower::Read BoardFollower::readBoard(const QString &boardText,
                                             const std::optional<QByteArray> &shown,
                                             const std::optional<QByteArray> &seen)
{
    Read read;
    // Never through a link that leads out of the board's folder (folder_file.h).
    std::optional<QByteArray> bytes =
        platform::readWholeFileInFolder(platform::resolvePath(boardText));
    if (!bytes || !endsLikeWholeBoard(*bytes))
        return read;
    if (shown) {
        read.sameAsShown = *bytes == *shown;
        if (!read.sameAsShown)
            read.addedToShown = postsAddedOnTop(*shown, *bytes);
    }
    if (seen && *seen != *bytes)
        read.addedToSeen = postsAddedOnTop(*seen, *bytes);
    read.bytes = std::move(bytes);
    return read;
}

template <typename Done>
void BoardFollower::startRead(const std::optional<QByteArray> &shown, Done done)
{
    // The bytes are shared, not copied, with the pool thread.
    runInBackground(
        this,
        [boardText = m_boardText, shown, seen = m_seen] {
            return readBoard(boardText, shown, seen);
        },
        std::move(done));
}

bool BoardFollower::busy() const
{
    return m_loading || m_settling || m_reading || m_inserting;
}

void BoardFollower::catchUp()
{
    if (!m_following || !m_view.showsBoard())
        return;
    if (busy()) {
        m_behind = true;
        return;
    }
    m_reading = true;
    const quint64 shows = m_shows;
    const quint64 page = m_loadsStarted;
    startRead(m_shown, [this, shows, page](Read read) { caughtUp(std::move(read), shows, page); });
}

void BoardFollower::caughtUp(Read read, quint64 shows, quint64 page)
{
    m_reading = false;
    if (shows != m_shows)
        return;
    if (!read.bytes) {
        // Until the file reads whole (a share out of reach or cut short for a moment) the
        // page stays as it is.
        m_follower->lookAgain();
        return;
    }
    noticeArrivals(read);
    if (m_loading || m_settling || page != m_loadsStarted)
        return; // a load began meanwhile, and it decides what is shown
    if (!m_following || !m_view.showsBoard())
        return;
    if (m_minimised) {
        m_behind = true;
        return;
    }
    if (!m_shown) {
        reload();
        return;
    }
    if (read.sameAsShown) {
        goOnWhenBehind();
        return;
    }
    if (!read.addedToShown) {
        reload();
        return;
    }
    m_inserting = true;
    QPointer<BoardFollower> self(this);
    const QByteArray bytes = *read.bytes;
    m_view.insertNewPosts(platform::cp932::decode(*read.addedToShown),
                          [self, bytes, page](bool ok) {
                              if (self)
                                  self->inserted(ok, bytes, page);
                          });
}

void BoardFollower::noticeArrivals(const Read &read)
{
    if (read.addedToSeen) {
        QList<PostText> others;
        for (const QByteArray &post : splitPosts(*read.addedToSeen)) {
            if (!m_ownPosts.removeOne(post))
                others.append(postTextOf(post).value_or(PostText{}));
        }
        if (!others.isEmpty())
            Q_EMIT othersPosted(others);
    }
    m_seen = read.bytes;
}

void BoardFollower::inserted(bool ok, const QByteArray &now, quint64 page)
{
    m_inserting = false;
    if (m_loading || page != m_loadsStarted)
        return; // a load began meanwhile, and it decides what is shown
    if (!ok) {
        reload();
        return;
    }
    m_shown = now;
    Q_EMIT pageKnown();
    goOnWhenBehind();
}

void BoardFollower::goOnWhenBehind()
{
    if (!m_behind)
        return;
    m_behind = false;
    catchUp();
}

void BoardFollower::loadStarted()
{
    m_loading = true;
    m_settling = false;
    m_loadEndPending = false;
    ++m_loadsStarted;
    m_shown.reset();
    m_atLoadStart.reset();
    m_atLoadStartPending = m_view.showsBoard();
    if (!m_atLoadStartPending)
        return;
    const quint64 shows = m_shows;
    const quint64 page = m_loadsStarted;
    startRead(std::nullopt, [this, shows, page](Read read) {
        if (shows != m_shows || page != m_loadsStarted)
            return;
        m_atLoadStartPending = false;
        if (!read.bytes)
            m_follower->lookAgain();
        m_atLoadStart = std::move(read.bytes);
        if (m_loadEndPending) {
            m_loadEndPending = false;
            settleLoad();
        }
    });
}

void BoardFollower::loadFinished(bool ok)
{
    m_loading = false;
    m_shown.reset();
    if (!ok || !m_view.showsBoard())
        return;
    m_settling = true;
    if (m_atLoadStartPending) {
        m_loadEndPending = true;
        return;
    }
    settleLoad();
}

void BoardFollower::settleLoad()
{
    if (!m_atLoadStart) {
        // The page may be of a board cut short; the next look reloads it once the file
        // reads whole. Asked again here: a look during the load only marked it behind.
        m_settling = false;
        m_follower->lookAgain();
        return;
    }
    const quint64 shows = m_shows;
    const quint64 page = m_loadsStarted;
    startRead(m_atLoadStart,
              [this, shows, page](Read read) { settled(std::move(read), shows, page); });
}

void BoardFollower::settled(Read read, quint64 shows, quint64 page)
{
    if (m_loading || shows != m_shows || page != m_loadsStarted)
        return; // a later load settles itself
    m_settling = false;
    if (!read.bytes) {
        m_follower->lookAgain();
        return;
    }
    noticeArrivals(read);
    // The engine read the file at some moment of the load; when the file is the same
    // before and after, that is what the page shows. Otherwise the page may be of either
    // version, and only a fresh load tells.
    if (!read.sameAsShown) {
        if (m_following)
            reload();
        return;
    }
    m_shown = std::move(m_atLoadStart);
    m_atLoadStart.reset();
    Q_EMIT pageKnown();
    goOnWhenBehind();
}

} // namespace board
