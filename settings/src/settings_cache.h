// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings file's lines, read again only when the file has changed since: another
// file in its place, another length or other times (a rewrite that puts the modification
// time back still changes the status time). A version of the file modified less than a
// moment before it was read is not kept, since a rewrite within the same tick of the file
// system's clock would keep its times.

#include "file_stamp.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <chrono>
#include <optional>

namespace settings {

class SettingsFileCache
{
public:
    // How long before a read the file must have last changed for its lines to be kept.
    static constexpr std::chrono::seconds SettledAfter{2};

    // The file's lines now: none when there is no file, nullopt when it cannot be read.
    // Any thread.
    std::optional<QList<QByteArray>> lines(const QString &realPath);
    // After a write of this program's own.
    void forget();

private:
    QMutex m_mutex;
    std::optional<FileStamp> m_stamp; // of the lines kept; nothing when none are
    QList<QByteArray> m_lines;
};

} // namespace settings
