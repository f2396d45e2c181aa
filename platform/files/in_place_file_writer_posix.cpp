#include "in_place_file_writer.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Makes sure the file has room for `size` bytes before any of its bytes is overwritten,
// so that a full disk stops the rewrite while the old content is still whole. Where the
// file system cannot reserve room, the file is lengthened with zeros past its end
// instead; on failure it is cut back to its old length.
bool ensureRoom(int fd, qint64 size)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    const qint64 oldSize = info.st_size;
    if (size <= oldSize)
        return true;
#ifdef FALLOC_FL_KEEP_SIZE
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return false;
#endif
    const QByteArray zeros(FdOutputBuffer::Capacity, '\0');
    bool ok = true;
    for (qint64 at = oldSize; ok && at < size;) {
        const qint64 chunk = std::min<qint64>(zeros.size(), size - at);
        const ssize_t written = ::pwrite(fd, zeros.constData(), static_cast<size_t>(chunk), at);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        at += written;
    }
    // Some network file systems report a full disk only when the data is flushed.
    ok = ok && (::fsync(fd) == 0 || errno == EINVAL);
    if (!ok)
        (void)::ftruncate(fd, oldSize);
    return ok;
}


int openSpool()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
#ifdef O_TMPFILE
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    QByteArray pattern = folder + "/zepa-spool.XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(pattern.constData());
    return named;
}

} // namespace

InPlaceFileWriter::InPlaceFileWriter(QString realPath) : m_targetPath(std::move(realPath)) {}

InPlaceFileWriter::~InPlaceFileWriter()
{
    discard();
}

bool InPlaceFileWriter::fail(Error error)
{
    m_error = error;
    discard();
    return false;
}

bool InPlaceFileWriter::open()
{
    const QByteArray target = QFile::encodeName(m_targetPath);
    const int probe = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0)
        return fail(Error::TargetNotWritable);
    ::close(probe);
    m_spoolFd = openSpool();
    if (m_spoolFd < 0)
        return fail(Error::CannotSpool);
    m_size = 0;
    return true;
}

bool InPlaceFileWriter::write(const char *data, qsizetype size)
{
    if (m_spoolFd < 0)
        return false;
    m_size += size;
    if (!m_buffer.write(m_spoolFd, data, size))
        return fail(Error::CannotSpool);
    return true;
}

bool InPlaceFileWriter::flushBuffer()
{
    if (!m_buffer.flush(m_spoolFd))
        return fail(Error::CannotSpool);
    return true;
}

bool InPlaceFileWriter::commit()
{
    if (m_spoolFd < 0 || !flushBuffer())
        return false;
    const QByteArray target = QFile::encodeName(m_targetPath);
    // No O_TRUNC: the old content is overwritten from the start and cut at the end, so
    // the file is never empty on the way.
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(Error::TargetNotWritable);
    if (!ensureRoom(fd, m_size)) {
        ::close(fd);
        return fail(Error::NoRoom);
    }
    QByteArray block(FdOutputBuffer::Capacity, Qt::Uninitialized);
    bool ok = ::lseek(m_spoolFd, 0, SEEK_SET) == 0;
    qint64 copied = 0;
    while (ok && copied < m_size) {
        const ssize_t got = ::read(m_spoolFd, block.data(), static_cast<size_t>(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        ok = got > 0 && writeAllToFd(fd, block.constData(), got);
        copied += got;
    }
    ok = ok && ::ftruncate(fd, m_size) == 0;
    ok = ok && (::fsync(fd) == 0 || errno == EINVAL);
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        return fail(Error::WriteFailed);
    discard();
    return true;
}

void InPlaceFileWriter::discard()
{
    if (m_spoolFd >= 0) {
        ::close(m_spoolFd);
        m_spoolFd = -1;
    }
    m_buffer.clear();
}

} // namespace platform
