// SPDX-License-Identifier: GPL-3.0-or-later
#include "fd_output_buffer_posix.h"

#include "platform_log.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform {

// Gathers small writes in memory and hands them to a descriptor in larger pieces. The buffer keeps
// no descriptor of its own, so a caller must flush to the same one before closing it; bytes still
// held at destruction are not written.
bool writeAllToFd(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the block, so the rest goes out in the next round.
        data += written;
        size -= written;
    }
    return true;
}

void closeOrLog(int fd, const char *what)
{
    const int earlier = errno;
    if (::close(fd) != 0)
        qCWarning(platformLog, "Closing %s failed: %s", what, std::strerror(errno));
    errno = earlier;
}

bool FdOutputBuffer::write(int fd, const char *data, qsizetype size)
{
    // Held bytes go first even when the new block bypasses the buffer, which keeps the output in
    // order.
    if (m_bytes.size() + size > Capacity && !flush(fd))
        return false;
    if (size >= Capacity)
        return writeAllToFd(fd, data, size);
    if (m_bytes.capacity() < Capacity)
        m_bytes.reserve(Capacity);
    m_bytes.append(data, size);
    return true;
}

bool FdOutputBuffer::flush(int fd)
{
    if (!writeAllToFd(fd, m_bytes.constData(), m_bytes.size()))
        return false;
    m_bytes.clear();
    return true;
}

} // namespace platform
