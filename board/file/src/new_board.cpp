// SPDX-License-Identifier: GPL-3.0-or-later
#include "new_board.h"

#include "board_log.h"

#include <QRandomGenerator>

#include <cstring>

namespace board {
namespace {

using platform::FolderError;
using platform::FolderResult;
using Replacing = platform::BoardFolder::Replacing;

constexpr qsizetype BufferSize = 256 * 1024;
constexpr int NameCharacters = 6;

QString newPrefix(const QString &boardName)
{
    return u'.' + boardName + QLatin1String(".new-");
}

QString randomCharacters()
{
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    for (int i = 0; i < NameCharacters; ++i)
        text += QLatin1Char(Alphabet[QRandomGenerator::global()->bounded(int(sizeof Alphabet - 1))]);
    return text;
}

// The retries of a step that another client of the share holds up.
platform::RetryPolicy replaceRetry(std::chrono::milliseconds replaceTimeout)
{
    return {replaceTimeout, std::chrono::microseconds(2000), 1.5, std::chrono::microseconds(20000)};
}

// A FUSE client's moment of refusing everything is worth a second try too.
bool worthAgain(const FolderResult &result)
{
    return result.error == FolderError::HeldOpen || result.systemError == EIO;
}

FolderResult renameRetrying(platform::BoardFolder &folder, const QString &from, const QString &to,
                            Replacing replacing, platform::Retry &retry)
{
    for (;;) {
        const FolderResult renamed = folder.rename(from, to, replacing);
        if (renamed || !worthAgain(renamed) || !retry.pause())
            return renamed;
    }
}

// A file that another client of the share holds open (a reader, or a FUSE client that lets
// go of a closed file only a moment later) is tried again while `retry` allows.
FolderResult removeRetrying(platform::BoardFolder &folder, const QString &name,
                            platform::Retry &retry)
{
    for (;;) {
        const FolderResult removed = folder.remove(name);
        if (removed || !worthAgain(removed) || !retry.pause())
            return removed;
    }
}

} // namespace

std::optional<platform::FileState> fileState(platform::BoardFolder &folder, const QString &name)
{
    platform::EntryState state;
    if (!folder.describe(name, state) || !state.isOrdinaryFile())
        return std::nullopt;
    return platform::FileState{state.size, state.modifiedNs, state.number};
}

QString recoveryName(const QString &boardName)
{
    return u'.' + boardName + QLatin1String(".old");
}

NewBoard::NewBoard(platform::BoardFolder &folder, QString boardName,
                   std::chrono::milliseconds replaceTimeout, platform::RetryClock &clock)
    : m_folder(folder), m_boardName(std::move(boardName)), m_replaceTimeout(replaceTimeout),
      m_clock(clock)
{
}

NewBoard::~NewBoard()
{
    discard();
}

bool NewBoard::fail(Error error, const char *step, const FolderResult &why)
{
    qCWarning(boardLog, "Writing %s: %s failed: %s", qUtf8Printable(m_folder.location(m_boardName)),
              step, std::strerror(why.systemError));
    m_error = error;
    discard();
    return false;
}

bool NewBoard::open()
{
    m_error = Error::None;
    platform::EntryState board;
    const FolderResult described = m_folder.describe(m_boardName, board);
    const bool exists = described && board.isOrdinaryFile();
    m_boardState.reset();
    if (exists)
        m_boardState = platform::FileState{board.size, board.modifiedNs, board.number};
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_newName = newPrefix(m_boardName) + randomCharacters();
        const FolderResult created = m_folder.createNew(m_newName, m_file, exists ? &board : nullptr);
        if (created) {
            m_buffer.clear();
            return true;
        }
        if (created.error == FolderError::Exists)
            continue;
        m_newName.clear();
        return fail(created.error == FolderError::NoPermission ? Error::CreateRefused
                                                                 : Error::CannotCreate,
                    "creating the new file", created);
    }
    m_newName.clear();
    return fail(Error::CannotCreate, "finding a free name", {FolderError::Exists, EEXIST});
}

