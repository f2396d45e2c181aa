// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writers that take no lock: a workstation of an older kind rewrites the board in place (it
// empties the file and writes it again) without the lock. What a post knows of them, and
// the few questions it asks of that at its steps: has the board settled, may it replace
// the board now, which of such a writer's posts it puts back.
//
// A board found empty, without posts, cut short, or shorter than this process last saw it
// is taken only once it stood still (its state the same at two looks a settle pause apart);
// one that changed while it was read is read again once it stands still. After a replace,
// the old board (now the recovery copy) may have got such a writer's post after our read:
// its posts are put back into the board, at the start of a post, and only those the board
// does not hold already (that writer may have carried them over itself).

#include "board_format.h"
#include "folder_file.h"
#include "posting.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace platform {
class BoardFolder;
class DirectoryLock;
class Retry;
class RetryClock;
} // namespace platform

namespace board {

// What this process remembers across its posts: the length of each board as it last
// wrote it (boards only grow, unless somebody cut one on purpose), when it last looked for
// leftovers, when it last released a lock. Safe from any thread.
class PosterMemory
{
public:
    static PosterMemory &process();

    qint64 lastSeen(const QString &board) const;
    void seen(const QString &board, qint64 size);
    // Whether the once-in-a-while look for leftovers is due (and taken by this caller).
    bool sweepDue(std::chrono::milliseconds every, std::chrono::steady_clock::time_point now);
    void released(std::chrono::steady_clock::time_point at);
    std::optional<std::chrono::steady_clock::time_point> lastRelease() const;

    // The post area of a board as this process wrote it (its own replace, copied on the
    // server): while the board stands in exactly that state (size, time, number) the area is
    // known and need not be read again to be found and checked.
    struct CheckedArea
    {
        platform::FileState board;
        qint64 start = 0;
        qint64 length = 0;
    };
    void checked(const QString &board, const CheckedArea &area);
    void forgetChecked(const QString &board);
    [[nodiscard]] std::optional<CheckedArea> checkedArea(const QString &board,
                                                         const platform::FileState &now) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, qint64> m_sizes;
    QHash<QString, CheckedArea> m_checked;
    std::optional<std::chrono::steady_clock::time_point> m_lastSweep;
    std::optional<std::chrono::steady_clock::time_point> m_lastRelease;
};

// What one read and write of the board came to, for the questions below.
struct BoardRead
{
    std::optional<platform::FileState> before; // the board's state before it was read
    bool postsFound = false;
    BoardWrite written = BoardWrite::Written;
};

class LocklessWriters
{
public:
    // The answers, in the post's terms.
    enum class Answer {
        Yes,
        Changed,   // it changed while it was read, or between the read and the replace
        Unsettled, // empty, without posts, cut, or shorter than last seen: not yet taken
    };

    LocklessWriters(platform::BoardFolder &folder, const QString &boardName,
                    const PostTimes &times, platform::RetryClock &clock, PosterMemory &memory);

    // Whether the board, read as `read` says, may be replaced now.
    Answer mayReplace(const BoardRead &read) const;
    // Why a read that came short is so: perhaps such a writer in the middle of its rewrite.
    Answer whyShort(const BoardRead &read) const;
    // After our replace: whether such a writer wrote into the old board since our read.
    bool wroteIntoOldBoard(const BoardRead &read) const;
    void replaced(const BoardRead &read, qint64 writtenSize);

    // Waits for the board to stand still, keeping `lock` fresh; false once `wait` ran out.
    [[nodiscard]] bool settle(platform::DirectoryLock &lock, const platform::Retry &wait);
    // Takes the posts such a writer wrote into the old board as the ones to put back.
    void takeOverwrittenPosts(platform::DirectoryLock &lock, const platform::Retry &wait);
    // The posts to put back, without those the board (standing still) holds by now.
    void dropPostsOnBoard();
    const QByteArray &postsToPutBack() const { return m_lostPosts; }
    // How far into the old post area they go, for a board read `readSize` long.
    qint64 putBackAfter(qint64 readSize) const { return readSize - m_belowSize; }

private:
    std::optional<platform::FileState> waitToStandStill(const QString &name,
                                                        platform::DirectoryLock &lock,
                                                        const platform::Retry &wait, bool &done);

    platform::BoardFolder &m_folder;
    QString m_boardName;
    const PostTimes &m_times;
    platform::RetryClock &m_clock;
    PosterMemory &m_memory;
    std::optional<platform::FileState> m_settled; // the state the board stood still in
    QByteArray m_lostPosts;
    qint64 m_belowSize = 0;
    qint64 m_readSize = 0;
    qint64 m_writtenSize = 0;
};

// Passes the new board on to `Writer`, putting `posts` into it at the first post that
// starts `at` or more bytes after the header and new post, or right before the footer when
// the post area is shorter. Only at the start of a post: a position reckoned from lengths
// that a writer without the lock changed meanwhile may fall inside one.
template <typename Writer>
class InsertingWriter
{
public:
    InsertingWriter(Writer &writer, const QByteArray &posts, qint64 headerSize, qint64 at)
        : m_writer(writer), m_posts(posts), m_left(headerSize + std::max<qint64>(at, 0))
    {
    }
    bool write(const char *data, qsizetype size)
    {
        // writeBoard writes the footer from its own constant, in one piece.
        if (data == Footer && !m_inserted)
            return insert() && m_writer.write(data, size);
        if (m_inserted || size <= m_left) {
            m_left -= m_inserted ? 0 : size;
            return m_writer.write(data, size);
        }
        const qsizetype at = postStartFrom(QByteArrayView(data, size), qsizetype(m_left));
        m_left = 0;
        if (at < 0)
            return m_writer.write(data, size);
        return m_writer.write(data, at) && insert() && m_writer.write(data + at, size - at);
    }
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }

private:
    // writeBoard hands on whole lines, so a piece begins at the start of a line.
    static qsizetype postStartFrom(QByteArrayView piece, qsizetype from)
    {
        const QByteArrayView marker(StartMarker);
        if (from == 0 && piece.startsWith(marker))
            return 0;
        static const QByteArray afterLineEnd = QByteArray(LineEnd) + StartMarker;
        const qsizetype found =
            QByteArrayView(piece).indexOf(afterLineEnd, std::max<qsizetype>(0, from - 2));
        return found < 0 ? -1 : found + 2;
    }
    bool insert()
    {
        m_inserted = true;
        m_left = 0;
        return m_posts.isEmpty() || m_writer.write(m_posts.constData(), m_posts.size());
    }

    Writer &m_writer;
    const QByteArray &m_posts;
    qint64 m_left;
    bool m_inserted = false;
};

} // namespace board
