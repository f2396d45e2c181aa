#include "atomic_file_writer.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {


void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // some network file systems refuse this; the rename has happened anyway
    ::close(fd);
}

} // namespace

AtomicFileWriter::AtomicFileWriter(QString realPath) : m_targetPath(std::move(realPath)) {}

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
    const QByteArray target = QFile::encodeName(m_targetPath);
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
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QLatin1String("/.")
                                           + info.fileName() + QLatin1String(".XXXXXX"));
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0)
        return fail(Error::CannotCreate);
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
    if (::rename(m_tempPath.constData(), target.constData()) != 0)
        return fail(Error::WriteFailed);
    m_tempPath.clear();
    syncFolder(QFile::encodeName(QFileInfo(m_targetPath).absolutePath()));
    return true;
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
