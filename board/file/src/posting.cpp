// SPDX-License-Identifier: GPL-3.0-or-later
// The posting operation: settings read at the moment of the post, the board file
// rewritten under the board's lock. The format is described in board_format.h.
#include "posting.h"

#include "atomic_file_writer.h"
#include "board_file.h"
#include "board_folder.h"
#include "board_format.h"
#include "board_log.h"
#include "directory_lock.h"
#include "folder_file.h"
#include "in_place_file_writer.h"
#include "line_reader.h"
#include "path_resolver.h"
#include "retry_policy.h"
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaEnum>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

namespace board {
namespace {

using namespace std::chrono_literals;

// Leftovers of crashed posters are looked for after a takeover of a lock (its holder
// crashed) and otherwise once in this long: listing the folder costs round trips on a
// share, and crashes are rare.
constexpr auto SweepInterval = 10min;

// What one pass of reading the old board and writing the new one came to.
enum class Pass {
    Posted,
    Unreadable,  // missing, unreadable or cut short: perhaps only for a moment
    NoEndMarker, // perhaps a read cut short by a share's stale file length
    NotWritable,
    CreateRefused, // no new file may be made in the folder: rewrite in place
    Busy,
    TakeLockAgain, // the lock was given up before its holder file could name us in it
    // A writer without the lock may be rewriting the board in place (it empties the file
    // and writes it again): the board is read again once it stands still.
    Changed,   // it changed while it was read, or between the read and the replace
    Unsettled, // empty, without posts, cut, or shorter than last seen: not yet taken
    // Replaced, but the old board changed after the last look: such a writer wrote its
    // post into it. Once it stands still, its posts are put back into the board.
    WriterOverwritten,
};

bool boardAtWork(Pass pass)
{
    return pass == Pass::Changed || pass == Pass::Unsettled || pass == Pass::WriterOverwritten;
}

// What one pass learnt of the board beyond its result.
struct BoardLook
{
    // The state the board stood still in, when the caller waited for that: a board that
    // would be doubted otherwise is taken in this state.
    std::optional<platform::FileState> settled;
    // Posts of a writer without the lock that went into an old board after our replace,
    // to be put back into the board: on top of the part that was the board we replaced
    // last (`belowSize` bytes long as a whole file), below what came on top of it since.
    QByteArray lostPosts;
    qint64 belowSize = 0;
    // Of the pass itself: the length of the board that was read, and of the one written.
    qint64 readSize = 0;
    qint64 writtenSize = 0;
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

// The posts of `posts` (whole posts, one after the other) that `board` does not hold: a
// writer without the lock that read the old board before our replace may have written
// them into the new board as well.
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

// The length of each board as this process last wrote it, by real path: a board found
// shorter is doubted (boards only grow, unless somebody cut one on purpose).
class LastSeen
{
public:
    static qint64 of(const QString &path)
    {
        const std::lock_guard guard(mutex());
        return sizes().value(path, 0);
    }
    static void set(const QString &path, qint64 size)
    {
        const std::lock_guard guard(mutex());
        sizes().insert(path, size);
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QHash<QString, qint64> &sizes()
    {
        static QHash<QString, qint64> s;
        return s;
    }
};

std::atomic<WriteFault> writeFault{WriteFault::None};

// Puts the new board in place; false when that failed, or when the injected fault says so.
template <typename Writer>
bool commitBoard(Writer &newBoard)
{
    const WriteFault fault = writeFault.load();
    if (fault == WriteFault::BeforeTheBoardLands) {
        newBoard.discard();
        return false;
    }
    return newBoard.commit() && fault != WriteFault::AfterTheBoardLanded;
}

Pass openFailure(const platform::AtomicFileWriter &writer)
{
    return writer.error() == platform::AtomicFileWriter::Error::CreateRefused ? Pass::CreateRefused
                                                                              : Pass::NotWritable;
}

Pass commitFailure(const platform::AtomicFileWriter &writer)
{
    switch (writer.error()) {
    case platform::AtomicFileWriter::Error::ReplaceRefused:
        return Pass::Busy;
    case platform::AtomicFileWriter::Error::TargetAppeared:
        return Pass::Changed;
    default:
        return Pass::NotWritable;
    }
}

// Refreshes the lock as the new board is written: a long post on a slow share keeps its
// lock fresh. From the posting thread itself: a FUSE SMB client (smbnetfs) was seen to
// hang for good when a second thread of the same process worked on the share meanwhile.
template <typename Writer>
class RefreshingWriter
{
public:
    RefreshingWriter(Writer &writer, platform::DirectoryLock *lock) : m_writer(writer), m_lock(lock)
    {
    }
    bool write(const char *data, qsizetype size)
    {
        // A lock found lost is told to the poster by isLost() before the replace.
        if (m_lock)
            static_cast<void>(m_lock->refreshIfDue());
        m_written += size;
        return m_writer.write(data, size);
    }
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    qint64 written() const { return m_written; }

private:
    Writer &m_writer;
    platform::DirectoryLock *m_lock;
    qint64 m_written = 0;
};

// The board's state before it was read: asked by the writer's open or by the reader's.
template <typename Writer>
std::optional<platform::FileState> stateBeforeRead(const platform::LineReader &oldBoard,
                                                   const Writer &newBoard)
{
    if (oldBoard.stateAtOpen())
        return oldBoard.stateAtOpen();
    if constexpr (std::is_same_v<Writer, platform::AtomicFileWriter>)
        return newBoard.targetState();
    return std::nullopt;
}

// After the replace: the old board, now the recovery copy, is as it was read unless a
// writer without the lock opened it for its rewrite before the replace and wrote into it
// since: that emptied it, and its rewrite adds a post, so its length tells. Only the
// length: a share's client may give a renamed file another time stamp.
bool oldBoardStayedAsRead(const QString &boardPath, const platform::FileState &read)
{
    const std::optional<platform::FileState> copy =
        platform::currentFileState(platform::AtomicFileWriter::recoveryPath(boardPath));
    return !copy || copy->size == read.size;
}

// After a replace answered as failed: whether the board holds this post on top all the
// same (a share's client may carry a step out and answer it with an error). It does when
// it changed since `before` and begins with the post's bytes.
bool boardHoldsPost(const QString &boardPath, const QByteArray &headerAndPost,
                    const std::optional<platform::FileState> &before)
{
    const std::optional<platform::FileState> now = platform::currentFileState(boardPath);
    if (!now || now == before)
        return false;
    platform::FolderFile board =
        platform::FolderFile::openForReading(boardPath, platform::FolderFile::Links::Refused);
    QFile file;
    if (!board.moveInto(file) || file.read(headerAndPost.size()) != headerAndPost)
        return false;
    qCWarning(boardLog, "%s holds the post although its write was answered as failed",
              qUtf8Printable(boardPath));
    return true;
}

// Why a board that was read in the state `before` is not to be replaced now, or Posted
// when it may be: it changed since, or it is doubted (see Pass) and was not seen to stand
// still in that state.
Pass replaceable(const QString &boardPath, const std::optional<platform::FileState> &before,
                 bool postsFound, bool settled)
{
    if (!before || platform::currentFileState(boardPath) != before)
        return Pass::Changed;
    // Emptied, or cut before its first post's end, by a writer that is at work on it now.
    const bool doubted = !postsFound || before->size < LastSeen::of(boardPath);
    return doubted && !settled ? Pass::Unsettled : Pass::Posted;
}

// A pass that read the board only in part, or wrote it only in part.
Pass unwritten(BoardWrite written, const QString &boardPath,
               const std::optional<platform::FileState> &before, bool settled)
{
    if (written == BoardWrite::WriteFailed)
        return Pass::NotWritable;
    if (settled)
        return written == BoardWrite::NoEndMarker ? Pass::NoEndMarker : Pass::Unreadable;
    // Cut short or changing: perhaps a writer in the middle of its rewrite.
    return before && platform::currentFileState(boardPath) == before
                   && written == BoardWrite::ReadFailed
               ? Pass::Unreadable
               : Pass::Unsettled;
}

// Puts the new board in place. Under the lock only once the lock is shown to be ours (one
// that stood still long enough, a share away meanwhile, may have passed to another poster)
// and the board is as it was read: a holder whose lock was taken over must not replace the
// board that another poster may be rewriting.
// `mayReplace()` is asked right before the replace.
template <typename Writer, typename MayReplace>
Pass replaceBoard(const QString &boardPath, Writer &newBoard, const QByteArray &headerAndPost,
                  platform::DirectoryLock *lock, const std::optional<platform::FileState> &before,
                  MayReplace mayReplace)
{
    Pass result = Pass::Busy; // what the lock's commit tells when it was not ours
    const auto moveOut = [&](const QString &) {
        if (!mayReplace())
            return false;
        if (commitBoard(newBoard))
            return true;
        result = commitFailure(newBoard);
        if (!boardHoldsPost(boardPath, headerAndPost, before))
            return false;
        result = Pass::Posted;
        return true;
    };
    bool moved = false;
    if constexpr (std::is_same_v<Writer, platform::AtomicFileWriter>) {
        // The new board is the lock's own file when it was made there.
        moved = lock ? lock->commit(moveOut, newBoard.madeFileAtGivenPath()
                                                 ? platform::DirectoryLock::OwnFile::Moved
                                                 : platform::DirectoryLock::OwnFile::Stays)
                     : moveOut(QString());
    } else {
        moved = lock ? lock->commit(moveOut, platform::DirectoryLock::OwnFile::Stays)
                     : moveOut(QString());
    }
    if (moved)
        return Pass::Posted;
    newBoard.discard();
    return result;
}

// A read counts only when the board did not change from before the read to just before
// the replace; a board that is doubted counts only in the state it stood still in.
template <typename Writer>
Pass rewriteFrom(const QString &boardPath, platform::LineReader &oldBoard, Writer &newBoard,
                 const QByteArray &headerAndPost, platform::DirectoryLock *lock, BoardLook &look)
{
    const std::optional<platform::FileState> before = stateBeforeRead(oldBoard, newBoard);
    RefreshingWriter<Writer> refreshing(newBoard, lock);
    bool postsFound = false;
    const qint64 readSize = before ? before->size : 0;
    InsertingWriter<RefreshingWriter<Writer>> inserting(
        refreshing, look.lostPosts, headerAndPost.size(), readSize - look.belowSize);
    const BoardWrite written = writeBoard(oldBoard, inserting, headerAndPost, &postsFound);
    // Closed before the rename: a network share refuses to replace an open file.
    oldBoard.close();
    const bool settled = before && look.settled == before;
    if (written != BoardWrite::Written) {
        newBoard.discard();
        return unwritten(written, boardPath, before, settled);
    }
    Pass mayReplace = Pass::Posted;
    const Pass replaced = replaceBoard(boardPath, newBoard, headerAndPost, lock, before, [&] {
        mayReplace = replaceable(boardPath, before, postsFound, settled);
        return mayReplace == Pass::Posted;
    });
    if (replaced != Pass::Posted)
        return mayReplace != Pass::Posted ? mayReplace : replaced;
    LastSeen::set(boardPath, refreshing.written());
    look.readSize = before->size;
    look.writtenSize = refreshing.written();
    if constexpr (std::is_same_v<Writer, platform::AtomicFileWriter>) {
        if (!oldBoardStayedAsRead(boardPath, *before))
            return Pass::WriterOverwritten;
    }
    return Pass::Posted;
}

template <typename Writer>
Pass rewriteOnce(const QString &boardPath, Writer &newBoard, const QByteArray &headerAndPost,
                 platform::DirectoryLock *lock, BoardLook &look)
{
    platform::LineReader oldBoard(boardPath);
    if (!oldBoard.open())
        return Pass::Unreadable;
    if (!newBoard.open())
        return openFailure(newBoard);
    return rewriteFrom(boardPath, oldBoard, newBoard, headerAndPost, lock, look);
}

// One pause of `pause`, through the retry policy every retry uses.
void pauseOnce(std::chrono::milliseconds pause)
{
    platform::Retry once({pause, std::chrono::duration_cast<std::chrono::microseconds>(pause * 2),
                          1.0, std::chrono::duration_cast<std::chrono::microseconds>(pause * 2)});
    // Its deadline lies beyond the one pause, so it always pauses.
    static_cast<void>(once.pause());
}

// Waits until the file at `path` stands still: its state the same at two looks a settle
// pause apart. The lock is kept fresh meanwhile. Nothing once `wait` has run out.
struct Settled
{
    bool done = false;
    std::optional<platform::FileState> state; // nothing: the file is not there
};

Settled waitToSettle(const QString &path, const PostTimes &times, platform::DirectoryLock *lock,
                     const platform::Retry &wait)
{
    std::optional<platform::FileState> last = platform::currentFileState(path);
    for (;;) {
        if (wait.expired())
            return {};
        pauseOnce(times.settlePause);
        if (lock && !lock->refreshIfDue())
            return {};
        const std::optional<platform::FileState> now = platform::currentFileState(path);
        if (now == last)
            return {true, now};
        last = now;
    }
}

// A writer without the lock wrote its post into the old board after our last look and
// before the replace (it had opened it for its rewrite just before): once that board
// stands still, what it holds on top of the board we read (`readSize` long) are that
// writer's posts, to be put back into the board. Nothing when it does not read as such.
QByteArray postsWrittenIntoOldBoard(const QString &boardPath, const PostTimes &times,
                                    platform::DirectoryLock *lock, const platform::Retry &wait,
                                    qint64 readSize)
{
    const QString copy = platform::AtomicFileWriter::recoveryPath(boardPath);
    const Settled settled = waitToSettle(copy, times, lock, wait);
    std::optional<QByteArray> bytes;
    if (settled.done && settled.state)
        bytes = platform::readWholeFileInFolder(copy);
    const QByteArray header(Header);
    const QByteArray postStart = QByteArray(StartMarker) + LineEnd;
    const QByteArray postEnd = QByteArray(Rule) + LineEnd;
    const QByteArray posts = bytes && bytes->size() > readSize && bytes->startsWith(header)
                                 ? bytes->mid(header.size(), bytes->size() - readSize)
                                 : QByteArray();
    if (!posts.startsWith(postStart) || !posts.endsWith(postEnd)
        || !bytes->mid(header.size() + posts.size()).startsWith(postStart)) {
        qCWarning(boardLog,
                  "%s: a writer without the lock wrote into the old board, whose "
                  "posts could not be told apart",
                  qUtf8Printable(copy));
        return {};
    }
    qCInfo(boardLog,
           "%s: putting back %lld bytes of posts that a writer without the lock wrote "
           "into the old board",
           qUtf8Printable(boardPath), static_cast<long long>(posts.size()));
    return posts;
}

// While a writer without the lock is at work on the board: waits for the board to stand
// still and posts again, within the post's wait; busy after it.
template <typename MakeWriter>
Pass rewriteWhileAtWork(Pass pass, const QString &boardPath, const QByteArray &headerAndPost,
                        const PostTimes &times, platform::DirectoryLock *lock,
                        MakeWriter makeWriter, BoardLook look = {})
{
    const platform::Retry wait({times.lockTimeout, {}, 1.0, {}});
    QByteArray post = headerAndPost;
    bool landed = false;
    while (boardAtWork(pass)) {
        if (pass == Pass::WriterOverwritten) {
            // Our post (and what was put back before) is on the board; what that writer
            // lost since goes back in.
            landed = true;
            post = Header;
            look.lostPosts = postsWrittenIntoOldBoard(boardPath, times, lock, wait, look.readSize);
            look.belowSize = look.writtenSize;
        }
        const Settled settled = waitToSettle(boardPath, times, lock, wait);
        if (!settled.done) {
            qCWarning(boardLog, "%s did not stand still within the post's wait",
                      qUtf8Printable(boardPath));
            return landed ? Pass::Posted : Pass::Busy;
        }
        // Once the board stands still, no write of that writer made from the old board is
        // on its way: what it holds of the lost posts now, it keeps.
        if (!look.lostPosts.isEmpty()) {
            if (const std::optional<QByteArray> board = platform::readWholeFileInFolder(boardPath))
                look.lostPosts = postsNotOn(look.lostPosts, *board);
        }
        look.settled = settled.state;
        auto newBoard = makeWriter();
        pass = rewriteOnce(boardPath, newBoard, post, lock, look);
    }
    return landed && pass != Pass::Posted ? Pass::Posted : pass;
}

// Reads the board once more after a pause when the first read found no end: right after
// another workstation's post a share may still show the old length.
template <typename MakeWriter>
Pass rewriteBoard(const QString &boardPath, const QByteArray &headerAndPost, const PostTimes &times,
                  platform::DirectoryLock *lock, MakeWriter makeWriter)
{
    for (int pass = 1;; ++pass) {
        auto newBoard = makeWriter();
        BoardLook look;
        const Pass result = rewriteOnce(boardPath, newBoard, headerAndPost, lock, look);
        if (boardAtWork(result))
            return rewriteWhileAtWork(result, boardPath, headerAndPost, times, lock, makeWriter,
                                      look);
        if (pass == 2 || (result != Pass::Unreadable && result != Pass::NoEndMarker))
            return result;
        pauseOnce(times.rereadPause);
    }
}

// Where the board is: the ordinary file of the log folder (taken as resolved) that the
// board's name is, or that a link of the same folder leads to (folder_file.h). Refused
// for a link that leads elsewhere, to nothing or to a folder: such a board is unusable,
// and nothing is written anywhere. Without asking the server more than the opening does.
struct BoardLocation
{
    bool refused = false;
    std::optional<QString> path; // nothing when its folder is not there
    bool opened = false;         // it was there and could be opened
};

BoardLocation locateBoard(const QString &boardText)
{
    const platform::FolderFile board =
        platform::FolderFile::openForReading(platform::resolvePath(boardText));
    BoardLocation location;
    location.refused = board.status() == platform::FolderFile::Status::Refused;
    location.opened = board.isOpen();
    if (!location.refused && !board.realPath().isEmpty())
        location.path = board.realPath();
    return location;
}

// What one look finds in the board's place.
enum class Found {
    Board,
    RecoveryCopyOnly, // a poster stopped between the steps of its replace, or is in them
    Nothing,
};

// Only ordinary files count, no link in either place.
Found lookForBoard(const QString &boardText, QString &boardPath)
{
    const BoardLocation board = locateBoard(boardText);
    if (board.refused || !board.path)
        return Found::Nothing;
    boardPath = *board.path;
    if (board.opened || platform::currentFileState(boardPath))
        return Found::Board;
    return platform::currentFileState(platform::AtomicFileWriter::recoveryPath(boardPath))
               ? Found::RecoveryCopyOnly
               : Found::Nothing;
}

} // namespace

void injectWriteFault(WriteFault fault)
{
    writeFault = fault;
}

bool boardFileIsThere(const QString &boardText, const PostTimes &times)
{
    QString boardPath;
    if (lookForBoard(boardText, boardPath) == Found::Board)
        return true;
    pauseOnce(times.rereadPause);
    const Found found = lookForBoard(boardText, boardPath);
    // Still only the copy a pause later: its poster stopped. Put back into the free name
    // only, so a poster still at work finds its name taken and posts again.
    if (found == Found::RecoveryCopyOnly)
        platform::AtomicFileWriter::restoreFromRecoveryCopy(boardPath);
    return found != Found::Nothing;
}

namespace {

PostResult toPostResult(Pass pass)
{
    switch (pass) {
    case Pass::Posted:
        return PostResult::Posted;
    case Pass::Unreadable:
        return PostResult::BoardMissing;
    case Pass::NoEndMarker:
        return PostResult::NoEndMarker;
    case Pass::Busy:
    case Pass::TakeLockAgain: // the share held the taking up every time
    case Pass::Changed:       // still at work when the post's wait ran out
    case Pass::Unsettled:
    case Pass::WriterOverwritten:
        return PostResult::BoardBusy;
    case Pass::NotWritable:
    case Pass::CreateRefused:
        break;
    }
    return PostResult::BoardNotWritable;
}

// A post's lock takes its times from the post's.
platform::LockTimes lockTimes(const PostTimes &times)
{
    platform::LockTimes lock;
    lock.staleTime = times.staleLock;
    lock.refreshInterval = times.refreshInterval;
    lock.holderTimeout = times.lockTimeout;
    lock.longestWait = std::max(times.longestWait, times.lockTimeout);
    return lock;
}

// Whether the once-in-a-while look for leftovers is due; for the whole process, whichever
// thread posts.
bool sweepIsDue()
{
    static std::atomic<qint64> lastSweepMs{-1};
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    qint64 last = lastSweepMs.load();
    if (last >= 0 && now - last < std::chrono::milliseconds(SweepInterval).count())
        return false;
    return lastSweepMs.compare_exchange_strong(last, now);
}

// When this process last released a board's lock, in steady ms.
std::atomic<qint64> lastReleaseMs{-1};

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A poster that posts again right after its own post would win the lock before the
// waiters, which look only every few ms: it lets them go first.
void letWaitersGoFirst()
{
    constexpr qint64 HeadStartMs = 60;
    const qint64 last = lastReleaseMs.load();
    if (last >= 0 && steadyMs() - last < HeadStartMs)
        pauseOnce(std::chrono::milliseconds(HeadStartMs));
}

void removeLeftovers(const QString &boardPath, platform::DirectoryLock &lock,
                     const PostTimes &times)
{
    // The files' stamps are the server's; so is the time they are compared with.
    lock.removeLeftovers([&](qint64 nowNs) {
        // A new board beside the board is written only by the lock's holder: after a
        // takeover every one there is the gone holder's, however young, even one stamped
        // ahead of the server's clock by a coarse file clock (a live holder that lost the
        // lock could not put it in place anyway). Otherwise only old ones go.
        constexpr std::chrono::milliseconds AnyStamp = -24h;
        const std::chrono::milliseconds age = lock.tookOver() ? AnyStamp : times.staleLock;
        platform::AtomicFileWriter::removeLeftovers(boardPath, age, nowNs);
    });
}

// The first pass: the new board is the lock's own file, made by the taking.
Pass firstPass(const QString &boardPath, platform::AtomicFileWriter &newBoard,
               const QByteArray &headerAndPost, platform::DirectoryLock &lock, BoardLook &look)
{
    platform::LineReader oldBoard(boardPath);
    // The writer's open asked the server for the board's length, under the lock.
    if (!oldBoard.open(platform::LineReader::Length::AskedJustNow)) {
        newBoard.discard();
        return Pass::Unreadable;
    }
    // Asked only now: the open was told the board may be written. As the server holds it,
    // and a board without any write bit is not written, not even by root.
    const QFileInfo board(boardPath);
    if (!platform::localBoardFolder(board.absolutePath())->checkWritable(board.fileName())) {
        newBoard.discard();
        return Pass::NotWritable;
    }
    return rewriteFrom(boardPath, oldBoard, newBoard, headerAndPost, &lock, look);
}

// After a first pass that did not post: a board read too early is read once more, and a
// replace that was refused is tried once more, through a file beside the board (the lock's
// own file, written in part, goes with the next refresh or the release).
template <typename MakeAtomic>
Pass passAfterTheFirst(Pass first, const BoardLook &look, const QString &boardPath,
                       const QByteArray &headerAndPost, const PostTimes &times,
                       platform::DirectoryLock &lock, MakeAtomic atomic)
{
    if (first == Pass::NotWritable || first == Pass::CreateRefused)
        return Pass::NotWritable;
    if (!lock.refreshIfDue())
        return Pass::Busy;
    if (boardAtWork(first))
        return rewriteWhileAtWork(first, boardPath, headerAndPost, times, &lock, atomic, look);
    if (first == Pass::Unreadable || first == Pass::NoEndMarker) {
        pauseOnce(times.rereadPause);
        // Still missing at this second look, with the recovery copy there: a poster
        // before stopped between the steps of its replace.
        if (first == Pass::Unreadable)
            platform::AtomicFileWriter::restoreFromRecoveryCopy(boardPath);
    }
    auto newBoard = atomic();
    BoardLook again;
    const Pass pass = rewriteOnce(boardPath, newBoard, headerAndPost, &lock, again);
    if (boardAtWork(pass))
        return rewriteWhileAtWork(pass, boardPath, headerAndPost, times, &lock, atomic, again);
    return pass == Pass::CreateRefused ? Pass::NotWritable : pass;
}

// The new board made as the lock's own file by the taking, and what its open came to.
class OwnFileBoard
{
public:
    OwnFileBoard(const QString &boardPath, const PostTimes &times)
        : m_boardPath(boardPath), m_times(times)
    {
    }
    // For the lock's take: 0, or an errno that tells the taking what to do.
    int make(const QString &ownFile)
    {
        m_board.emplace(m_boardPath, m_times.replaceTimeout,
                        platform::AtomicFileWriter::Replace::ThroughKeptRecoveryCopy,
                        platform::AtomicFileWriter::Link::Refused);
        m_board->createAt(ownFile);
        // Whether the board may be written is asked once the lock names us.
        m_board->targetShownWritable();
        if (m_board->open())
            return 0;
        switch (m_board->error()) {
        case platform::AtomicFileWriter::Error::CreateRefused:
            return EACCES; // no file may be made in the lock: posted without one
        case platform::AtomicFileWriter::Error::TargetNotWritable:
            return EROFS;
        default:
            break;
        }
        if (m_board->error() == platform::AtomicFileWriter::Error::CannotCreate
            && m_board->systemError() == ENOENT)
            return ENOENT; // the folder went before we were named in it: taken anew
        return m_board->systemError() != 0 ? m_board->systemError() : EIO;
    }
    platform::AtomicFileWriter &writer() { return *m_board; }
    // The taking was given up: the file goes, closed, so that the lock can go too.
    void close()
    {
        if (m_board)
            m_board->discard();
        m_board.reset();
    }

private:
    const QString &m_boardPath;
    const PostTimes &m_times;
    std::optional<platform::AtomicFileWriter> m_board;
};

// Why the board cannot be opened for writing in place, for the log and the result.
Pass inPlaceRefusal(const platform::FolderResult &opened, const QString &boardPath)
{
    const char *why = "";
    switch (opened.error) {
    case platform::FolderError::HeldOpen:
        return Pass::Busy;
    case platform::FolderError::Missing:
        return Pass::Unreadable;
    case platform::FolderError::NotAvailable:
        why = "no lock of the board itself keeps other workstations out on this file system";
        break;
    case platform::FolderError::NotOrdinary:
        why = "it is not an ordinary file with one name";
        break;
    case platform::FolderError::Changed:
        why = "it is not the file that was read";
        break;
    case platform::FolderError::NoPermission:
        why = "it is not writable";
        break;
    default:
        why = std::strerror(opened.systemError);
        break;
    }
    qCWarning(boardLog, "%s is not rewritten in place (its folder takes no new entry): %s",
              qUtf8Printable(boardPath), why);
    return Pass::NotWritable;
}

// Opens the board for writing in place under its own lock, waiting while another poster
// holds it (up to the lock timeout).
platform::FolderResult openInPlace(platform::BoardFolder &folder, const QString &name,
                                   const PostTimes &times,
                                   std::unique_ptr<platform::FolderFileHandle> &board)
{
    platform::Retry wait({times.lockTimeout, std::chrono::microseconds(2000), 1.5,
                          std::chrono::microseconds(50000)});
    for (;;) {
        platform::EntryState seen;
        if (const platform::FolderResult described = folder.describe(name, seen); !described)
            return described;
        const platform::FolderResult opened = folder.openForWritingInPlace(name, seen, board);
        // Changed: replaced between the look and the open; looked at again.
        const bool again = opened.error == platform::FolderError::HeldOpen
                           || opened.error == platform::FolderError::Changed;
        if (opened || !again || !wait.pause())
            return opened;
    }
}

// A folder that takes no new entry (not even the lock): the board is rewritten in place,
// but only under a lock of the board file itself that keeps every other workstation out
// (board_folder.h tells where there is one). Where there is none the post is refused and
// nothing is written: posters rewriting one file in place at once mix their bytes.
Pass rewriteInPlace(const QString &boardPath, const QByteArray &headerAndPost,
                    const PostTimes &times)
{
    const QFileInfo info(boardPath);
    const std::unique_ptr<platform::BoardFolder> folder =
        platform::localBoardFolder(info.absolutePath());
    std::unique_ptr<platform::FolderFileHandle> board;
    if (const platform::FolderResult opened = openInPlace(*folder, info.fileName(), times, board);
        !opened)
        return inPlaceRefusal(opened, boardPath);
    const std::optional<platform::EntryState> held = board->describe();
    platform::LineReader oldBoard(boardPath);
    // What is read must be the file held: its name may lead elsewhere by now.
    if (!held || !oldBoard.open() || !oldBoard.stateAtOpen()
        || oldBoard.stateAtOpen()->number != held->number)
        return Pass::Unreadable;
    platform::InPlaceFileWriter newBoard(*board, boardPath);
    if (!newBoard.open())
        return Pass::NotWritable;
    const BoardWrite written = writeBoard(oldBoard, newBoard, headerAndPost);
    oldBoard.close();
    if (written != BoardWrite::Written) {
        newBoard.discard();
        return written == BoardWrite::NoEndMarker ? Pass::NoEndMarker
               : written == BoardWrite::ReadFailed ? Pass::Unreadable
                                                   : Pass::NotWritable;
    }
    if (!commitBoard(newBoard))
        return Pass::NotWritable;
    return board->close() ? Pass::Posted : Pass::NotWritable;
}

// When the lock was not taken.
PostResult postWithoutLock(platform::DirectoryLock::Result taken, const QString &boardPath,
                           const QByteArray &headerAndPost, const PostTimes &times)
{
    switch (taken) {
    case platform::DirectoryLock::Result::NoPermission:
        // A folder that takes no new entry but holds a writable board: such a share took
        // posts before there was a lock, so it still does where the board can be locked.
        return toPostResult(rewriteInPlace(boardPath, headerAndPost, times));
    case platform::DirectoryLock::Result::Busy:
        return PostResult::BoardBusy;
    case platform::DirectoryLock::Result::Locked:
    case platform::DirectoryLock::Result::Failed:
        break;
    }
    return PostResult::BoardNotWritable;
}

// Under the lock: the passes, the result told, the old board's copy removed.
template <typename MakeAtomic>
Pass postUnderLock(const QString &boardPath, platform::AtomicFileWriter &newBoard,
                   const QByteArray &headerAndPost, const PostTimes &times,
                   platform::DirectoryLock &lock, MakeAtomic atomic, const ResultKnown &known)
{
    if (lock.tookOver() || sweepIsDue())
        removeLeftovers(boardPath, lock, times);
    BoardLook look;
    Pass pass = firstPass(boardPath, newBoard, headerAndPost, lock, look);
    if (pass != Pass::Posted)
        pass = passAfterTheFirst(pass, look, boardPath, headerAndPost, times, lock, atomic);
    // Still ours (a post that landed after the lock was lost leaves the copy alone).
    if (pass == Pass::Posted && lock.refreshIfDue()) {
        // The post is on the board: told at once. Then the old board's copy goes while
        // the lock is still ours (a reader may hold it open for a moment).
        known(PostResult::Posted);
        platform::AtomicFileWriter::removeRecoveryCopy(boardPath, times.replaceTimeout);
    }
    return pass;
}

PostResult postTo(const QString &boardText, const QByteArray &headerAndPost, const PostTimes &times,
                  PostDetails &details, const ResultKnown &known)
{
    // Whether the board is there is learnt from reading it under the lock; a board found
    // missing leaves no lock behind.
    const BoardLocation location = locateBoard(boardText);
    if (!location.path)
        return PostResult::BoardMissing;
    const QString &boardPath = *location.path;
    const auto atomic = [&] {
        return platform::AtomicFileWriter(
            boardPath, times.replaceTimeout,
            platform::AtomicFileWriter::Replace::ThroughKeptRecoveryCopy,
            platform::AtomicFileWriter::Link::Refused);
    };

    // Beside the file itself, so that every path to the board meets the same lock.
    platform::DirectoryLock lock(QFileInfo(boardPath).dir().filePath(QLatin1String(LockName)),
                                 lockTimes(times));
    const platform::Retry waited({}, platform::RetryClock::system());
    letWaitersGoFirst();
    // The new board is written as the lock's own file, which saves the share the round
    // trips of an empty one.
    OwnFileBoard newBoard(boardPath, times);
    const platform::DirectoryLock::Result taken =
        lock.take([&](const QString &ownFile) { return newBoard.make(ownFile); },
                  [&] { newBoard.close(); });
    details.lockWait = waited.elapsed();
    details.tookOver = lock.tookOver();
    if (taken != platform::DirectoryLock::Result::Locked)
        return postWithoutLock(taken, boardPath, headerAndPost, times);
    const Pass pass =
        postUnderLock(boardPath, newBoard.writer(), headerAndPost, times, lock, atomic, known);
    lock.release();
    lastReleaseMs = steadyMs();
    details.longestRefreshGap = lock.longestRefreshGap();
    return toPostResult(pass);
}

PostResult postAndTell(const Post &post, const PostTimes &times, PostDetails &details,
                       const ResultKnown &known)
{
    details = {};
    if (post.headerAndPost.isEmpty())
        return PostResult::NothingToPost;
    const PostResult result = postTo(post.boardText, post.headerAndPost, times, details, known);
    // The file system's reason, where there is one, is in the platform's log just before.
    // The path as this system spells it, not the joined text.
    if (result != PostResult::Posted)
        qCWarning(boardLog, "Post to %s failed: %s",
                  qUtf8Printable(platform::resolvePath(post.boardText)),
                  QMetaEnum::fromType<PostResult>().valueToKey(static_cast<int>(result)));
    return result;
}

} // namespace

PostResult postMessage(const settings::SettingsStore &settings, const QString &message,
                       const PostTimes &times)
{
    PostDetails details;
    return postMessage(settings, message, times, details);
}

PostResult postMessage(const settings::SettingsStore &settings, const QString &message,
                       const PostTimes &times, PostDetails &details)
{
    return postMessage(settings, message, times, details, [](PostResult) {});
}

PostResult postMessage(const settings::SettingsStore &settings, const QString &message,
                       const PostTimes &times, PostDetails &details, const ResultKnown &known)
{
    return postMessage(makePost(settings.snapshot(), message), times, details, known);
}

QByteArray Post::ownPost() const
{
    return headerAndPost.sliced(std::min(headerAndPost.size(), qsizetype(sizeof Header - 1)));
}

Post makePost(const settings::SettingsSnapshot &settings, const QString &message)
{
    Post post{boardFilePath(settings.logFolder), {}};
    if (!message.isEmpty())
        post.headerAndPost =
            headerAndNewPost({settings.picture, settings.colour, settings.userName, message});
    return post;
}

PostResult postMessage(const Post &post, const PostTimes &times, PostDetails &details,
                       const ResultKnown &known)
{
    bool told = false;
    const auto tell = [&](PostResult result) {
        told = true;
        known(result);
    };
    const PostResult result = postAndTell(post, times, details, tell);
    if (!told)
        known(result);
    return result;
}

} // namespace board
