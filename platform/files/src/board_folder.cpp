// SPDX-License-Identifier: GPL-3.0-or-later
// What every kind of board folder does the same way, through its own steps.
#include "board_folder.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>

namespace platform {

// Sorts system error numbers into the FolderError kinds that callers branch on, and builds name
// checks, block copying and a reading of the server's clock from steps each folder kind supplies,
// such as describe and createNew. A FolderResult tests true on success; resolveName and appendCopy
// hand a failed step's result up unchanged, while serverNow reduces failure to nullopt. Refusals
// decided here carry 0 as their system error.
FolderResult FolderResult::ofSystemError(int systemError)
{
    const auto errorOf = [](int error) {
        switch (error) {
        case 0:
            return FolderError::None;
        case ENOENT:
        case ENOTDIR:
        case ENODEV: // a share the server does not have
            return FolderError::Missing;
        case EEXIST:
            return FolderError::Exists;
        case EACCES:
        case EPERM:
        case EROFS:
            return FolderError::NoPermission;
        case EBUSY:
        case ETXTBSY:
            return FolderError::HeldOpen;
        case ELOOP:
        case ENXIO: // a FIFO without a reader, opened without blocking
        case EISDIR:
            return FolderError::NotOrdinary;
        case ENOTEMPTY:
            return FolderError::NotEmpty;
        case ENOSPC:
        case EDQUOT:
            return FolderError::NoSpace;
        case ENOTSUP:
            return FolderError::NotAvailable;
        default:
            return FolderError::Failed;
        }
    };
    return {errorOf(systemError), systemError};
}

FolderResult BoardFolder::resolveName(const QString &name, QString &resolved)
{
    EntryState state;
    if (const FolderResult described = describe(name, state); !described)
        return described;
    // A link is refused here when describe does not follow it; PosixFolder overrides this to
    // accept some. `resolved` is set only on success.
    if (!state.isOrdinaryFile())
        return {FolderError::NotOrdinary, 0};
    resolved = name;
    return {};
}

FolderResult BoardFolder::appendCopy(FolderFileHandle &to, const QString &source, qint64 offset,
                                     qint64 length, qint64 &copied)
{
    copied = 0;
    std::unique_ptr<FolderFileHandle> from;
    if (const FolderResult opened = openForReading(source, offset, from); !opened)
        return opened;
    constexpr qint64 Block = 1024 * 1024;
    QByteArray buffer(Block, Qt::Uninitialized);
    // A negative length copies to the end of the source. With 2621440 bytes asked, full reads take
    // 1048576, 1048576 and 524288; a short read only adds a round.
    while (length < 0 || copied < length) {
        const qint64 want = length < 0 ? Block : std::min(Block, length - copied);
        const qint64 got = from->read(buffer.data(), want);
        if (got < 0)
            return from->lastResult();
        if (got == 0)
            break;
        if (const FolderResult written = to.write(buffer.constData(), got); !written)
            return written;
        copied += got;
    }
    // The source ended before the promised length; `copied` still tells how much reached `to`.
    if (length >= 0 && copied < length)
        return {FolderError::Changed, 0};
    return {};
}

std::optional<qint64> BoardFolder::serverNow(const QString &probeName)
{
    // A created file takes the server's clock (a touch would take the client's).
    std::unique_ptr<FolderFileHandle> probe;
    if (!createNew(probeName, probe))
        return std::nullopt;
    // Asked through the open handle, and judged only after the removal, so a failed answer leaves
    // no probe behind for that reason.
    const std::optional<EntryState> state = probe->describe();
    static_cast<void>(probe->close());
    // A share's client may still be closing it for a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const FolderResult removed = remove(probeName);
        // Only HeldOpen is worth another try; a probe that stays does not spoil the time already
        // read.
        if (removed || removed.error != FolderError::HeldOpen)
            break;
    }
    if (!state)
        return std::nullopt;
    return state->modifiedNs;
}

} // namespace platform