bool NewBoard::flushBuffer()
{
    if (m_buffer.isEmpty())
        return true;
    const FolderResult written = m_file->write(m_buffer);
    m_buffer.clear();
    return written || fail(Error::WriteFailed, "writing the new file", written);
}

bool NewBoard::write(const char *data, qsizetype size)
{
    if (!m_file)
        return false;
    if (m_buffer.size() + size > BufferSize && !flushBuffer())
        return false;
    if (size >= BufferSize) {
        const FolderResult written = m_file->write(data, size);
        return written || fail(Error::WriteFailed, "writing the new file", written);
    }
    m_buffer.append(data, size);
    return true;
}

bool NewBoard::appendCopy(const QString &source, qint64 offset, qint64 length)
{
    if (!m_file || !flushBuffer())
        return false;
    qint64 copied = 0;
    const FolderResult result = m_folder.appendCopy(*m_file, source, offset, length, copied);
    if (result.error == FolderError::Changed) {
        // A writer without the lock cut the board since it was read: no failure to write.
        qCInfo(boardLog, "%s came short while its old posts were copied",
               qUtf8Printable(m_folder.location(source)));
        m_error = Error::SourceChanged;
        discard();
        return false;
    }
    return result || fail(Error::WriteFailed, "copying the old posts", result);
}

bool NewBoard::commit()
{
    if (!m_file || !flushBuffer())
        return false;
    if (const FolderResult flushed = m_file->flush(); !flushed)
        return fail(Error::WriteFailed, "flushing the new file", flushed);
    const FolderResult closed = m_file->close();
    m_file.reset();
    if (!closed)
        return fail(Error::WriteFailed, "closing the new file", closed);
    if (!replace())
        return false;
    m_newName.clear();
    return true;
}

// 1. The old board to the recovery name (a copy left there by a writer whose removal of it
// failed is older than the board and goes). 2. The new board into the board's name, which
// is free now, never over a file that appeared there meanwhile: a writer that rewrites the
// board in place without the lock makes it anew when it finds it missing.
bool NewBoard::replace()
{
    const QString recovery = recoveryName(m_boardName);
    platform::Retry retry(replaceRetry(m_replaceTimeout), m_clock);
    const FolderResult aside = renameRetrying(m_folder, m_boardName, recovery, Replacing::Yes, retry);
    if (!aside && aside.error != FolderError::Missing)
        return fail(aside.error == FolderError::HeldOpen ? Error::ReplaceRefused : Error::WriteFailed,
                    "moving the old board aside", aside);
    platform::Retry putIn(replaceRetry(m_replaceTimeout), m_clock);
    const FolderResult in = renameRetrying(m_folder, m_newName, m_boardName, Replacing::No, putIn);
    if (in.error == FolderError::Exists)
        return fail(Error::TargetAppeared, "renaming the new board into place", in);
    if (!in) {
        // The old board back; should that fail too, the next one that looks puts it back.
        if (aside && restoreFromRecoveryCopy(m_folder, m_boardName) == Recovery::RestoreFailed)
            qCWarning(boardLog, "Putting %s back failed", qUtf8Printable(m_folder.location(m_boardName)));
        return fail(Error::WriteFailed, "renaming the new board into place", in);
    }
    return true;
}

void NewBoard::discard()
{
    if (m_file) {
        static_cast<void>(m_file->close());
        m_file.reset();
    }
    // A FUSE client closes a file on the server only after close() returned. A file left
    // behind is removed by a later writer's removeLeftovers.
    if (!m_newName.isEmpty()) {
        platform::Retry retry(replaceRetry(m_replaceTimeout), m_clock);
        const FolderResult removed = removeRetrying(m_folder, m_newName, retry);
        if (!removed && removed.error != FolderError::Missing)
            qCWarning(boardLog, "Removing %s failed: %s", qUtf8Printable(m_folder.location(m_newName)),
                      std::strerror(removed.systemError));
        m_newName.clear();
    }
    m_buffer.clear();
}

