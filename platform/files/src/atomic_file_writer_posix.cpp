#include "atomic_file_writer.h"

#include "fd_output_buffer_posix.h"
#include "platform_log.h"
#include "transient_io.h"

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
    discard();
    return false;
}

bool AtomicFileWriter::open()
{
    QByteArray target = QFile::encodeName(m_targetPath);
    struct stat link
    {
    };
    if (::lstat(target.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The new file goes where the link points, so the link keeps leading to it.
        char real[PATH_MAX];
        if (::realpath(target.constData(), real)) {
            target = real;
            m_targetPath = QFile::decodeName(target);
        }
    }
    struct stat old
    {
    };
    const bool exists = retryingTransientIo([&] { return ::stat(target.constData(), &old); }) == 0;
    if (exists) {
        // Ask the file system, not the mode bits: ACLs, root and read-only mounts all
        // answer differently from what the bits say.
        const int probe = retryingTransientIo(
            [&] { return ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY); });
        if (probe < 0)
            return fail(Error::TargetNotWritable, "opening the file for writing");
        closeOrLog(probe, target.constData());
    }

    Native &native = *m_native;
    const QFileInfo info(m_targetPath);
    const QByteArray prefix =
        QFile::encodeName(info.absolutePath()) + '/' + temporaryPrefix(info.fileName());
    QByteArray pattern;
    native.fd = retryingTransientIo([&] {
        pattern = prefix + "XXXXXX";
        return ::mkostemp(pattern.data(), O_CLOEXEC);
    });
    if (native.fd < 0)
        return fail(errno == EACCES || errno == EPERM ? Error::CreateRefused : Error::CannotCreate,
                    "creating the temporary file");
    native.tempPath = pattern;

    native.hadTarget = exists;
    if (exists) {
        native.mode = old.st_mode & 07777;
        native.owner = old.st_uid;
        native.group = old.st_gid;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        native.mode = 0666 & ~mask;
    }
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
    if (native.hadTarget) {
        // Keep the file usable by its owner and the other users of a shared folder: the
        // owner where allowed (root only), else the group where allowed. Ownership goes
        // first, since a change of it clears set-group-ID, which the mode then puts back.
        if (::fchown(native.fd, native.owner, native.group) != 0
            && ::fchown(native.fd, static_cast<uid_t>(-1), native.group) != 0) {
            // not allowed for this user: the file keeps the folder's or the user's group
        }
    }
    // A file system that keeps no modes may refuse this; the content is whole either way
    // and such a share gives the file modes of its own, so the post goes on.
    if (::fchmod(native.fd, native.mode) != 0)
        qCWarning(platformLog, "Writing %s: keeping the mode %o failed: %s",
                  qUtf8Printable(m_targetPath), static_cast<unsigned>(native.mode),
                  std::strerror(errno));
    if (::fsync(native.fd) != 0 && errno != EINVAL)
        return fail(Error::WriteFailed, "flushing the temporary file");
    const int fd = native.fd;
    native.fd = -1;
    if (::close(fd) != 0)
        return fail(Error::WriteFailed, "closing the temporary file");
    const QByteArray target = QFile::encodeName(m_targetPath);
    const QDeadlineTimer deadline(m_replaceTimeout);
    while (::rename(native.tempPath.constData(), target.constData()) != 0) {
        const int error = errno;
        if (!isTargetInUse(error))
            return fail(Error::WriteFailed, "renaming over the file");
        if (deadline.hasExpired())
            return fail(Error::ReplaceRefused, "renaming over the file in use");
        // Readers keep the file open for a moment only.
        QThread::usleep(2000 + QRandomGenerator::global()->bounded(8000));
    }
    native.tempPath.clear();
    syncFolder(QFile::encodeName(QFileInfo(m_targetPath).absolutePath()));
    return true;
}

void AtomicFileWriter::removeLeftovers(const QString &realPath, std::chrono::milliseconds age)
{
    const QFileInfo info(realPath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray prefix = temporaryPrefix(info.fileName());
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 cutoff =
        static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - age.count();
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
    if (!native.tempPath.isEmpty()) {
        // A file left behind is removed by a later writer's removeLeftovers.
        if (::unlink(native.tempPath.constData()) != 0)
            qCWarning(platformLog, "Removing %s failed: %s", native.tempPath.constData(),
                      std::strerror(errno));
        native.tempPath.clear();
    }
    native.buffer.clear();
}

} // namespace platform
