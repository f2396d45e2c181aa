// SPDX-License-Identifier: GPL-3.0-or-later
#include "atomic_file_writer.h"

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

AtomicFileWriter::AtomicFileWriter(QString realPath, std::chrono::milliseconds replaceTimeout)
    : m_targetPath(std::move(realPath)), m_replaceTimeout(replaceTimeout),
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
    if (exists && S_ISLNK(old.st_mode)) {
        // The new file goes where the link points, so the link keeps leading to it.
        char real[PATH_MAX];
        if (::realpath(target.constData(), real)) {
            target = real;
            m_targetPath = QFile::decodeName(target);
        }
        exists = retryingTransientIo([&] { return currentAttributes(target, 0, old); }) == 0;
    }
    if (exists && !mayWriteFile(target))
        return fail(Error::TargetNotWritable, "opening the file for writing");

    Native &native = *m_native;
    native.hadTarget = exists;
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
    QByteArray path;
    // Readable by the owner at least while it is written, whatever the old file's mode.
    const mode_t mode = (native.mode & 0777) | 0600;
    native.fd = retryingTransientIo([&] { return createTemporary(prefix, mode, path); });
    if (native.fd < 0)
        return fail(errno == EACCES || errno == EPERM ? Error::CreateRefused : Error::CannotCreate,
                    "creating the temporary file");
    native.tempPath = path;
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
    if (!replaceOverTarget(native.tempPath, target))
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

void AtomicFileWriter::discard()
{
    Native &native = *m_native;
    if (native.fd >= 0) {
        closeOrLog(native.fd, native.tempPath.constData());
        native.fd = -1;
    }
    if (!native.tempPath.isEmpty()) {
        if (::unlink(native.tempPath.constData()) != 0)
            qCWarning(platformLog, "Removing %s failed: %s", native.tempPath.constData(),
                      std::strerror(errno));
        native.tempPath.clear();
    }
    native.buffer.clear();
}

} // namespace platform
