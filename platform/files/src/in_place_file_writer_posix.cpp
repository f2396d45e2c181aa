// SPDX-License-Identifier: GPL-3.0-or-later
#include "in_place_file_writer.h"

#include "board_folder.h"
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

} // namespace

struct InPlaceFileWriter::Native
{
    FdOutputBuffer buffer;
    int spoolFd = -1;
};

InPlaceFileWriter::InPlaceFileWriter(FolderFileHandle &target, QString location)
    : m_target(target), m_location(std::move(location)), m_native(std::make_unique<Native>())
{
}

InPlaceFileWriter::~InPlaceFileWriter()
{
    discard();
}

bool InPlaceFileWriter::fail(const char *step, int error)
{
    qCWarning(platformLog, "Rewriting %s in place: %s failed: %s", qUtf8Printable(m_location),
              step, std::strerror(error));
    discard();
    return false;
}

bool InPlaceFileWriter::open()
{
    m_native->spoolFd = openSpool();
    if (m_native->spoolFd < 0)
        return fail("creating the spool file", errno);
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
        return fail("writing the spool file", errno);
    return true;
}

bool InPlaceFileWriter::flushBuffer()
{
    if (!m_native->buffer.flush(m_native->spoolFd))
        return fail("writing the spool file", errno);
    return true;
}

// Makes sure the file has room for the new content before any of its bytes is
// overwritten, so that a full disk stops the rewrite while the old content is still
// whole: the file is lengthened with zeros past its end, flushed (some network file
// systems report a full disk only then), and cut back on failure.
bool InPlaceFileWriter::ensureRoom()
{
    const std::optional<EntryState> state = m_target.describe();
    if (!state)
        return fail("asking for the file's length", errno);
    const qint64 oldSize = state->size;
    if (m_size <= oldSize)
        return true;
    const QByteArray zeros(FdOutputBuffer::Capacity, '\0');
    FolderResult result = m_target.seek(oldSize);
    for (qint64 at = oldSize; result && at < m_size; at += zeros.size())
        result = m_target.write(zeros.constData(), std::min<qint64>(zeros.size(), m_size - at));
    if (result)
        result = m_target.flush();
    if (result)
        return true;
    if (!m_target.resize(oldSize))
        qCWarning(platformLog, "Cutting %s back to %lld bytes failed, zeros stay at its end",
                  qUtf8Printable(m_location), static_cast<long long>(oldSize));
    return fail("making room for the new content", result.systemError);
}

// Copies the spool over the start of the target, cuts it there and flushes it. The step
// that failed, or nullptr.
const char *InPlaceFileWriter::copyBack()
{
    const int spoolFd = m_native->spoolFd;
    if (::lseek(spoolFd, 0, SEEK_SET) != 0 || !m_target.seek(0))
        return "rewinding";
    QByteArray block(FdOutputBuffer::Capacity, Qt::Uninitialized);
    for (qint64 copied = 0; copied < m_size;) {
        const ssize_t got = ::read(spoolFd, block.data(), static_cast<size_t>(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return "reading the spool file";
        if (!m_target.write(block.constData(), got))
            return "writing the file";
        copied += got;
    }
    if (!m_target.resize(m_size))
        return "cutting the file to length";
    if (!m_target.flush())
        return "flushing the file";
    return nullptr;
}

bool InPlaceFileWriter::commit()
{
    if (m_native->spoolFd < 0 || !flushBuffer() || !ensureRoom())
        return false;
    // No emptying first: the old content is overwritten from the start and cut at the end,
    // so the file is never empty on the way.
    if (const char *failed = copyBack())
        return fail(failed, errno);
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
