// SPDX-License-Identifier: GPL-3.0-or-later
// The board folder on this computer's file system: a local disk, or a share mounted by a
// FUSE client.
//
// The lock of the board file itself, for a rewrite in place (tried on this machine with
// flock and open file description locks, F_OFD_SETLK, one holder and a second asker):
// - a local disk (ext4): both exclude every other process that asks; this computer is the
//   only one there, so an OFD lock keeps every other poster out;
// - smbnetfs (the test share, two mounts): both are granted on each mount at once; they
//   exclude only another process of the same mount (the kernel's own bookkeeping);
// - GVfs: the same, flock granted beside a holder on smbnetfs and the other way round; and
//   an existing file cannot be opened for writing without emptying it (ENOTSUP);
// - any other network file system (NFS, a kernel CIFS mount): not tried, so not trusted.
// So only a local disk grants it; every FUSE or network file system is NotAvailable (a
// folder that speaks SMB itself can deny other writers on the server: its own kind).
#include "board_folder.h"
#include "entry_state_posix.h"

#include "file_size.h"
#include "platform_log.h"
#include "transient_io.h"
#include "writable_probe.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

FolderResult resultOf(int error)
{
    return FolderResult::ofSystemError(error);
}

FolderResult lastError()
{
    return resultOf(errno);
}

// The owner and group of the old file first (a change of owner clears set-ID bits), then
// its mode, which the umask may have cut. A share's client may refuse either, or report
// success and change nothing: only logged.
void takeAttributes(int fd, const EntryState &like, const QByteArray &path)
{
    struct stat now
    {
    };
    if (::fstat(fd, &now) != 0)
        return;
    const uid_t owner = like.owner >= 0 ? uid_t(like.owner) : now.st_uid;
    const gid_t group = like.group >= 0 ? gid_t(like.group) : now.st_gid;
    if ((owner != now.st_uid || group != now.st_gid) && ::fchown(fd, owner, group) != 0
        && ::fchown(fd, uid_t(-1), group) != 0)
        qCInfo(platformLog, "%s: keeping the owner and group failed: %s", path.constData(),
               std::strerror(errno));
    if ((now.st_mode & 07777) != (like.mode & 07777) && ::fchmod(fd, mode_t(like.mode & 07777)) != 0)
        qCInfo(platformLog, "%s: keeping the mode %o failed: %s", path.constData(),
               static_cast<unsigned>(like.mode), std::strerror(errno));
}

