// The posting operation: settings read at the moment of the post, the board file
// rewritten under the board's lock. The format is described in board_format.h.
#include "posting.h"

#include "atomic_file_writer.h"
#include "board_file.h"
#include "board_format.h"
#include "board_log.h"
#include "directory_lock.h"
#include "in_place_file_writer.h"
#include "line_reader.h"
#include "path_resolver.h"
#include "settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QThread>

#include <optional>

namespace board {
namespace {

// What one pass of reading the old board and writing the new one came to.
enum class Pass {
    Posted,
    Unreadable,  // missing, unreadable or cut short: perhaps only for a moment
    NoEndMarker, // perhaps a read cut short by a share's stale file length
    NotWritable,
    CreateRefused, // no new file may be made in the folder: rewrite in place
    Busy,
};

Pass openFailure(const platform::AtomicFileWriter &writer)
{
    return writer.error() == platform::AtomicFileWriter::Error::CreateRefused ? Pass::CreateRefused
                                                                              : Pass::NotWritable;
}

Pass openFailure(const platform::InPlaceFileWriter &)
{
    return Pass::NotWritable;
}

Pass commitFailure(const platform::AtomicFileWriter &writer)
{
    return writer.error() == platform::AtomicFileWriter::Error::ReplaceRefused ? Pass::Busy
                                                                               : Pass::NotWritable;
}

Pass commitFailure(const platform::InPlaceFileWriter &)
{
    return Pass::NotWritable;
}

template <typename Writer>
Pass rewriteOnce(const QString &boardPath, Writer &newBoard, const QByteArray &headerAndPost)
{
    platform::LineReader oldBoard(boardPath);
    if (!oldBoard.open())
        return Pass::Unreadable;
    if (!newBoard.open())
        return openFailure(newBoard);

    const BoardWrite written = writeBoard(oldBoard, newBoard, headerAndPost);
    // Closed before the rename: a network share refuses to replace an open file.
    oldBoard.close();
    switch (written) {
    case BoardWrite::Written:
        return newBoard.commit() ? Pass::Posted : commitFailure(newBoard);
    case BoardWrite::NoEndMarker:
        newBoard.discard();
        return Pass::NoEndMarker;
    case BoardWrite::ReadFailed:
        newBoard.discard();
        return Pass::Unreadable;
    case BoardWrite::WriteFailed:
        break;
    }
    newBoard.discard();
    return Pass::NotWritable;
}

// Reads the board once more after a pause when the first read found no end: right after
// another workstation's post a share may still show the old length.
template <typename MakeWriter>
Pass rewriteBoard(const QString &boardPath, const QByteArray &headerAndPost, const PostTimes &times,
                  MakeWriter makeWriter)
{
    for (int pass = 1;; ++pass) {
        auto newBoard = makeWriter();
        const Pass result = rewriteOnce(boardPath, newBoard, headerAndPost);
        if (pass == 2 || (result != Pass::Unreadable && result != Pass::NoEndMarker))
            return result;
        QThread::msleep(static_cast<unsigned long>(times.rereadPause.count()));
    }
}

// A share may show a board that another workstation has just replaced as missing for a
// moment: what `look` does not find is looked for once more after the pause.
template <typename Look>
auto lookedForTwice(const Look &look, const PostTimes &times) -> decltype(look())
{
    if (auto found = look())
        return found;
    QThread::msleep(static_cast<unsigned long>(times.rereadPause.count()));
    return look();
}

} // namespace

bool boardFileIsThere(const QString &boardText, const PostTimes &times)
{
    return lookedForTwice([&] { return platform::isOrdinaryFile(boardText); }, times);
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
        return PostResult::BoardBusy;
    case Pass::NotWritable:
    case Pass::CreateRefused:
        break;
    }
    return PostResult::BoardNotWritable;
}

// The board's real path (the target when it is a symbolic link), or nothing when there is
// no board file.
std::optional<QString> existingBoard(const QString &boardText)
{
    const QFileInfo board(platform::resolvePath(boardText));
    if (!board.isFile())
        return std::nullopt;
    return board.canonicalFilePath();
}

PostResult postTo(const QString &boardText, const QByteArray &headerAndPost, const PostTimes &times)
{
    // Checked before the lock, so that a missing board leaves no lock behind.
    const std::optional<QString> found =
        lookedForTwice([&] { return existingBoard(boardText); }, times);
    if (!found)
        return PostResult::BoardMissing;
    const QString &boardPath = *found;

    const auto atomic = [&] { return platform::AtomicFileWriter(boardPath, times.replaceTimeout); };
    const auto inPlace = [&] { return platform::InPlaceFileWriter(boardPath); };

    // Beside the file itself, so that every path to the board meets the same lock.
    platform::DirectoryLock lock(QFileInfo(boardPath).dir().filePath(QLatin1String(LockName)),
                                 times.staleLock);
    switch (lock.tryLock(times.lockTimeout)) {
    case platform::DirectoryLock::Result::Locked: {
        platform::AtomicFileWriter::removeLeftovers(boardPath, times.staleLock);
        const Pass pass = rewriteBoard(boardPath, headerAndPost, times, atomic);
        // A folder that takes directories but no files from this user.
        if (pass == Pass::CreateRefused)
            return toPostResult(rewriteBoard(boardPath, headerAndPost, times, inPlace));
        return toPostResult(pass);
    }
    case platform::DirectoryLock::Result::NoPermission:
        // A folder that takes no new entry but holds a writable board: such a share took
        // posts before there was a lock, so it still does, rewritten in place.
        return toPostResult(rewriteBoard(boardPath, headerAndPost, times, inPlace));
    case platform::DirectoryLock::Result::Busy:
        return PostResult::BoardBusy;
    case platform::DirectoryLock::Result::Failed:
        break;
    }
    return PostResult::BoardNotWritable;
}

} // namespace

PostResult postMessage(const settings::SettingsStore &settings, const QString &message,
                       const PostTimes &times)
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
    const PostResult result = postTo(boardText, headerAndNewPost(values), times);
    // The file system's reason, where there is one, is in the platform's log just before.
    if (result != PostResult::Posted)
        qCWarning(boardLog, "Post to %s failed: %s", qUtf8Printable(boardText),
                  QMetaEnum::fromType<PostResult>().valueToKey(static_cast<int>(result)));
    return result;
}

} // namespace board
