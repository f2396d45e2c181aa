// The posting operation: settings read at the moment of the post, the board file
// rewritten under its lock file. The format is described in board_format.h.
#include "posting.h"

#include "board/board_file.h"
#include "board/board_format.h"
#include "platform/atomic_file_writer.h"
#include "platform/file_lock.h"
#include "platform/in_place_file_writer.h"
#include "platform/line_reader.h"
#include "platform/path_resolver.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace board {
namespace {

using namespace std::chrono_literals;

// Long enough that no live post ever looks stale, short enough that a crashed poster
// blocks the board for a minute at most.
constexpr auto StaleLockTime = 60s;
// How long a poster waits for the others before the post fails.
constexpr auto LockTimeout = 5s;

template <typename Writer>
PostResult rewriteBoard(const QString &boardText, const QByteArray &headerAndPost)
{
    platform::LineReader oldBoard(platform::resolvePath(boardText));
    if (!oldBoard.open())
        return PostResult::BoardMissing;
    Writer newBoard(platform::resolvePath(boardText));
    if (!newBoard.open())
        return PostResult::BoardNotWritable;

    const BoardWrite written = writeBoard(oldBoard, newBoard, headerAndPost);
    // Closed before the rename: some network file systems refuse to replace an open file.
    oldBoard.close();
    switch (written) {
    case BoardWrite::Written:
        return newBoard.commit() ? PostResult::Posted : PostResult::BoardNotWritable;
    case BoardWrite::NoEndMarker:
        newBoard.discard();
        return PostResult::NoEndMarker;
    case BoardWrite::ReadFailed:
        newBoard.discard();
        return PostResult::BoardMissing;
    case BoardWrite::WriteFailed:
        break;
    }
    newBoard.discard();
    return PostResult::BoardNotWritable;
}

} // namespace

PostResult postMessage(const settings::SettingsStore &settings, const QString &message)
{
    if (message.isEmpty())
        return PostResult::NothingToPost;

    const QString boardText = boardFilePath(settings.read(settings::LogFolder));
    const PostValues values{
        settings.read(settings::Picture),
        settings.read(settings::Colour),
        settings.read(settings::UserName),
        message,
    };
    const QByteArray headerAndPost = headerAndNewPost(values);

    // Checked before the lock, so that a missing board leaves no lock file behind.
    const QFileInfo board(platform::resolvePath(boardText));
    if (!board.isFile())
        return PostResult::BoardMissing;

    platform::FileLock lock(board.dir().filePath(QLatin1String(LockFileName)), StaleLockTime);
    switch (lock.tryLock(LockTimeout)) {
    case platform::FileLock::Result::Locked:
        return rewriteBoard<platform::AtomicFileWriter>(boardText, headerAndPost);
    case platform::FileLock::Result::Busy:
        return PostResult::BoardBusy;
    case platform::FileLock::Result::CannotCreate:
        // A folder that takes no new file but holds a writable board: such a share took
        // posts before there was a lock, so it still does, rewritten in place.
        return rewriteBoard<platform::InPlaceFileWriter>(boardText, headerAndPost);
    }
    return PostResult::BoardNotWritable;
}

} // namespace board
