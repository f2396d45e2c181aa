// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_size.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

std::optional<qint64> sizeOf(int dirFd, const char *path, int flags)
{
#ifdef AT_STATX_FORCE_SYNC
    // FUSE, CIFS and NFS clients go to the server for this instead of their cache.
    struct statx info
    {
    };
    if (::statx(dirFd, path, flags | AT_STATX_FORCE_SYNC, STATX_SIZE, &info) == 0)
        return static_cast<qint64>(info.stx_size);
    if (errno != ENOSYS && errno != EINVAL)
        return std::nullopt;
#endif
    struct stat plain
    {
    };
    if (::fstatat(dirFd, path, &plain, flags) != 0)
        return std::nullopt;
    return static_cast<qint64>(plain.st_size);
}

} // namespace

std::optional<qint64> currentFileSize(const QString &realPath)
{
    return sizeOf(AT_FDCWD, QFile::encodeName(realPath).constData(), 0);
}

std::optional<qint64> currentFileSize(const QFile &file)
{
    return sizeOf(file.handle(), "", AT_EMPTY_PATH);
}

} // namespace platform
