// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file_writer.h"

#include "board_folder.h"

#include "fd_output_buffer_posix.h"
#include "file_size.h"
#include "platform_log.h"
#include "transient_io.h"
#include "writable_probe.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

QByteArray temporaryPrefix(const QString &fileName)
{
    return "." + QFile::encodeName(fileName) + ".new-";
}

constexpr char RecoverySuffix[] = ".old";

// A temporary file "prefix" + six characters, created exclusively with `mode` (less the
// umask) at once, so that no change of mode is needed afterwards: some share clients
// refuse fchmod.
int createTemporary(const QByteArray &prefix, mode_t mode, QByteArray &path)
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix;
        for (int i = 0; i < 6; ++i)
            path += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
        const int fd =
            ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Creates the file exclusively in its folder, which must be a folder, not a symbolic link
// put in its place (a lock folder that someone replaced by a link to a folder elsewhere).
int createInFolder(const QByteArray &path, mode_t mode)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray("/");
    const int dirFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ELOOP || errno == ENOTDIR ? (errno = ENOENT, -1) : -1;
    const int fd = ::openat(dirFd, path.constData() + slash + 1,
                            O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    const int error = errno;
    ::close(dirFd);
    errno = error;
    return fd;
}

bool mayWriteFile(const QByteArray &target)
{
    const int refused = writableProbe(target);
    if (refused != 0)
        qCInfo(platformLog, "%s is not writable: %s", target.constData(), std::strerror(refused));
    return refused == 0;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Errors of a rename over a file that another client of a share holds open: EBUSY on
// the same mount, EEXIST from another one, EACCES from servers that report a sharing
// violation so.
bool isTargetInUse(int error)
{
    return error == EBUSY || error == EEXIST || error == EACCES || error == ETXTBSY;
}

// The rename has happened whatever this comes to: a failure costs only the certainty that
// the new name survives a crash of the machine, so it is only logged.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(platformLog, "Opening folder %s to flush it failed: %s", folder.constData(),
                  std::strerror(errno));
        return;
    }
    // EINVAL: a file system with nothing to flush for a folder.
    if (::fsync(fd) != 0 && errno != EINVAL)
        qCWarning(platformLog, "Flushing folder %s failed: %s", folder.constData(),
                  std::strerror(errno));
    closeOrLog(fd, folder.constData());
}

} // namespace

