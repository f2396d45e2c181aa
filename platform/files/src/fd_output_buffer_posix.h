// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Buffered writing to a file descriptor, and closing one, shared by the file writers.

#include <QByteArray>

namespace platform {

// Writes all of it, going on after interrupted calls. False when a write fails.
[[nodiscard]] bool writeAllToFd(int fd, const char *data, qsizetype size);

// Closes a descriptor whose close cannot lose anything that matters (nothing was written
// through it, or what was written is thrown away): a failure is only logged, and errno is
// left as it was, so the reason of an earlier failure survives for the caller's log.
void closeOrLog(int fd, const char *what);

class FdOutputBuffer
{
public:
    static constexpr qsizetype Capacity = 256 * 1024;

    // Appends, writing the buffer out to `fd` when it would overflow; a block as large as
    // the buffer goes straight through. False when a write failed.
    [[nodiscard]] bool write(int fd, const char *data, qsizetype size);
    [[nodiscard]] bool flush(int fd);
    void clear() { m_bytes.clear(); }

private:
    QByteArray m_bytes;
};

} // namespace platform
