// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_stamp.h"

#include <QFile>

#include <sys/stat.h>

namespace settings {
namespace {

// Turns one stat call into a stamp of identity, length and times, each time as a single nanosecond
// count.
qint64 nanoseconds(const struct timespec &time)
{
    // Widened before multiplying, so a narrower time_t cannot overflow: 2 s and 5 ns give
    // 2'000'000'005.
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

std::optional<FileStamp> fileStamp(const QString &realPath)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(realPath).constData(), &status) != 0)
        return std::nullopt;
    return FileStamp{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                     nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

} // namespace settings