struct AtomicFileWriter::Native
{
    QByteArray tempPath;
    FdOutputBuffer buffer;
    int fd = -1;
    // What the new file takes over from the old one (or the default mode of a new file),
    // applied at the commit: a write by an ordinary user clears set-group-ID.
    bool hadTarget = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

bool AtomicFileWriter::mayWrite(const QString &realPath)
{
    return mayWriteFile(QFile::encodeName(realPath));
}

AtomicFileWriter::AtomicFileWriter(QString realPath, std::chrono::milliseconds replaceTimeout,
                                   Replace replace, Link link)
    : m_targetPath(std::move(realPath)), m_refuseLink(link == Link::Refused),
      m_replaceTimeout(replaceTimeout), m_replace(replace),
      m_native(std::make_unique<Native>())
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::fail(Error error, const char *step)
{
    const int reason = errno;
    // A folder that takes no new file is an answer the caller expects (it writes in place
    // then), not a failure.
    if (error == Error::CreateRefused)
        qCInfo(platformLog, "Writing %s: %s refused: %s", qUtf8Printable(m_targetPath), step,
               std::strerror(reason));
    else
        qCWarning(platformLog, "Writing %s: %s failed: %s", qUtf8Printable(m_targetPath), step,
                  std::strerror(reason));
    m_error = error;
    m_systemError = reason;
    discard();
    return false;
}

bool AtomicFileWriter::open()
{
    QByteArray target = QFile::encodeName(m_targetPath);
    struct stat old
    {
    };
    bool exists = retryingTransientIo([&] {
        return currentAttributes(target, AT_SYMLINK_NOFOLLOW, old);
    }) == 0;
    if (exists && S_ISLNK(old.st_mode) && m_refuseLink) {
        errno = ELOOP;
        return fail(Error::TargetNotWritable, "finding a symbolic link in the file's place");
    }
    if (exists && S_ISLNK(old.st_mode)) {
        // The new file goes where the link points, so the link keeps leading to it.
        char real[PATH_MAX];
        if (::realpath(target.constData(), real)) {
            target = real;
            m_targetPath = QFile::decodeName(target);
        }
        exists = retryingTransientIo([&] { return currentAttributes(target, 0, old); }) == 0;
    }
    if (exists && !m_targetShownWritable && !mayWriteFile(target))
        return fail(Error::TargetNotWritable, "opening the file for writing");

    Native &native = *m_native;
    native.hadTarget = exists;
    if (exists && S_ISREG(old.st_mode))
        m_targetState = FileState{static_cast<qint64>(old.st_size),
                                  static_cast<qint64>(old.st_mtim.tv_sec) * 1000000000
                                      + old.st_mtim.tv_nsec,
                                  static_cast<quint64>(old.st_ino)};
    if (exists) {
        native.mode = old.st_mode & 07777;
        native.owner = old.st_uid;
        native.group = old.st_gid;
    } else {
        native.mode = 0666 & ~currentUmask();
    }
    const QFileInfo info(m_targetPath);
    const QByteArray prefix =
        QFile::encodeName(info.absolutePath()) + '/' + temporaryPrefix(info.fileName());
    const QByteArray given = QFile::encodeName(m_givenTemporaryPath);
    QByteArray path = given;
    // Readable by the owner at least while it is written, whatever the old file's mode.
    const mode_t mode = (native.mode & 0777) | 0600;
    native.fd = retryingTransientIo([&] {
        return given.isEmpty() ? createTemporary(prefix, mode, path) : createInFolder(given, mode);
    });
    if (native.fd < 0)
        return fail(errno == EACCES || errno == EPERM ? Error::CreateRefused : Error::CannotCreate,
                    "creating the temporary file");
    native.tempPath = path;
    m_madeGivenFile = !given.isEmpty();
    return true;
}

bool AtomicFileWriter::write(const char *data, qsizetype size)
{
    Native &native = *m_native;
    if (native.fd < 0)
        return false;
    if (!native.buffer.write(native.fd, data, size))
        return fail(Error::WriteFailed, "writing the temporary file");
    return true;
}

bool AtomicFileWriter::flushBuffer()
{
    if (!m_native->buffer.flush(m_native->fd))
        return fail(Error::WriteFailed, "writing the temporary file");
    return true;
}

bool AtomicFileWriter::commit()
{
    Native &native = *m_native;
    if (native.fd < 0)
        return false;
    if (!flushBuffer())
        return false;
    if (native.hadTarget && (native.owner != ::geteuid() || native.group != ::getegid())) {
        // Keep the file usable by its owner and the other users of a shared folder: the
        // owner where allowed (root only), else the group where allowed. Ownership goes
        // first, since a change of it clears set-group-ID, which the mode then puts back.
        if (::fchown(native.fd, native.owner, native.group) != 0
            && ::fchown(native.fd, static_cast<uid_t>(-1), native.group) != 0) {
            // not allowed for this user: the file keeps the folder's or the user's group
        }
    }
    // The file was created with the mode; only what the umask took or what creation cannot
    // give (set-ID, sticky) needs a change. A file system that keeps no modes may refuse
    // it; the content is whole either way and such a share gives the file modes of its
    // own, so the post goes on.
    const mode_t created = ((native.mode & 0777) | 0600) & ~currentUmask();
    if (created != native.mode && ::fchmod(native.fd, native.mode) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOTSUP || errno == ENOSYS || errno == EPERM)
            qCInfo(platformLog, "Writing %s: keeping the mode %o refused: %s",
                   qUtf8Printable(m_targetPath), static_cast<unsigned>(native.mode),
                   std::strerror(errno));
        else
            qCWarning(platformLog, "Writing %s: keeping the mode %o failed: %s",
                      qUtf8Printable(m_targetPath), static_cast<unsigned>(native.mode),
                      std::strerror(errno));
    }
    if (::fsync(native.fd) != 0 && errno != EINVAL)
        return fail(Error::WriteFailed, "flushing the temporary file");
    const int fd = native.fd;
    native.fd = -1;
    if (::close(fd) != 0)
        return fail(Error::WriteFailed, "closing the temporary file");
    const QByteArray target = QFile::encodeName(m_targetPath);
    const bool replaced = m_replace != Replace::OverTarget && native.hadTarget
                              ? replaceThroughRecoveryCopy(native.tempPath, target)
                              : replaceOverTarget(native.tempPath, target);
    if (!replaced)
        return false;
    native.tempPath.clear();
    syncFolder(QFile::encodeName(QFileInfo(m_targetPath).absolutePath()));
    return true;
}