bool isLocalDisk(const QByteArray &folder)
{
    struct statfs info
    {
    };
    if (::statfs(folder.constData(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

class PosixFile final : public FolderFileHandle
{
public:
    explicit PosixFile(int fd, std::optional<EntryState> like = std::nullopt, QByteArray path = {})
        : m_fd(fd), m_like(std::move(like)), m_path(std::move(path))
    {
    }
    ~PosixFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    qint64 read(char *data, qint64 max) override
    {
        const ssize_t got = retryingTransientIo([&] { return ::read(m_fd, data, size_t(max)); });
        if (got < 0)
            m_last = lastError();
        return got;
    }
    FolderResult write(const char *data, qint64 size) override
    {
        while (size > 0) {
            const ssize_t put = ::write(m_fd, data, size_t(size));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return lastError();
            data += put;
            size -= put;
        }
        return {};
    }
    FolderResult seek(qint64 offset) override
    {
        return ::lseek(m_fd, off_t(offset), SEEK_SET) < 0 ? lastError() : FolderResult{};
    }
    FolderResult resize(qint64 size) override
    {
        return ::ftruncate(m_fd, off_t(size)) != 0 ? lastError() : FolderResult{};
    }
    FolderResult flush() override
    {
        // Again once written: a write by an ordinary user clears set-group-ID.
        if (m_like)
            takeAttributes(m_fd, *m_like, m_path);
        // A file system that cannot flush a file says EINVAL: nothing to wait for.
        return ::fsync(m_fd) != 0 && errno != EINVAL ? lastError() : FolderResult{};
    }
    std::optional<EntryState> describe() override
    {
        struct stat info
        {
        };
        if (currentAttributesAt(m_fd, "", AT_EMPTY_PATH, info) != 0)
            return std::nullopt;
        return entryStateOf(info);
    }
    FolderResult close() override
    {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? lastError() : FolderResult{};
    }
    FolderResult lastResult() const override { return m_last; }

private:
    int m_fd = -1;
    std::optional<EntryState> m_like; // a new file's attributes, taken from the old one
    QByteArray m_path;
    FolderResult m_last;
};

class PosixFolder final : public BoardFolder
{
public:
    explicit PosixFolder(const QString &folder)
        : m_folder(folder), m_encoded(QFile::encodeName(folder))
    {
    }
    QString location(const QString &name) const override
    {
        return name.isEmpty() ? m_folder : m_folder + QLatin1Char('/') + name;
    }
    FolderResult describe(const QString &name, EntryState &state) override
    {
        struct stat info
        {
        };
        const QByteArray path = pathOf(name);
        if (retryingTransientIo([&] { return currentAttributes(path, AT_SYMLINK_NOFOLLOW, info); })
            != 0)
            return lastError();
        state = entryStateOf(info);
        return {};
    }
    FolderResult resolveName(const QString &name, QString &resolved) override;
    FolderResult openForReading(const QString &name, qint64 offset,
                                std::unique_ptr<FolderFileHandle> &file) override
    {
        constexpr int Flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        const QByteArray path = pathOf(name);
        const int fd = retryingTransientIo([&] { return ::open(path.constData(), Flags); });
        if (fd < 0)
            return lastError();
        auto opened = std::make_unique<PosixFile>(fd);
        if (const FolderResult checked = ordinaryAndBlocking(fd); !checked)
            return checked;
        if (offset > 0)
            if (const FolderResult sought = opened->seek(offset); !sought)
                return sought;
        file = std::move(opened);
        return {};
    }
    FolderResult createNew(const QString &name, std::unique_ptr<FolderFileHandle> &file,
                           const EntryState *like) override
    {
        constexpr int Flags = O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        const QByteArray path = pathOf(name);
        // Readable and writable by its owner while it is written, whatever the old mode;
        // some share clients refuse a change of mode after.
        const mode_t mode = like ? mode_t((like->mode & 0777) | 0600) : 0666;
        const int fd = retryingTransientIo([&] { return ::open(path.constData(), Flags, mode); });
        if (fd < 0)
            return lastError();
        if (like)
            takeAttributes(fd, *like, path);
        file = std::make_unique<PosixFile>(fd, like ? std::optional<EntryState>(*like) : std::nullopt,
                                           path);
        return {};
    }
    FolderResult rename(const QString &from, const QString &to, Replacing replacing) override;
    FolderResult remove(const QString &name) override
    {
        const QByteArray path = pathOf(name);
        return retryingTransientIo([&] { return ::unlink(path.constData()); }) != 0 ? lastError()
                                                                                     : FolderResult{};
    }
    FolderResult makeFolder(const QString &name) override
    {
        const QByteArray path = pathOf(name);
        return ::mkdir(path.constData(), 0777) != 0 ? lastError() : FolderResult{};
    }
    FolderResult removeFolder(const QString &name) override
    {
        const QByteArray path = pathOf(name);
        return ::rmdir(path.constData()) != 0 ? lastError() : FolderResult{};
    }
    FolderResult list(const QString &prefix, QStringList &names) override;
    FolderResult checkWritable(const QString &name) override
    {
        if (const int refused = writableProbe(pathOf(name)))
            return resultOf(refused);
        // Root opens a file without any write bit all the same: the mode still says no.
        EntryState state;
        if (const FolderResult described = describe(name, state); !described)
            return described;
        return state.readOnly ? FolderResult{FolderError::NoPermission, EACCES} : FolderResult{};
    }
    FolderResult openForWritingInPlace(const QString &name, const EntryState &expected,
                                       std::unique_ptr<FolderFileHandle> &file) override;

private:
    QByteArray pathOf(const QString &name) const
    {
        return name.isEmpty() ? m_encoded : m_encoded + '/' + QFile::encodeName(name);
    }
    static FolderResult ordinaryAndBlocking(int fd)
    {
        struct stat info
        {
        };
        if (::fstat(fd, &info) != 0)
            return lastError();
        if (!S_ISREG(info.st_mode))
            return {FolderError::NotOrdinary, 0};
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return {};
    }

    QString m_folder;
    QByteArray m_encoded;
};

FolderResult PosixFolder::resolveName(const QString &name, QString &resolved)
{
    EntryState state;
    if (const FolderResult described = describe(name, state); !described)
        return described;
    if (state.isOrdinaryFile()) {
        resolved = name;
        return {};
    }
    if (state.kind != EntryState::Kind::Link)
        return {FolderError::NotOrdinary, 0};
    // A link to an ordinary file of this same folder, of this user or of that file's owner.
    struct stat link
    {
    };
    const QByteArray path = pathOf(name);
    if (::lstat(path.constData(), &link) != 0)
        return lastError();
    char target[PATH_MAX];
    char folder[PATH_MAX];
    if (!::realpath(path.constData(), target) || !::realpath(m_encoded.constData(), folder))
        return {FolderError::NotOrdinary, errno};
    const QByteArray real(target);
    const qsizetype slash = real.lastIndexOf('/');
    if ((slash > 0 ? real.left(slash) : QByteArray("/")) != QByteArray(folder))
        return {FolderError::NotOrdinary, 0};
    struct stat file
    {
    };
    if (::lstat(target, &file) != 0 || !S_ISREG(file.st_mode)
        || (link.st_uid != ::geteuid() && link.st_uid != file.st_uid))
        return {FolderError::NotOrdinary, 0};
    resolved = QFile::decodeName(real.mid(slash + 1));
    return {};
}

FolderResult PosixFolder::rename(const QString &from, const QString &to, Replacing replacing)
{
    const QByteArray source = pathOf(from);
    const QByteArray target = pathOf(to);
    if (replacing == Replacing::Yes) {
        if (::rename(source.constData(), target.constData()) == 0)
            return {};
        const int error = errno;
        // A share refuses to replace a file another client holds open: EBUSY on one mount,
        // EEXIST (or EACCES) across mounts.
        if (error == EEXIST || error == EACCES || error == EBUSY || error == ETXTBSY)
            return {FolderError::HeldOpen, error};
        return resultOf(error);
    }
    for (;;) {
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE)
            == 0)
            return {};
        const int error = errno;
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP)
            break;
        return resultOf(error);
    }
    // The client cannot refuse to replace in the rename itself: the name is looked at just
    // before, asked of the server.
    EntryState there;
    if (const FolderResult looked = describe(to, there); looked.ok())
        return {FolderError::Exists, EEXIST};
    else if (looked.error != FolderError::Missing)
        return looked;
    return ::rename(source.constData(), target.constData()) != 0 ? lastError() : FolderResult{};
}

FolderResult PosixFolder::list(const QString &prefix, QStringList &names)
{
    names.clear();
    const qsizetype slash = prefix.lastIndexOf(QLatin1Char('/'));
    const QString sub = slash < 0 ? QString() : prefix.left(slash);
    const QString start = prefix.mid(slash + 1);
    const QByteArray path = pathOf(sub);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? FolderResult{FolderError::Missing, ENOENT} : lastError();
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const FolderResult failed = lastError();
        ::close(fd);
        return failed;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..") && name.startsWith(start))
            names << (sub.isEmpty() ? name : sub + QLatin1Char('/') + name);
    }
    const int error = errno;
    ::closedir(dir);
    return resultOf(error);
}

