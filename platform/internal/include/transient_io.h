#pragma once
// A FUSE SMB client answers requests with EIO for a moment after a failure of its own (its
// negative cache), though nothing is wrong with the share: such a call is tried again for
// a short, bounded time before its failure counts.

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <chrono>

namespace platform {

inline constexpr std::chrono::milliseconds TransientIoTime{2000};

// `call` returns a negative value and sets errno on failure, as system calls do; errno is
// the failed call's own when this returns.
template <typename Call>
auto retryingTransientIo(Call call)
{
    const QDeadlineTimer deadline(TransientIoTime);
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EIO || deadline.hasExpired())
            return result;
        QThread::usleep(2000 + QRandomGenerator::global()->bounded(8000));
    }
}

} // namespace platform