namespace {

// Renames, trying again while another client of a share holds the target (or the
// source) open. 0 or the errno of the last attempt.
int renameRetrying(const QByteArray &from, const QByteArray &to, Retry &retry)
{
    for (;;) {
        if (::rename(from.constData(), to.constData()) == 0)
            return 0;
        const int error = errno;
        // EIO: a FUSE client's moment of refusing everything.
        if ((!isTargetInUse(error) && error != EIO) || !retry.pause())
            return error;
    }
}

// Renames to a name that is free, never over a file that is there (EEXIST then), through
// the folder's one way of doing so: the folder both names lie in. 0 or the errno.
int renameIntoFreeName(const QByteArray &from, const QByteArray &to, Retry &retry)
{
    const QString source = QFileInfo(QFile::decodeName(from)).absoluteFilePath();
    const QString target = QFileInfo(QFile::decodeName(to)).absoluteFilePath();
    qsizetype common = 0; // the length of the folder path both begin with, up to its '/'
    for (qsizetype i = 0; i < std::min(source.size(), target.size()) && source[i] == target[i]; ++i) {
        if (source[i] == u'/')
            common = i;
    }
    const std::unique_ptr<BoardFolder> folder =
        localBoardFolder(common == 0 ? QStringLiteral("/") : source.left(common));
    for (;;) {
        const FolderResult renamed = folder->rename(source.mid(common + 1), target.mid(common + 1),
                                                    BoardFolder::Replacing::No);
        if (renamed)
            return 0;
        const int error = renamed.systemError != 0 ? renamed.systemError : EIO;
        if (error != EIO || !retry.pause())
            return error;
    }
}

// Puts the recovery copy back in the target's place, unless a target is there again (a
// writer that took the lock over meanwhile put its new file there): that one must not go.
int putBack(const QByteArray &recovery, const QByteArray &target, Retry &retry)
{
    return renameIntoFreeName(recovery, target, retry);
}

// The retries of a step that another client of the share holds up, until the replace
// timeout.
RetryPolicy replaceRetry(std::chrono::milliseconds replaceTimeout)
{
    return {replaceTimeout, std::chrono::microseconds(2000), 1.5, std::chrono::microseconds(20000)};
}

} // namespace

bool AtomicFileWriter::replaceOverTarget(const QByteArray &temp, const QByteArray &target)
{
    Retry retry(replaceRetry(m_replaceTimeout));
    const int error = renameRetrying(temp, target, retry);
    if (error == 0)
        return true;
    errno = error;
    return fail(isTargetInUse(error) ? Error::ReplaceRefused : Error::WriteFailed,
                isTargetInUse(error) ? "renaming over the file in use" : "renaming over the file");
}

bool AtomicFileWriter::replaceThroughRecoveryCopy(const QByteArray &temp, const QByteArray &target)
{
    const QByteArray recovery = QFile::encodeName(recoveryPath(m_targetPath));
    Retry retry(replaceRetry(m_replaceTimeout));
    // 1. The old file to the recovery name. A recovery copy left there by a writer whose
    // removal of it failed is older than the target and goes.
    int error = renameRetrying(target, recovery, retry);
    if (error != 0 && error != ENOENT) {
        errno = error;
        return fail(isTargetInUse(error) ? Error::ReplaceRefused : Error::WriteFailed,
                    "moving the old file aside");
    }
    const bool oldAside = error == 0;
    // 2. The new file to the target's name, which is free now: no client has to remove
    // anything first. Never over a file that appeared there meanwhile: a writer that
    // rewrites the file in place without the lock creates it anew when it finds it
    // missing, and its content would be lost under ours.
    Retry putIn(TransientIoPolicy);
    error = renameIntoFreeName(temp, target, putIn);
    if (error == EEXIST) {
        errno = error;
        return fail(Error::TargetAppeared, "renaming the new file into place");
    }
    if (error != 0) {
        if (oldAside) {
            // The old file back; should that fail too, the next writer puts it back.
            Retry back(TransientIoPolicy);
            if (const int restored = putBack(recovery, target, back))
                qCWarning(platformLog, "Putting %s back from %s failed: %s", target.constData(),
                          recovery.constData(), std::strerror(restored));
        }
        errno = error;
        return fail(Error::WriteFailed, "renaming the new file into place");
    }
    // 3. The copy is no longer needed, unless the caller removes it later.
    if (oldAside && m_replace != Replace::ThroughKeptRecoveryCopy)
        removeRecoveryCopy(m_targetPath, m_replaceTimeout);
    return true;
}