FolderResult PosixFolder::openForWritingInPlace(const QString &name, const EntryState &expected,
                                                std::unique_ptr<FolderFileHandle> &file)
{
    if (!isLocalDisk(m_encoded))
        return {FolderError::NotAvailable, ENOTSUP};
    // Without blocking: a FIFO put in the board's place answers ENXIO instead of waiting
    // for a reader.
    constexpr int Flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const QByteArray path = pathOf(name);
    const int fd = ::open(path.constData(), Flags);
    if (fd < 0)
        return lastError();
    auto opened = std::make_unique<PosixFile>(fd);
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return lastError();
    const EntryState state = entryStateOf(info);
    if (!state.isOrdinaryFile() || state.links != 1)
        return {FolderError::NotOrdinary, 0};
    if (!state.isSameFile(expected))
        return {FolderError::Changed, 0};
    // Root may open a file that has no write bit: the mode still says no.
    if (state.readOnly)
        return {FolderError::NoPermission, EACCES};
    struct flock whole
    {
    };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0)
        return errno == EAGAIN || errno == EACCES ? FolderResult{FolderError::HeldOpen, errno}
                                                  : lastError();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = std::move(opened);
    return {};
}

} // namespace

EntryState entryStateOf(const struct stat &info)
{
    EntryState state;
    state.kind = S_ISREG(info.st_mode)   ? EntryState::Kind::File
                 : S_ISDIR(info.st_mode) ? EntryState::Kind::Folder
                 : S_ISLNK(info.st_mode) ? EntryState::Kind::Link
                                         : EntryState::Kind::Other;
    state.size = static_cast<qint64>(info.st_size);
    state.modifiedNs =
        static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    state.number = static_cast<quint64>(info.st_ino);
    state.device = static_cast<quint64>(info.st_dev);
    state.links = static_cast<quint32>(info.st_nlink);
    state.mode = static_cast<quint32>(info.st_mode & 07777);
    // Samba's client library shows the DOS read-only attribute as a mode without write bits.
    state.readOnly = (info.st_mode & 0222) == 0;
    state.owner = static_cast<qint64>(info.st_uid);
    state.group = static_cast<qint64>(info.st_gid);
    return state;
}

int writableProbe(const QByteArray &path)
{
    constexpr int Flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int probe = retryingTransientIo([&] { return ::open(path.constData(), Flags); });
    if (probe < 0 && (errno == EOPNOTSUPP || errno == ENOTSUP))
        probe = retryingTransientIo([&] { return ::open(path.constData(), Flags | O_APPEND); });
    if (probe >= 0) {
        ::close(probe);
        return 0;
    }
    const int refused = errno;
    if (refused == EACCES || refused == EPERM || refused == EROFS)
        return refused;
    // Any other failure (a stale cache's ENOENT, an EIO that outlasted the retries, a client
    // that opens no existing file for writing at all) does not answer the question: the
    // permission is asked instead.
    return retryingTransientIo(
               [&] { return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS); })
                   == 0
               ? 0
               : errno;
}

std::unique_ptr<BoardFolder> localBoardFolder(const QString &realFolderPath)
{
    return std::make_unique<PosixFolder>(realFolderPath);
}

} // namespace platform
