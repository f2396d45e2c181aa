#include "board_follower.h"

#include "board_format.h"
#include "cp932.h"
#include "file_follower.h"
#include "path_resolver.h"
#include "web_view.h"

#include <QPointer>

namespace board {

BoardFollower::BoardFollower(platform::WebView &view, std::chrono::milliseconds interval,
                             QObject *parent)
    : QObject(parent), m_view(view), m_follower(new platform::FileFollower(interval, this))
{
    connect(m_follower, &platform::FileFollower::changed, this, &BoardFollower::catchUp);
    connect(&m_view, &platform::WebView::loadStarted, this, &BoardFollower::loadStarted);
    connect(&m_view, &platform::WebView::loadFinished, this, &BoardFollower::loadFinished);
}

void BoardFollower::show(const QString &boardText)
{
    m_boardPath = platform::resolvePath(boardText);
    m_shown.reset();
    m_following = true;
    m_follower->follow(m_boardPath);
    m_view.navigateToBoard(boardText);
}

void BoardFollower::stop()
{
    m_following = false;
    m_follower->stop();
}

void BoardFollower::setPaused(bool paused)
{
    m_follower->setPaused(paused);
}

void BoardFollower::catchUpAfterPost(const QString &boardText)
{
    if (m_following && platform::resolvePath(boardText) == m_boardPath)
        catchUp();
    else
        m_view.refresh();
}

void BoardFollower::reload()
{
    m_shown.reset();
    m_view.refresh();
}

std::optional<QByteArray> BoardFollower::readWholeBoard()
{
    std::optional<QByteArray> bytes = platform::readWholeFile(m_boardPath);
    if (bytes && endsLikeWholeBoard(*bytes))
        return bytes;
    m_follower->lookAgain();
    return std::nullopt;
}

void BoardFollower::catchUp()
{
    if (!m_following || !m_view.showsBoard())
        return;
    if (m_loading || m_inserting) {
        m_behind = true;
        return;
    }
    // Until the file reads whole (a share out of reach or cut short for a moment) the page
    // stays as it is.
    const std::optional<QByteArray> now = readWholeBoard();
    if (!now)
        return;
    if (!m_shown) {
        reload();
        return;
    }
    if (*now == *m_shown)
        return;
    const std::optional<QByteArray> added = postsAddedOnTop(*m_shown, *now);
    if (!added) {
        reload();
        return;
    }
    m_inserting = true;
    QPointer<BoardFollower> self(this);
    const QByteArray bytes = *now;
    const quint64 page = m_loadsStarted;
    m_view.insertNewPosts(platform::cp932::decode(*added), [self, bytes, page](bool ok) {
        if (self)
            self->inserted(ok, bytes, page);
    });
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
    if (m_behind) {
        m_behind = false;
        catchUp();
    }
}

void BoardFollower::loadStarted()
{
    m_loading = true;
    ++m_loadsStarted;
    m_shown.reset();
    m_atLoadStart.reset();
    if (m_view.showsBoard())
        m_atLoadStart = readWholeBoard();
}

void BoardFollower::loadFinished(bool ok)
{
    m_loading = false;
    m_shown.reset();
    if (!ok || !m_view.showsBoard())
        return;
    if (!m_atLoadStart) {
        // The page may be of a board cut short; the next look reloads it once the file
        // reads whole. Asked again here: a look during the load only marked it behind.
        m_follower->lookAgain();
        return;
    }
    // The engine read the file at some moment of the load; when the file is the same
    // before and after, that is what the page shows. Otherwise the page may be of either
    // version, and only a fresh load tells.
    const std::optional<QByteArray> now = readWholeBoard();
    if (!now)
        return;
    if (*now != *m_atLoadStart) {
        if (m_following)
            reload();
        return;
    }
    m_shown = std::move(m_atLoadStart);
    m_atLoadStart.reset();
    if (m_behind) {
        m_behind = false;
        catchUp();
    }
}

} // namespace board
