// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_cache.h"

#include "profile_file.h"

#include <QDateTime>
#include <QMutexLocker>

namespace settings {

// Returns the kept lines while the file's stamp matches; otherwise reads without the lock, between
// two stamps, and keeps only a settled, unchanged version.
std::optional<QList<QByteArray>> SettingsFileCache::lines(const QString &realPath)
{
    const std::optional<FileStamp> before = fileStamp(realPath);
    const qint64 readStartNs = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
    {
        const QMutexLocker locker(&m_mutex);
        // Two empty stamps compare equal, so a file without a stamp is ruled out first.
        if (before && m_stamp == before)
            return m_lines;
    }
    std::optional<QList<QByteArray>> lines = platform::readProfileLines(realPath);
    const std::optional<FileStamp> after = fileStamp(realPath);
    const qint64 settledNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SettledAfter).count();
    const QMutexLocker locker(&m_mutex);
    // Modified at 10 s, a file read from 11 s is returned but not kept; from 12 s it is.
    if (lines && before && after == before && before->modifiedNs + settledNs <= readStartNs) {
        m_stamp = before;
        m_lines = *lines;
    } else {
        m_stamp.reset();
    }
    return lines;
}

void SettingsFileCache::forget()
{
    const QMutexLocker locker(&m_mutex);
    m_stamp.reset();
    m_lines.clear();
}

} // namespace settings
