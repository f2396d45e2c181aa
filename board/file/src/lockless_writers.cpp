// SPDX-License-Identifier: GPL-3.0-or-later
#include "lockless_writers.h"

#include "board_folder.h"
#include "board_log.h"
#include "directory_lock.h"
#include "new_board.h"
#include "retry_policy.h"

namespace board {
namespace {

// The posts of `posts` (whole posts, one after the other) that `board` does not hold.
QByteArray postsNotOn(const QByteArray &posts, const QByteArray &board)
{
    const QByteArray start = QByteArray(StartMarker) + LineEnd;
    QByteArray missing;
    for (qsizetype from = 0; from < posts.size();) {
        qsizetype next = posts.indexOf(LineEnd + start, from);
        next = next < 0 ? posts.size() : next + 2;
        const QByteArray post = posts.mid(from, next - from);
        if (!board.contains(post))
            missing += post;
        from = next;
    }
    return missing;
}

// What a board of `bytes` holds on top of the board we read (`readSize` long): whole posts
// only, followed by what was our board's first post; nothing when it does not read so.
QByteArray postsOnTopOf(const std::optional<QByteArray> &bytes, qint64 readSize)
{
    const QByteArray header(Header);
    const QByteArray postStart = QByteArray(StartMarker) + LineEnd;
    const QByteArray postEnd = QByteArray(Rule) + LineEnd;
    const QByteArray posts = bytes && bytes->size() > readSize && bytes->startsWith(header)
                                 ? bytes->mid(header.size(), bytes->size() - readSize)
                                 : QByteArray();
    if (!posts.startsWith(postStart) || !posts.endsWith(postEnd)
        || !bytes->mid(header.size() + posts.size()).startsWith(postStart))
        return {};
    return posts;
}

} // namespace

PosterMemory &PosterMemory::process()
{
    static PosterMemory memory;
    return memory;
}

qint64 PosterMemory::lastSeen(const QString &board) const
{
    const std::lock_guard guard(m_mutex);
    return m_sizes.value(board, 0);
}

void PosterMemory::seen(const QString &board, qint64 size)
{
    const std::lock_guard guard(m_mutex);
    m_sizes.insert(board, size);
}

bool PosterMemory::sweepDue(std::chrono::milliseconds every, std::chrono::steady_clock::time_point now)
{
    const std::lock_guard guard(m_mutex);
    if (m_lastSweep && now - *m_lastSweep < every)
        return false;
    m_lastSweep = now;
    return true;
}

void PosterMemory::released(std::chrono::steady_clock::time_point at)
{
    const std::lock_guard guard(m_mutex);
    m_lastRelease = at;
}

std::optional<std::chrono::steady_clock::time_point> PosterMemory::lastRelease() const
{
    const std::lock_guard guard(m_mutex);
    return m_lastRelease;
}

void PosterMemory::checked(const QString &board, const CheckedArea &area)
{
    const std::lock_guard guard(m_mutex);
    m_checked.insert(board, area);
}

void PosterMemory::forgetChecked(const QString &board)
{
    const std::lock_guard guard(m_mutex);
    m_checked.remove(board);
}

std::optional<PosterMemory::CheckedArea> PosterMemory::checkedArea(const QString &board,
                                                                   const platform::FileState &now) const
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_checked.constFind(board);
    if (found == m_checked.cend() || !(found->board == now))
        return std::nullopt;
    return *found;
}

LocklessWriters::LocklessWriters(platform::BoardFolder &folder, const QString &boardName,
                                 const PostTimes &times, platform::RetryClock &clock,
                                 PosterMemory &memory)
    : m_folder(folder), m_boardName(boardName), m_times(times), m_clock(clock), m_memory(memory)
{
}

LocklessWriters::Answer LocklessWriters::mayReplace(const BoardRead &read) const
{
    if (!read.before || fileState(m_folder, m_boardName) != read.before)
        return Answer::Changed;
    // Emptied, or cut before its first post's end, by a writer that is at work on it now.
    const bool doubted = !read.postsFound
                         || read.before->size < m_memory.lastSeen(m_folder.location(m_boardName));
    const bool settled = m_settled == read.before;
    return doubted && !settled ? Answer::Unsettled : Answer::Yes;
}