void AtomicFileWriter::removeRecoveryCopy(const QString &realPath,
                                          std::chrono::milliseconds replaceTimeout)
{
    // A reader may hold it open for a moment; one that stays is replaced by the next
    // writer's first step.
    const QByteArray recovery = QFile::encodeName(recoveryPath(realPath));
    Retry removal(replaceRetry(replaceTimeout));
    for (;;) {
        if (::unlink(recovery.constData()) == 0 || errno == ENOENT)
            return;
        const int reason = errno;
        if ((!isTargetInUse(reason) && reason != EIO) || !removal.pause()) {
            qCInfo(platformLog, "Removing recovery copy %s failed, the next writer replaces it: %s",
                   recovery.constData(), std::strerror(reason));
            return;
        }
    }
}

QString AtomicFileWriter::recoveryPath(const QString &realPath)
{
    const QFileInfo info(realPath);
    return info.absolutePath() + QLatin1String("/.") + info.fileName()
           + QLatin1String(RecoverySuffix);
}

AtomicFileWriter::Recovery AtomicFileWriter::restoreFromRecoveryCopy(const QString &realPath)
{
    const QByteArray target = QFile::encodeName(realPath);
    const QByteArray recovery = QFile::encodeName(recoveryPath(realPath));
    struct stat info
    {
    };
    if (retryingTransientIo([&] { return ::lstat(target.constData(), &info); }) == 0
        || errno != ENOENT)
        return Recovery::NothingToDo;
    // Only an ordinary file is put back: a link in the copy's place is not made the board.
    if (retryingTransientIo([&] { return ::lstat(recovery.constData(), &info); }) != 0
        || !S_ISREG(info.st_mode))
        return Recovery::NothingToDo;
    Retry retry(TransientIoPolicy);
    if (const int error = putBack(recovery, target, retry)) {
        if (error == EEXIST)
            return Recovery::NothingToDo;
        qCWarning(platformLog, "Putting %s back from %s failed: %s", target.constData(),
                  recovery.constData(), std::strerror(error));
        return Recovery::RestoreFailed;
    }
    qCWarning(platformLog, "Put %s back from %s, which a writer that stopped part-way left",
              target.constData(), recovery.constData());
    return Recovery::Restored;
}

void AtomicFileWriter::removeLeftovers(const QString &realPath, std::chrono::milliseconds age,
                                       qint64 nowNs)
{
    const QFileInfo info(realPath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray prefix = temporaryPrefix(info.fileName());
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const qint64 cutoff = nowNs / 1000000 - age.count();
    QList<QByteArray> old;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Exactly the names mkostemp gives: the prefix and six characters.
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat file
        {
        };
        if (::lstat(path.constData(), &file) == 0 && S_ISREG(file.st_mode)
            && static_cast<qint64>(file.st_mtim.tv_sec) * 1000 + file.st_mtim.tv_nsec / 1000000
                   < cutoff)
            old << path;
    }
    if (::closedir(dir) != 0)
        qCWarning(platformLog, "Closing folder %s failed: %s", folder.constData(),
                  std::strerror(errno));
    // ENOENT: another writer removed it first. Any other failure leaves it for next time.
    for (const QByteArray &path : old) {
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            qCWarning(platformLog, "Removing leftover %s failed: %s", path.constData(),
                      std::strerror(errno));
    }
}

void AtomicFileWriter::discard()
{
    Native &native = *m_native;
    if (native.fd >= 0) {
        closeOrLog(native.fd, native.tempPath.constData());
        native.fd = -1;
    }
    if (!native.tempPath.isEmpty() && !m_givenTemporaryPath.isEmpty()) {
        // Its owner removes it.
        native.tempPath.clear();
    } else if (!native.tempPath.isEmpty()) {
        // A file left behind is removed by a later writer's removeLeftovers.
        if (::unlink(native.tempPath.constData()) != 0)
            qCWarning(platformLog, "Removing %s failed: %s", native.tempPath.constData(),
                      std::strerror(errno));
        native.tempPath.clear();
    }
    native.buffer.clear();
}

} // namespace platform
