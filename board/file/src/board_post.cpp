// SPDX-License-Identifier: GPL-3.0-or-later
// The format is described in board_format.h, the lock in directory_lock.h.
#include "board_post.h"

#include "area_note.h"
#include "board_folder_opener.h"
#include "board_format.h"
#include "board_log.h"
#include "in_place_file_writer.h"
#include "line_reader.h"
#include "new_board.h"

#include <QMetaEnum>

#include <cstring>

namespace board {
namespace {

using namespace std::chrono_literals;
using platform::FolderError;
using platform::FolderResult;

// Leftovers of crashed posters are looked for after a takeover of a lock (its holder
// crashed) and otherwise once in this long: listing the folder costs round trips on a
// share, and crashes are rare.
constexpr auto SweepInterval = 10min;
// A poster that posts again right after its own post would win the lock before the
// waiters, which look only every few ms: it lets them go first.
constexpr auto HeadStart = 60ms;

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

// Refreshes the lock as the new board is written: a long post on a slow share keeps its
// lock fresh. From the posting thread itself: a FUSE SMB client (smbnetfs) was seen to
// hang for good when a second thread of the same process worked on the share meanwhile.
template <typename Writer>
class RefreshingWriter
{
public:
    RefreshingWriter(Writer &writer, platform::DirectoryLock &lock) : m_writer(writer), m_lock(lock)
    {
    }
    bool write(const char *data, qsizetype size)
    {
        // A lock found lost is told by the replace's confirmation.
        static_cast<void>(m_lock.refreshIfDue());
        m_written += size;
        return m_writer.write(data, size);
    }
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    qint64 written() const { return m_written; }

private:
    Writer &m_writer;
    platform::DirectoryLock &m_lock;
    qint64 m_written = 0;
};

} // namespace

std::optional<BoardPlace> localBoardPlace(const QString &boardText)
{
    OpenedFolder opened = openLocalBoard(boardText);
    if (!opened.ok())
        return std::nullopt;
    return BoardPlace{std::move(opened.folder), opened.name};
}

BoardPost::BoardPost(const Post &post, const PostTimes &times, platform::RetryClock &clock,
                     BoardPlaces places, PosterMemory &memory)
    : m_boardText(post.boardText), m_headerAndPost(post.headerAndPost), m_times(times),
      m_clock(clock), m_places(std::move(places)), m_memory(memory)
{
}

BoardPost::~BoardPost() = default;

PostResult BoardPost::run(PostDetails &details, const ResultKnown &known)
{
    details = {};
    bool told = false;
    const ResultKnown tellOnce = [&](PostResult result) {
        told = true;
        known(result);
    };
    const PostResult result = runSteps(details, tellOnce);
    if (result != PostResult::Posted && result != PostResult::NothingToPost)
        qCWarning(boardLog, "Post to %s failed: %s",
                  qUtf8Printable(m_folder ? m_folder->location(m_name) : m_boardText),
                  QMetaEnum::fromType<PostResult>().valueToKey(static_cast<int>(result)));
    if (!told)
        known(result);
    return result;
}

PostResult BoardPost::runSteps(PostDetails &details, const ResultKnown &known)
{
    if (m_headerAndPost.isEmpty())
        return PostResult::NothingToPost;
    if (!locate())
        return PostResult::BoardMissing;
    switch (take(details)) {
    case platform::DirectoryLock::Result::Locked:
        break;
    case platform::DirectoryLock::Result::NoPermission:
        // The folder takes no new entry, not even the lock.
        return resultOf(writeInPlace());
    case platform::DirectoryLock::Result::Busy:
        return PostResult::BoardBusy;
    case platform::DirectoryLock::Result::Failed:
        return PostResult::BoardNotWritable;
    }
    const Pass pass = writeUnderLock(); // the new board written and put in place
    if (pass == Pass::Posted)
        tell(known);
    release(details);
    return resultOf(pass);
}

// Whether the board is there is learnt from reading it under the lock; a board whose
// folder is missing leaves no lock behind.
bool BoardPost::locate()
{
    std::optional<BoardPlace> place = m_places(m_boardText);
    if (!place)
        return false;
    m_folder = std::move(place->folder);
    m_name = place->name;
    m_lockless.emplace(*m_folder, m_name, m_times, m_clock, m_memory);
    return true;
}

// Beside the board, so that every path to the board meets the same lock.
platform::DirectoryLock::Result BoardPost::take(PostDetails &details)
{
    const QString root = m_folder->location({});
    m_lockFiles = platform::LockFiles::in(*m_folder, root);
    m_lock.emplace(root + u'/' + QLatin1String(LockName), lockTimes(m_times), *m_lockFiles, m_clock);
    const std::optional<std::chrono::steady_clock::time_point> last = m_memory.lastRelease();
    if (last && std::chrono::steady_clock::now() - *last < HeadStart)
        pause(HeadStart);
    const platform::Retry waited({}, m_clock);
    const platform::DirectoryLock::Result taken = m_lock->take();
    details.lockWait = waited.elapsed();
    details.tookOver = m_lock->tookOver();
    return taken;
}

// Under the lock: a first pass, and where it did not post, the passes after it.
BoardPost::Pass BoardPost::writeUnderLock()
{
    if (m_lock->tookOver() || m_memory.sweepDue(SweepInterval, std::chrono::steady_clock::now()))
        removeLeftovers();
    const Pass first = writeOnce(m_headerAndPost);
    return first == Pass::Posted ? first : writeAgain(first);
}

// After a first pass that did not post: a board read too early is read once more, a board
// missing beside its recovery copy is put back, a board at work is waited for.
BoardPost::Pass BoardPost::writeAgain(Pass first)
{
    if (first == Pass::NotWritable)
        return first;
    if (!m_lock->refreshIfDue())
        return Pass::Busy;
    if (atWork(first))
        return writeWhileAtWork(first);
    if (first == Pass::Unreadable || first == Pass::NoEndMarker) {
        pause(m_times.rereadPause);
        // Still missing at this second look, with the recovery copy there: a poster
        // before stopped between the steps of its replace.
        if (first == Pass::Unreadable)
            restoreFromRecoveryCopy(*m_folder, m_name);
    }
    m_lockless.emplace(*m_folder, m_name, m_times, m_clock, m_memory);
    const Pass again = writeOnce(m_headerAndPost);
    return atWork(again) ? writeWhileAtWork(again) : again;
}

// While a writer without the lock is at work on the board: waits for the board to stand
// still and posts again, within the post's wait; busy after it.
BoardPost::Pass BoardPost::writeWhileAtWork(Pass pass)
{
    const platform::Retry wait({m_times.lockTimeout, {}, 1.0, {}}, m_clock);
    QByteArray post = m_headerAndPost;
    bool landed = false;
    while (atWork(pass)) {
        if (pass == Pass::WriterOverwritten) {
            // Our post (and what was put back before) is on the board; what that writer
            // lost since goes back in.
            landed = true;
            post = Header;
            m_lockless->takeOverwrittenPosts(*m_lock, wait);
        }
        if (!m_lockless->settle(*m_lock, wait))
            return landed ? Pass::Posted : Pass::Busy;
        m_lockless->dropPostsOnBoard();
        pass = writeOnce(post);
    }
    return landed && pass != Pass::Posted ? Pass::Posted : pass;
}

BoardPost::Pass BoardPost::writeOnce(const QByteArray &post)
{
    // Asked of the server before anything is made beside the board: a board without any
    // write bit is not written, not even by root, and GVfs shows every file as writable. A
    // new file made and removed again for nothing may linger on a share's client.
    if (const FolderResult writable = m_folder->checkWritable(m_name);
        !writable && writable.error != FolderError::Missing)
        return Pass::NotWritable;
    NewBoard newBoard(*m_folder, m_name, m_times.replaceTimeout, m_clock);
    if (!newBoard.open())
        return Pass::NotWritable;
    return writeFrom(newBoard, post);
}

// A read counts only when the board did not change from before the read to just before
// the replace; a board that is doubted counts only in the state it stood still in.
BoardPost::Pass BoardPost::writeFrom(NewBoard &newBoard, const QByteArray &post, Copy copy)
{
    platform::LineReader oldBoard(*m_folder, m_name);
    // The new board's open asked the server for the board's state, under the lock.
    if (!oldBoard.open(platform::LineReader::Length::AskedJustNow)) {
        newBoard.discard();
        return Pass::Unreadable;
    }
    BoardRead read;
    read.before = newBoard.boardState();
    if (copy == Copy::WhereTheServerCan && m_folder->copiesOnServer()
        && m_lockless->postsToPutBack().isEmpty())
        return copyFrom(oldBoard, newBoard, post, read);
    RefreshingWriter<NewBoard> refreshing(newBoard, *m_lock);
    InsertingWriter<RefreshingWriter<NewBoard>> inserting(
        refreshing, m_lockless->postsToPutBack(), post.size(),
        m_lockless->putBackAfter(read.before ? read.before->size : 0));
    read.written = writeBoard(oldBoard, inserting, post, &read.postsFound);
    // Closed before the rename: a network share refuses to replace an open file.
    oldBoard.close();
    if (read.written != BoardWrite::Written) {
        newBoard.discard();
        if (read.written == BoardWrite::WriteFailed)
            return Pass::NotWritable;
        if (m_lockless->whyShort(read) == LocklessWriters::Answer::Unsettled)
            return Pass::Unsettled;
        return read.written == BoardWrite::NoEndMarker ? Pass::NoEndMarker : Pass::Unreadable;
    }
    const Pass replaced = replace(newBoard, read, post);
    if (replaced != Pass::Posted)
        return replaced;
    m_lockless->replaced(read, refreshing.written());
    return m_lockless->wroteIntoOldBoard(read) ? Pass::WriterOverwritten : Pass::Posted;
}

namespace {

// Counts what the new board would be and notes where the old post area begins and ends
// in the old board, for a copy of it on the server.
class AreaFinder
{
public:
    explicit AreaFinder(const platform::LineReader &oldBoard) : m_oldBoard(oldBoard) { }
    bool write(const char *data, qsizetype size)
    {
        // writeBoard writes these two from its own constants, in one piece each: the area
        // is what comes from the start marker on, up to the footer.
        if (data == StartMarker)
            m_start = m_oldBoard.lastLineStart();
        if (data == Footer) {
            m_end = m_oldBoard.lastLineStart();
            return true;
        }
        if (m_start >= 0)
            m_areaBytes += size;
        return true;
    }
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    qint64 start() const { return m_start; }
    // The area as it would be written is the area as it stands in the file only when no
    // line end had to be changed to CR LF (each change adds a byte).
    bool verbatim() const { return m_start >= 0 && m_end - m_start == m_areaBytes; }
    qint64 length() const { return m_end - m_start; }

private:
    const platform::LineReader &m_oldBoard;
    qint64 m_start = -1;
    qint64 m_end = -1;
    qint64 m_areaBytes = 0;
};

} // namespace

// In a folder that copies on the server, the old post area is read only to find it and
// check it, and copied there: the old posts do not travel back over the network.
BoardPost::Pass BoardPost::copyFrom(platform::LineReader &oldBoard, NewBoard &newBoard,
                                    const QByteArray &post, BoardRead &read)
{
    const QString memoryName = m_folder->location(m_name);
    if (read.before) {
        // The board as this process left it, or as the last poster's note tells it: found
        // and checked then.
        std::optional<PosterMemory::CheckedArea> known = m_memory.checkedArea(memoryName, *read.before);
        if (!known)
            known = notedArea(*m_folder, m_name, *read.before);
        if (known) {
            oldBoard.close();
            read.postsFound = known->length > 0;
            return copyArea(newBoard, post, read, known->start, known->length);
        }
    }
    AreaFinder area(oldBoard);
    RefreshingWriter<AreaFinder> refreshing(area, *m_lock);
    read.written = writeBoard(oldBoard, refreshing, post, &read.postsFound);
    oldBoard.close();
    if (read.written == BoardWrite::Written && read.postsFound && !area.verbatim())
        return writeFrom(newBoard, post, Copy::Never); // line ends to mend: written through
    if (read.written != BoardWrite::Written) {
        newBoard.discard();
        if (m_lockless->whyShort(read) == LocklessWriters::Answer::Unsettled)
            return Pass::Unsettled;
        return read.written == BoardWrite::NoEndMarker ? Pass::NoEndMarker : Pass::Unreadable;
    }
    return copyArea(newBoard, post, read, area.start(), read.postsFound ? area.length() : 0);
}

// The new board: the head and the post written, the old post area copied on the server,
// the footer; then the replace, and the new board's area kept in memory for the next post.
BoardPost::Pass BoardPost::copyArea(NewBoard &newBoard, const QByteArray &post,
                                    const BoardRead &read, qint64 start, qint64 length)
{
    const QString memoryName = m_folder->location(m_name);
    m_memory.forgetChecked(memoryName);
    m_checkedArea.reset();
    const bool written = newBoard.write(post)
                         && (length == 0 || newBoard.appendCopy(m_name, start, length))
                         && newBoard.write(Footer, sizeof Footer - 1);
    if (!written)
        return newBoard.error() == NewBoard::Error::SourceChanged ? Pass::Changed : Pass::NotWritable;
    const Pass replaced = replace(newBoard, read, post);
    if (replaced != Pass::Posted)
        return replaced;
    const qint64 size = post.size() + length + qint64(sizeof Footer - 1);
    m_lockless->replaced(read, size);
    if (m_lockless->wroteIntoOldBoard(read))
        return Pass::WriterOverwritten;
    // Kept only when the board is the size written: no writer without the lock has been
    // at it since the replace.
    constexpr qint64 HeaderSize = sizeof Header - 1;
    if (const std::optional<platform::FileState> now = fileState(*m_folder, m_name);
        now && now->size == size) {
        m_checkedArea = {*now, HeaderSize, size - HeaderSize - qint64(sizeof Footer - 1)};
        m_memory.checked(memoryName, *m_checkedArea);
    }
    return Pass::Posted;
}

// Only once the lock is shown to be ours (one that stood still long enough, a share away
// meanwhile, may have passed to another poster) and the board is as it was read: a holder
// whose lock was taken over must not replace the board that another poster may rewrite.
BoardPost::Pass BoardPost::replace(NewBoard &newBoard, const BoardRead &read, const QByteArray &post)
{
    if (!m_lock->confirmHeld()) {
        newBoard.discard();
        return Pass::Busy;
    }
    switch (m_lockless->mayReplace(read)) {
    case LocklessWriters::Answer::Changed:
        newBoard.discard();
        return Pass::Changed;
    case LocklessWriters::Answer::Unsettled:
        newBoard.discard();
        return Pass::Unsettled;
    case LocklessWriters::Answer::Yes:
        break;
    }
    if (newBoard.commit())
        return Pass::Posted;
    // A share's client may carry a step out and answer it with an error.
    if (holdsPostAfterAll(read.before) && post == m_headerAndPost)
        return Pass::Posted;
    switch (newBoard.error()) {
    case NewBoard::Error::ReplaceRefused:
        return Pass::Busy;
    case NewBoard::Error::TargetAppeared:
        return Pass::Changed;
    default:
        return Pass::NotWritable;
    }
}

// After a replace answered as failed: whether the board holds this post on top all the
// same. It does when it changed since `before` and begins with the post's bytes.
bool BoardPost::holdsPostAfterAll(const std::optional<platform::FileState> &before) const
{
    const std::optional<platform::FileState> now = fileState(*m_folder, m_name);
    if (!now || now == before)
        return false;
    std::unique_ptr<platform::FolderFileHandle> board;
    if (!m_folder->openForReading(m_name, 0, board))
        return false;
    QByteArray head(m_headerAndPost.size(), Qt::Uninitialized);
    if (!readExactly(*board, 0, head) || head != m_headerAndPost)
        return false;
    qCWarning(boardLog, "%s holds the post although its write was answered as failed",
              qUtf8Printable(m_folder->location(m_name)));
    return true;
}

// The post is on the board: told at once. Then the old board's copy goes while the lock
// is still ours (a reader may hold it open for a moment); a post that landed after the
// lock was lost leaves the copy alone.
void BoardPost::tell(const ResultKnown &known)
{
    const bool stillOurs = m_lock->refreshIfDue();
    known(PostResult::Posted);
    if (!stillOurs)
        return;
    if (m_checkedArea)
        noteArea(*m_folder, m_name, *m_checkedArea);
    removeRecoveryCopy(*m_folder, m_name, m_times.replaceTimeout, m_clock);
}

void BoardPost::release(PostDetails &details)
{
    m_lock->release();
    m_memory.released(std::chrono::steady_clock::now());
    details.longestRefreshGap = m_lock->longestRefreshGap();
}

void BoardPost::removeLeftovers()
{
    // The files' stamps are the server's; so is the time they are compared with.
    m_lock->removeLeftovers([&](qint64 nowNs) {
        // A new board beside the board is written only by the lock's holder: after a
        // takeover every one there is the gone holder's, however young, even one stamped
        // ahead of the server's clock by a coarse file clock (a live holder that lost the
        // lock could not put it in place anyway). Otherwise only old ones go.
        constexpr std::chrono::milliseconds AnyStamp = -24h;
        board::removeLeftovers(*m_folder, m_name, m_lock->tookOver() ? AnyStamp : m_times.staleLock,
                               nowNs);
    });
}

namespace {

// Why the board cannot be opened for writing in place, for the log and the result.
const char *inPlaceRefusal(const FolderResult &opened)
{
    switch (opened.error) {
    case FolderError::NotAvailable:
        return "no lock of the board itself keeps other workstations out on this file system";
    case FolderError::NotOrdinary:
        return "it is not an ordinary file with one name";
    case FolderError::Changed:
        return "it is not the file that was read";
    case FolderError::NoPermission:
        return "it is not writable";
    default:
        return std::strerror(opened.systemError);
    }
}

// Opens the board for writing in place under its own lock, waiting while another poster
// holds it (up to the lock timeout).
FolderResult openInPlace(platform::BoardFolder &folder, const QString &name,
                         platform::Retry &wait,
                         std::unique_ptr<platform::FolderFileHandle> &board)
{
    for (;;) {
        platform::EntryState seen;
        if (const FolderResult described = folder.describe(name, seen); !described)
            return described;
        const FolderResult opened = folder.openForWritingInPlace(name, seen, board);
        // Changed: replaced between the look and the open; looked at again.
        const bool again =
            opened.error == FolderError::HeldOpen || opened.error == FolderError::Changed;
        if (opened || !again || !wait.pause())
            return opened;
    }
}

} // namespace

// A folder that takes no new entry (not even the lock): the board is rewritten in place,
// but only under a lock of the board file itself that keeps every other workstation out
// (board_folder.h tells where there is one). Where there is none the post is refused and
// nothing is written: posters rewriting one file in place at once mix their bytes.
BoardPost::Pass BoardPost::writeInPlace()
{
    platform::Retry wait({m_times.lockTimeout, std::chrono::microseconds(2000), 1.5,
                          std::chrono::microseconds(50000)},
                         m_clock);
    std::unique_ptr<platform::FolderFileHandle> board;
    if (const FolderResult opened = openInPlace(*m_folder, m_name, wait, board); !opened) {
        if (opened.error == FolderError::HeldOpen)
            return Pass::Busy;
        if (opened.error == FolderError::Missing)
            return Pass::Unreadable;
        qCWarning(boardLog, "%s is not rewritten in place (its folder takes no new entry): %s",
                  qUtf8Printable(m_folder->location(m_name)), inPlaceRefusal(opened));
        return Pass::NotWritable;
    }
    const std::optional<platform::EntryState> held = board->describe();
    platform::LineReader oldBoard(*m_folder, m_name);
    // What is read must be the file held: its name may lead elsewhere by now.
    if (!held || !oldBoard.open() || !oldBoard.stateAtOpen()
        || oldBoard.stateAtOpen()->number != held->number)
        return Pass::Unreadable;
    platform::InPlaceFileWriter newBoard(*board, m_folder->location(m_name));
    if (!newBoard.open())
        return Pass::NotWritable;
    const BoardWrite written = writeBoard(oldBoard, newBoard, m_headerAndPost);
    oldBoard.close();
    if (written != BoardWrite::Written) {
        newBoard.discard();
        return written == BoardWrite::NoEndMarker ? Pass::NoEndMarker
               : written == BoardWrite::ReadFailed ? Pass::Unreadable
                                                   : Pass::NotWritable;
    }
    return newBoard.commit() && board->close() ? Pass::Posted : Pass::NotWritable;
}

void BoardPost::pause(std::chrono::milliseconds pause)
{
    m_clock.sleep(std::chrono::duration_cast<std::chrono::microseconds>(pause));
}

bool BoardPost::atWork(Pass pass)
{
    return pass == Pass::Changed || pass == Pass::Unsettled || pass == Pass::WriterOverwritten;
}

PostResult BoardPost::resultOf(Pass pass)
{
    switch (pass) {
    case Pass::Posted:
        return PostResult::Posted;
    case Pass::Unreadable:
        return PostResult::BoardMissing;
    case Pass::NoEndMarker:
        return PostResult::NoEndMarker;
    case Pass::Busy:
    case Pass::Changed: // still at work when the post's wait ran out
    case Pass::Unsettled:
    case Pass::WriterOverwritten:
        return PostResult::BoardBusy;
    case Pass::NotWritable:
        break;
    }
    return PostResult::BoardNotWritable;
}

} // namespace board