LocklessWriters::Answer LocklessWriters::whyShort(const BoardRead &read) const
{
    if (read.before && m_settled == read.before)
        return Answer::Yes;
    // Cut short or changing: perhaps a writer in the middle of its rewrite.
    return read.before && fileState(m_folder, m_boardName) == read.before
                   && read.written == BoardWrite::ReadFailed
               ? Answer::Yes
               : Answer::Unsettled;
}

// The old board, now the recovery copy, is as it was read unless such a writer opened it
// for its rewrite before the replace and wrote into it since: that emptied it, and its
// rewrite adds a post, so its length tells. Only the length: a share's client may give a
// renamed file another time stamp.
bool LocklessWriters::wroteIntoOldBoard(const BoardRead &read) const
{
    const std::optional<platform::FileState> copy = fileState(m_folder, recoveryName(m_boardName));
    return copy && read.before && copy->size != read.before->size;
}

void LocklessWriters::replaced(const BoardRead &read, qint64 writtenSize)
{
    m_memory.seen(m_folder.location(m_boardName), writtenSize);
    m_readSize = read.before ? read.before->size : 0;
    m_writtenSize = writtenSize;
}

std::optional<platform::FileState> LocklessWriters::waitToStandStill(const QString &name,
                                                                     platform::DirectoryLock &lock,
                                                                     const platform::Retry &wait,
                                                                     bool &done)
{
    done = false;
    std::optional<platform::FileState> last = fileState(m_folder, name);
    const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(m_times.settlePause);
    for (;;) {
        if (wait.expired())
            return std::nullopt;
        m_clock.sleep(pause);
        if (!lock.refreshIfDue())
            return std::nullopt;
        const std::optional<platform::FileState> now = fileState(m_folder, name);
        if (now == last) {
            done = true;
            return now;
        }
        last = now;
    }
}

bool LocklessWriters::settle(platform::DirectoryLock &lock, const platform::Retry &wait)
{
    bool done = false;
    const std::optional<platform::FileState> state = waitToStandStill(m_boardName, lock, wait, done);
    if (!done) {
        qCWarning(boardLog, "%s did not stand still within the post's wait",
                  qUtf8Printable(m_folder.location(m_boardName)));
        return false;
    }
    m_settled = state;
    return true;
}

// Such a writer wrote its post into the old board after our last look and before the
// replace (it had opened it for its rewrite just before): once that board stands still,
// what it holds on top of the board we read are that writer's posts.
void LocklessWriters::takeOverwrittenPosts(platform::DirectoryLock &lock, const platform::Retry &wait)
{
    const QString copy = recoveryName(m_boardName);
    bool done = false;
    const std::optional<platform::FileState> state = waitToStandStill(copy, lock, wait, done);
    m_lostPosts = postsOnTopOf(done && state ? readWholeFile(m_folder, copy) : std::nullopt,
                               m_readSize);
    m_belowSize = m_writtenSize;
    if (m_lostPosts.isEmpty())
        qCWarning(boardLog,
                  "%s: a writer without the lock wrote into the old board, whose posts could "
                  "not be told apart",
                  qUtf8Printable(m_folder.location(copy)));
    else
        qCInfo(boardLog,
               "%s: putting back %lld bytes of posts that a writer without the lock wrote into "
               "the old board",
               qUtf8Printable(m_folder.location(m_boardName)),
               static_cast<long long>(m_lostPosts.size()));
}

// Once the board stands still, no write of that writer made from the old board is on its
// way: what it holds of the lost posts now, it keeps.
void LocklessWriters::dropPostsOnBoard()
{
    if (m_lostPosts.isEmpty())
        return;
    if (const std::optional<QByteArray> board = readWholeFile(m_folder, m_boardName))
        m_lostPosts = postsNotOn(m_lostPosts, *board);
}

} // namespace board
