// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_size.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

// -1 with errno on failure.
int attributesOf(int dirFd, const char *path, int flags, struct stat &out)
{
#ifdef AT_STATX_FORCE_SYNC
    // FUSE, CIFS and NFS clients go to the server for this instead of their cache.
    struct statx info
    {
    };
    if (::statx(dirFd, path, flags | AT_STATX_FORCE_SYNC,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_MTIME,
                &info)
        == 0) {
        // Fields not copied below read as zero on this path, not as whatever the caller's struct
        // held before.
        out = {};
        out.st_mode = info.stx_mode;
        out.st_uid = info.stx_uid;
        out.st_gid = info.stx_gid;
        out.st_size = static_cast<off_t>(info.stx_size);
        out.st_mtim.tv_sec = info.stx_mtime.tv_sec;
        out.st_mtim.tv_nsec = info.stx_mtime.tv_nsec;
        return 0;
    }
    // ENOSYS (a kernel without statx) and EINVAL (arguments it rejects) go on to plain fstatat,
    // which may answer from the client's cache; another error, such as ENOENT, is final.
    if (errno != ENOSYS && errno != EINVAL)
        return -1;
#endif
    return ::fstatat(dirFd, path, &out, flags);
}

// An empty file gives 0, a failed query nullopt, so callers can tell them apart.
std::optional<qint64> sizeOf(int dirFd, const char *path, int flags)
{
    struct stat info
    {
    };
    if (attributesOf(dirFd, path, flags, info) != 0)
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

} // namespace

std::optional<qint64> currentFileSize(const QString &realPath)
{
    // With no flags a link in the last name is followed, giving its target's length.
    return sizeOf(AT_FDCWD, QFile::encodeName(realPath).constData(), 0);
}

std::optional<qint64> currentFileSize(const QFile &file)
{
    // The empty path makes the descriptor itself the subject, so a rename or replacement of the
    // file's name does not matter.
    return sizeOf(file.handle(), "", AT_EMPTY_PATH);
}

int currentAttributes(const QByteArray &path, int flags, struct stat &out)
{
    return attributesOf(AT_FDCWD, path.constData(), flags, out);
}

} // namespace platform
