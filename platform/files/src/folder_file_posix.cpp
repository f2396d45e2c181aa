// SPDX-License-Identifier: GPL-3.0-or-later
#include "folder_file.h"

#include "file_size.h"
#include "platform_log.h"
#include "transient_io.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {
namespace {

std::optional<FileState> stateOf(const struct stat &info)
{
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    return FileState{static_cast<qint64>(info.st_size),
                     static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     static_cast<quint64>(info.st_ino)};
}

// Opens `name` in the folder without following a link there: -1 with errno (ELOOP for a
// link). Without blocking: a FIFO put in the board's place must not hold the reader up.
// A FUSE client (GVfs) that answers the open on the folder's descriptor with EIO for good
// after the server came back is asked by the whole path, still without following a link
// in its last name.
int openEntry(int dirFd, const QByteArray &folder, const QByteArray &name)
{
    constexpr int Flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = retryingTransientIo([&] { return ::openat(dirFd, name.constData(), Flags); });
    if (fd < 0 && errno == EIO) {
        const QByteArray path = folder + '/' + name;
        fd = retryingTransientIo([&] { return ::open(path.constData(), Flags); });
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Opens the folder as resolved (`folder` then its real path): a descriptor, or -1 with errno.
int openFolder(const QByteArray &folderText, QByteArray &folder)
{
    char resolved[PATH_MAX];
    if (retryingTransientIo([&] { return ::realpath(folderText.constData(), resolved) ? 0 : -1; })
        != 0)
        return -1;
    folder = resolved;
    return retryingTransientIo(
        [&] { return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
}

// Opens the file that the link `name` of the folder leads to: only an ordinary file of
// that same folder, and only through a link of this user or of that file's owner. The
// descriptor, or -1 with errno; `refusal` says why a link is refused.
int openThroughLink(int dirFd, const QByteArray &folder, const QByteArray &name,
                    QByteArray &fileName, const char *&refusal)
{
    struct stat link
    {
    };
    if (::fstatat(dirFd, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const QByteArray through = folder + '/' + name;
    char resolved[PATH_MAX];
    if (!::realpath(through.constData(), resolved)) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            refusal = "a symbolic link that leads nowhere";
        return -1;
    }
    const QByteArray target(resolved);
    const qsizetype slash = target.lastIndexOf('/');
    if ((slash > 0 ? target.left(slash) : QByteArray("/")) != folder) {
        refusal = "a symbolic link that leads out of its folder";
        return -1;
    }
    fileName = target.mid(slash + 1);
    int fd = openEntry(dirFd, folder, fileName);
    if (fd < 0 && (errno == ELOOP || errno == ENOENT)) {
        refusal = "a symbolic link whose file changed under it";
        return -1;
    }
    struct stat file
    {
    };
    if (fd >= 0
        && (::fstat(fd, &file) != 0 || (link.st_uid != ::geteuid() && link.st_uid != file.st_uid))) {
        closeQuietly(fd);
        refusal = "a symbolic link of another user to a file not theirs";
    }
    return fd;
}

} // namespace

std::optional<FileState> currentFileState(const QString &realPath)
{
    struct stat info
    {
    };
    if (currentAttributes(QFile::encodeName(realPath), AT_SYMLINK_NOFOLLOW, info) != 0)
        return std::nullopt;
    return stateOf(info);
}

std::optional<FileState> currentFileState(const QFile &file)
{
    struct stat info
    {
    };
    if (file.handle() < 0 || currentAttributesAt(file.handle(), "", AT_EMPTY_PATH, info) != 0)
        return std::nullopt;
    return stateOf(info);
}

FolderFile::~FolderFile()
{
    closeQuietly(m_fd);
}

FolderFile::FolderFile(FolderFile &&other) noexcept
    : m_status(other.m_status), m_fd(std::exchange(other.m_fd, -1)),
      m_systemError(other.m_systemError), m_realPath(std::move(other.m_realPath))
{
    other.m_status = Status::Failed;
}

FolderFile &FolderFile::operator=(FolderFile &&other) noexcept
{
    if (this != &other) {
        closeQuietly(m_fd);
        m_status = std::exchange(other.m_status, Status::Failed);
        m_fd = std::exchange(other.m_fd, -1);
        m_systemError = other.m_systemError;
        m_realPath = std::move(other.m_realPath);
    }
    return *this;
}

bool FolderFile::moveInto(QFile &file)
{
    if (m_fd < 0)
        return false;
    if (!file.open(m_fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return false;
    m_fd = -1;
    return true;
}

FolderFile FolderFile::openForReading(const QString &realPath, Links links)
{
    FolderFile result;
    const QFileInfo info(realPath);
    const QByteArray folderText = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    const auto finish = [&](Status status, const char *why) {
        result.m_status = status;
        if (status == Status::Refused)
            qCWarning(platformLog, "Not opening %s: %s", qUtf8Printable(realPath), why);
        else if (status == Status::Failed)
            qCWarning(platformLog, "Opening %s failed: %s", qUtf8Printable(realPath),
                      std::strerror(result.m_systemError));
        return std::move(result);
    };
    QByteArray folder;
    QByteArray fileName = name;
    const auto failed = [&](int error) {
        result.m_systemError = error;
        // Where the file would be: a writer may still make it there, or find it there.
        if (!folder.isEmpty())
            result.m_realPath = QFile::decodeName(folder + '/' + fileName);
        return finish(error == ENOENT || error == ENOTDIR ? Status::Missing : Status::Failed, "");
    };

    const int dirFd = openFolder(folderText, folder);
    if (dirFd < 0)
        return failed(errno);
    const auto closeFolder = qScopeGuard([dirFd] { ::close(dirFd); });

    int fd = openEntry(dirFd, folder, name);
    if (fd < 0 && errno == ELOOP) {
        if (links == Links::Refused)
            return finish(Status::Refused, "it is a symbolic link");
        const char *refusal = nullptr;
        fd = openThroughLink(dirFd, folder, name, fileName, refusal);
        if (refusal)
            return finish(Status::Refused, refusal);
    }
    if (fd < 0)
        return failed(errno);
    struct stat file
    {
    };
    // A share's client may fail to answer for a file that another workstation is replacing
    // just now: that is a failure to try again, not a refusal.
    if (::fstat(fd, &file) != 0) {
        const int error = errno;
        closeQuietly(fd);
        return failed(error);
    }
    if (!S_ISREG(file.st_mode)) {
        closeQuietly(fd);
        return finish(Status::Refused, "not an ordinary file");
    }
    result.m_fd = fd;
    result.m_realPath = QFile::decodeName(folder + '/' + fileName);
    result.m_status = Status::Opened;
    return result;
}

std::optional<QByteArray> readWholeFileInFolder(const QString &realPath)
{
    // Asked of the server before the open, so that a share's client does not read what it
    // cached of a file another client replaced.
    static_cast<void>(currentFileSize(realPath));
    FolderFile opened = FolderFile::openForReading(realPath);
    QFile file;
    if (!opened.moveInto(file))
        return std::nullopt;
    // Asked of the server first, so that a share's client reads up to its length.
    const std::optional<FileState> before = currentFileState(file);
    if (!before)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != before->size)
        return std::nullopt;
    // Asked again, of the file and of its name: a file rewritten or replaced meanwhile
    // reads as neither version.
    if (currentFileState(file) != before || currentFileState(opened.realPath()) != before)
        return std::nullopt;
    return bytes;
}

} // namespace platform
