// SPDX-License-Identifier: GPL-3.0-or-later
// What every kind of board folder does the same way, through its own steps.
#include "board_folder.h"

#include <QByteArray>

#include <algorithm>

namespace platform {

FolderResult BoardFolder::resolveName(const QString &name, QString &resolved)
{
    EntryState state;
    if (const FolderResult described = describe(name, state); !described)
        return described;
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
    if (length >= 0 && copied < length)
        return {FolderError::Changed, 0};
    return {};
}

std::optional<qint64> BoardFolder::serverNow(const QString &probeName)
{
    std::unique_ptr<FolderFileHandle> probe;
    if (!createNew(probeName, probe))
        return std::nullopt;
    // Written to: a write is stamped by the server's clock, a touch by the client's.
    const bool written = probe->write("\n", 1).ok();
    const std::optional<EntryState> state = probe->describe();
    static_cast<void>(probe->close());
    static_cast<void>(remove(probeName));
    if (!written || !state)
        return std::nullopt;
    return state->modifiedNs;
}

} // namespace platform
