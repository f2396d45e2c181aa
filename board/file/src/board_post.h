// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One post, from the located board to the released lock: locate, take, write, replace,
// tell, release. It holds the board's folder, the bytes, the lock and what it has seen of
// the board; writers that take no lock are LocklessWriters' business, asked at a few steps.

#include "board_folder.h"
#include "directory_lock.h"
#include "lockless_writers.h"
#include "posting.h"
#include "retry_policy.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class LineReader;
}

namespace board {

class NewBoard;

// Where a board is: its folder and its name there.
struct BoardPlace
{
    std::shared_ptr<platform::BoardFolder> folder;
    QString name;
};
// Finds the board of a board path as the settings give it; nothing when it is not there
// to be posted to (its folder is missing; a link out of its folder).
using BoardPlaces = std::function<std::optional<BoardPlace>(const QString &boardText)>;
// This computer's file system (board_folder.h; links as folder_file.h says).
std::optional<BoardPlace> localBoardPlace(const QString &boardText);

class BoardPost
{
public:
    BoardPost(const Post &post, const PostTimes &times,
              platform::RetryClock &clock = platform::RetryClock::system(),
              BoardPlaces places = localBoardPlace,
              PosterMemory &memory = PosterMemory::process());
    ~BoardPost();
    BoardPost(const BoardPost &) = delete;
    BoardPost &operator=(const BoardPost &) = delete;

    // Tells the result to `known` once, as soon as it is known: a post that landed before
    // the lock is released and the old board's copy removed.
    PostResult run(PostDetails &details, const ResultKnown &known);

private:
    // What one pass of reading the old board and writing the new one came to.
    enum class Pass {
        Posted,
        Unreadable,  // missing, unreadable or cut short: perhaps only for a moment
        NoEndMarker, // perhaps a read cut short by a share's stale file length
        NotWritable,
        Busy,
        Changed,   // a writer without the lock is at work on it (LocklessWriters)
        Unsettled, // likewise: doubted, not yet taken
        // Replaced, but such a writer wrote its post into the old board meanwhile: its
        // posts go back into the board once it stands still.
        WriterOverwritten,
    };
    static bool atWork(Pass pass);
    static PostResult resultOf(Pass pass);

    PostResult runSteps(PostDetails &details, const ResultKnown &known);
    bool locate();
    platform::DirectoryLock::Result take(PostDetails &details);
    Pass writeUnderLock();
    Pass writeAgain(Pass first);
    Pass writeWhileAtWork(Pass pass);
    Pass writeOnce(const QByteArray &post);
    enum class Copy { WhereTheServerCan, Never };
    Pass writeFrom(NewBoard &newBoard, const QByteArray &post, Copy copy = Copy::WhereTheServerCan);
    Pass copyFrom(platform::LineReader &oldBoard, NewBoard &newBoard, const QByteArray &post,
                  BoardRead &read);
    Pass copyArea(NewBoard &newBoard, const QByteArray &post, const BoardRead &read, qint64 start,
                  qint64 length);
    Pass replace(NewBoard &newBoard, const BoardRead &read, const QByteArray &post);
    bool holdsPostAfterAll(const std::optional<platform::FileState> &before) const;
    Pass writeInPlace();
    void tell(const ResultKnown &known);
    void release(PostDetails &details);
    void removeLeftovers();
    void pause(std::chrono::milliseconds pause);

    QString m_boardText;
    QByteArray m_headerAndPost;
    PostTimes m_times;
    platform::RetryClock &m_clock;
    BoardPlaces m_places;
    PosterMemory &m_memory;
    std::shared_ptr<platform::BoardFolder> m_folder;
    QString m_name;
    std::unique_ptr<platform::LockFiles> m_lockFiles;
    std::optional<platform::DirectoryLock> m_lock;
    std::optional<LocklessWriters> m_lockless;
    // The post area of the board as this post left it, copied on the server: noted beside
    // the board for the next poster.
    std::optional<PosterMemory::CheckedArea> m_checkedArea;
};

} // namespace board