Recovery restoreFromRecoveryCopy(platform::BoardFolder &folder, const QString &boardName)
{
    platform::EntryState state;
    const FolderResult board = folder.describe(boardName, state);
    if (board || board.error != FolderError::Missing)
        return Recovery::NothingToDo;
    // Only an ordinary file is put back: a link in the copy's place is not made the board.
    const QString recovery = recoveryName(boardName);
    if (!folder.describe(recovery, state) || !state.isOrdinaryFile())
        return Recovery::NothingToDo;
    const FolderResult back = folder.rename(recovery, boardName, Replacing::No);
    if (back.error == FolderError::Exists)
        return Recovery::NothingToDo;
    if (!back) {
        qCWarning(boardLog, "Putting %s back from its recovery copy failed: %s",
                  qUtf8Printable(folder.location(boardName)), std::strerror(back.systemError));
        return Recovery::RestoreFailed;
    }
    qCWarning(boardLog, "Put %s back from the recovery copy that a writer that stopped part-way left",
              qUtf8Printable(folder.location(boardName)));
    return Recovery::Restored;
}

void removeRecoveryCopy(platform::BoardFolder &folder, const QString &boardName,
                        std::chrono::milliseconds replaceTimeout, platform::RetryClock &clock)
{
    // A reader may hold it open for a moment; one that stays is replaced by the next
    // writer's first step.
    const QString recovery = recoveryName(boardName);
    platform::Retry removal(replaceRetry(replaceTimeout), clock);
    if (const FolderResult removed = removeRetrying(folder, recovery, removal);
        !removed && removed.error != FolderError::Missing)
        qCInfo(boardLog, "Removing recovery copy %s failed, the next writer replaces it: %s",
               qUtf8Printable(folder.location(recovery)), std::strerror(removed.systemError));
}

void removeLeftovers(platform::BoardFolder &folder, const QString &boardName,
                     std::chrono::milliseconds age, qint64 nowNs)
{
    const QString prefix = newPrefix(boardName);
    QStringList names;
    if (!folder.list(prefix, names))
        return;
    const qint64 cutoffNs = nowNs - std::chrono::nanoseconds(age).count();
    for (const QString &name : std::as_const(names)) {
        platform::EntryState state;
        // Exactly the names a new board gets: the prefix and six characters.
        if (name.size() != prefix.size() + NameCharacters || !folder.describe(name, state)
            || !state.isOrdinaryFile() || state.modifiedNs >= cutoffNs)
            continue;
        // Missing: another writer removed it first. Any other failure leaves it for next time.
        if (const FolderResult removed = folder.remove(name);
            !removed && removed.error != FolderError::Missing)
            qCWarning(boardLog, "Removing leftover %s failed: %s",
                      qUtf8Printable(folder.location(name)), std::strerror(removed.systemError));
    }
}

bool readExactly(platform::FolderFileHandle &file, qint64 offset, QByteArray &bytes)
{
    if (!file.seek(offset))
        return false;
    qint64 got = 0;
    while (got < bytes.size()) {
        const qint64 read = file.read(bytes.data() + got, bytes.size() - got);
        if (read <= 0)
            return false;
        got += read;
    }
    return true;
}

std::optional<QByteArray> readWholeFile(platform::BoardFolder &folder, const QString &name)
{
    std::unique_ptr<platform::FolderFileHandle> file;
    if (!folder.openForReading(name, 0, file))
        return std::nullopt;
    // Asked of the server first, so that a share's client reads up to its length.
    const std::optional<platform::EntryState> before = file->describe();
    if (!before)
        return std::nullopt;
    QByteArray bytes(before->size, Qt::Uninitialized);
    if (!readExactly(*file, 0, bytes))
        return std::nullopt;
    char extra = 0;
    // Asked again, of the file and of its name: a file rewritten or replaced meanwhile
    // reads as neither version.
    const std::optional<platform::EntryState> after = file->describe();
    if (file->read(&extra, 1) != 0 || !after || !after->sameContentAs(*before))
        return std::nullopt;
    platform::EntryState named;
    if (!folder.describe(name, named) || !named.sameContentAs(*before))
        return std::nullopt;
    return bytes;
}

} // namespace board
