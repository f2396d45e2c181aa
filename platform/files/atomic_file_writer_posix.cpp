#include "atomic_file_writer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // some network file systems refuse this; the rename has happened anyway
    ::close(fd);
}

} // namespace

AtomicFileWriter::AtomicFileWriter(QString realPath, std::chrono::milliseconds replaceTimeout)
    : m_targetPath(std::move(realPath)), m_replaceTimeout(replaceTimeout)
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::fail(Error error)
{
    m_error = error;
    discard();
    return false;
}

bool AtomicFileWriter::open()
{
    QByteArray target = QFile::encodeName(m_targetPath);
    struct stat link {};
    if (::lstat(target.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The new file goes where the link points, so the link keeps leading to it.
        char real[PATH_MAX];
        if (::realpath(target.constData(), real)) {
            target = real;
            m_targetPath = QFile::decodeName(target);
        }
    }
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists) {
        // Ask the file system, not the mode bits: ACLs, root and read-only mounts all
        // answer differently from what the bits say.
        const int probe = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            return fail(Error::TargetNotWritable);
        ::close(probe);
    }

    const QFileInfo info(m_targetPath);
    QByteArray pattern = QFile::encodeName(info.absolutePath()) + '/'
        + temporaryPrefix(info.fileName()) + "XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0)
        return fail(errno == EACCES || errno == EPERM ? Error::CreateRefused : Error::CannotCreate);
    m_tempPath = pattern;

    m_hadTarget = exists;
    if (exists) {
        m_mode = old.st_mode & 07777;
        m_owner = old.st_uid;
        m_group = old.st_gid;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        m_mode = 0666 & ~mask;
    }
    return true;
}

bool AtomicFileWriter::write(const char *data, qsizetype size)
{
    if (m_fd < 0)
        return false;
    if (!m_buffer.write(m_fd, data, size))
        return fail(Error::WriteFailed);
    return true;
}

bool AtomicFileWriter::flushBuffer()
{
    if (!m_buffer.flush(m_fd))
        return fail(Error::WriteFailed);
    return true;
}

bool AtomicFileWriter::commit()
{
    if (m_fd < 0)
        return false;
    if (!flushBuffer())
        return false;
    if (m_hadTarget) {
        // Keep the file usable by its owner and the other users of a shared folder: the
        // owner where allowed (root only), else the group where allowed. Ownership goes
        // first, since a change of it clears set-group-ID, which the mode then puts back.
        if (::fchown(m_fd, m_owner, m_group) != 0
            && ::fchown(m_fd, static_cast<uid_t>(-1), m_group) != 0) {
            // not allowed for this user: the file keeps the folder's or the user's group
        }
    }
    ::fchmod(m_fd, m_mode);
    if (::fsync(m_fd) != 0 && errno != EINVAL)
        return fail(Error::WriteFailed);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        m_fd = -1;
        return fail(Error::WriteFailed);
    }
    const QByteArray target = QFile::encodeName(m_targetPath);
    const QDeadlineTimer deadline(m_replaceTimeout);
    while (::rename(m_tempPath.constData(), target.constData()) != 0) {
        const int error = errno;
        if (!isTargetInUse(error))
            return fail(Error::WriteFailed);
        if (deadline.hasExpired())
            return fail(Error::ReplaceRefused);
        // Readers keep the file open for a moment only.
        QThread::usleep(2000 + QRandomGenerator::global()->bounded(8000));
    }
    m_tempPath.clear();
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
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 cutoff = static_cast<qint64>(now.tv_sec) * 1000
        + now.tv_nsec / 1000000 - age.count();
    QList<QByteArray> old;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Exactly the names mkostemp gives: the prefix and six characters.
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat file {};
        if (::lstat(path.constData(), &file) == 0 && S_ISREG(file.st_mode)
            && static_cast<qint64>(file.st_mtim.tv_sec) * 1000 + file.st_mtim.tv_nsec / 1000000
                < cutoff)
            old << path;
    }
    ::closedir(dir);
    for (const QByteArray &path : old)
        ::unlink(path.constData());
}

void AtomicFileWriter::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
    }
    m_buffer.clear();
}

} // namespace platform
