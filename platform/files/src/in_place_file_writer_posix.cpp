// SPDX-License-Identifier: GPL-3.0-or-later
#include "in_place_file_writer.h"

#include "fd_output_buffer_posix.h"
#include "platform_log.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    struct stat info
    {
    };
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
    if (!ok) {
        const int reason = errno;
        if (::ftruncate(fd, oldSize) != 0)
            qCWarning(platformLog,
                      "Cutting a file back to %lld bytes failed, zeros stay at its "
                      "end: %s",
                      static_cast<long long>(oldSize), std::strerror(errno));
        errno = reason;
    }
    return ok;
}

bool isRefusedWithoutTruncation(int error)
{
    return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// Opens the target for writing without truncating it. A client that refuses that (GVfs)
// is asked whether the user may write at all; `truncateFirst` then tells the caller that
// only an opening that empties the file is to be had.
int openTarget(const QByteArray &target, bool &truncateFirst)
{
    truncateFirst = false;
    // Never through a link put in the file's place since the caller resolved it.
    const int fd = ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || !isRefusedWithoutTruncation(errno))
        return fd;
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return -1;
    truncateFirst = true;
    return -2;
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
    // Unnamed at once, so that the spooled text goes with the descriptor.
    if (named >= 0 && ::unlink(pattern.constData()) != 0)
        qCWarning(platformLog, "Removing the name of spool file %s failed, it stays: %s",
                  pattern.constData(), std::strerror(errno));
    return named;
}

// Copies `size` bytes from the start of the spool over the start of `fd`, cuts it there
// and flushes it. The step that failed, with errno telling why, or nullptr.
const char *copyBack(int spoolFd, int fd, qint64 size)
{
    if (::lseek(spoolFd, 0, SEEK_SET) != 0)
        return "rewinding the spool file";
    QByteArray block(FdOutputBuffer::Capacity, Qt::Uninitialized);
    qint64 copied = 0;
    while (copied < size) {
        const ssize_t got = ::read(spoolFd, block.data(), static_cast<size_t>(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return "reading the spool file";
        if (!writeAllToFd(fd, block.constData(), got))
            return "writing the file";
        copied += got;
    }
    if (::ftruncate(fd, size) != 0)
        return "cutting the file to length";
    if (::fsync(fd) != 0 && errno != EINVAL)
        return "flushing the file";
    return nullptr;
}

} // namespace

struct InPlaceFileWriter::Native
{
    FdOutputBuffer buffer;
    int spoolFd = -1;
};

InPlaceFileWriter::InPlaceFileWriter(QString realPath)
    : m_targetPath(std::move(realPath)), m_native(std::make_unique<Native>())
{
}

InPlaceFileWriter::~InPlaceFileWriter()
{
    discard();
}

bool InPlaceFileWriter::fail(const char *step)
{
    qCWarning(platformLog, "Rewriting %s in place: %s failed: %s", qUtf8Printable(m_targetPath),
              step, std::strerror(errno));
    discard();
    return false;
}

bool InPlaceFileWriter::open()
{
    const QByteArray target = QFile::encodeName(m_targetPath);
    bool truncateFirst = false;
    const int probe = openTarget(target, truncateFirst);
    if (probe == -1)
        return fail("opening the file for writing");
    if (probe >= 0)
        closeOrLog(probe, target.constData());
    m_native->spoolFd = openSpool();
    if (m_native->spoolFd < 0)
        return fail("creating the spool file");
    m_size = 0;
    return true;
}

bool InPlaceFileWriter::write(const char *data, qsizetype size)
{
    Native &native = *m_native;
    if (native.spoolFd < 0)
        return false;
    m_size += size;
    if (!native.buffer.write(native.spoolFd, data, size))
        return fail("writing the spool file");
    return true;
}

bool InPlaceFileWriter::flushBuffer()
{
    if (!m_native->buffer.flush(m_native->spoolFd))
        return fail("writing the spool file");
    return true;
}

bool InPlaceFileWriter::commit()
{
    if (m_native->spoolFd < 0 || !flushBuffer())
        return false;
    const QByteArray target = QFile::encodeName(m_targetPath);
    // No O_TRUNC: the old content is overwritten from the start and cut at the end, so
    // the file is never empty on the way. A client that only opens an existing file for
    // writing by emptying it (GVfs) gets the whole spooled content at once after that:
    // there a failure of the share during the copy leaves the board short.
    bool truncateFirst = false;
    int fd = openTarget(target, truncateFirst);
    if (truncateFirst) {
        qCInfo(platformLog, "Rewriting %s in place: this client empties the file first",
               target.constData());
        fd = ::open(target.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0)
        return fail("opening the file for writing");
    if (!truncateFirst && !ensureRoom(fd, m_size)) {
        closeOrLog(fd, target.constData());
        return fail("making room for the new content");
    }
    if (const char *failed = copyBack(m_native->spoolFd, fd, m_size)) {
        closeOrLog(fd, target.constData());
        return fail(failed);
    }
    if (::close(fd) != 0)
        return fail("closing the file");
    discard();
    return true;
}

void InPlaceFileWriter::discard()
{
    Native &native = *m_native;
    if (native.spoolFd >= 0) {
        closeOrLog(native.spoolFd, "the spool file");
        native.spoolFd = -1;
    }
    native.buffer.clear();
}

} // namespace platform
