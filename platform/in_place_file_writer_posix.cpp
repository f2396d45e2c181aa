/*
 * Collects new content in an unnamed temporary file and copies it over the target only on commit,
 * so the target keeps its old bytes until then. The order is open, any number of writes, then
 * commit. Any failure records its error and drops the spool, after which write and commit return
 * false until open succeeds again.
 */
#include "in_place_file_writer.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {


int openSpool()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
#ifdef O_TMPFILE
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Reached also when the folder's file system refuses O_TMPFILE. mkostemp fills in the X's in
    // place, so the unlink below removes the real name and closing the descriptor frees the file.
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
    // Without O_CREAT or O_TRUNC this only tests access: a missing target fails and an existing
    // one keeps its content.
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
    QByteArray block(FdOutputBuffer::Capacity, Qt::Uninitialized);
    // Writing left the shared offset at the spool's end.
    bool ok = ::lseek(m_spoolFd, 0, SEEK_SET) == 0;
    qint64 copied = 0;
    while (ok && copied < m_size) {
        const ssize_t got = ::read(m_spoolFd, block.data(), static_cast<size_t>(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 before m_size bytes means the spool is too short, which counts as failure.
        ok = got > 0 && writeAllToFd(fd, block.constData(), got);
        copied += got;
    }
    // With 100 old bytes and 40 new ones, this cuts the last 60; with m_size 0 it empties the
    // file.
    ok = ok && ::ftruncate(fd, m_size) == 0;
    // EINVAL means the target does not support syncing.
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
