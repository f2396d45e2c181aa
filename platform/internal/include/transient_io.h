// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A FUSE SMB client answers requests with EIO for a moment after a failure of its own (its
// negative cache), though nothing is wrong with the share: such a call is tried again for
// a short, bounded time before its failure counts.

#include "retry_policy.h"

#include <cerrno>
#include <chrono>

namespace platform {

inline constexpr RetryPolicy TransientIoPolicy{std::chrono::milliseconds(2000),
                                               std::chrono::microseconds(2000), 1.5,
                                               std::chrono::microseconds(50000)};

// `call` returns a negative value and sets errno on failure, as system calls do; errno is
// the failed call's own when this returns.
template <typename Call>
auto retryingTransientIo(Call call, const RetryPolicy &policy = TransientIoPolicy,
                         RetryClock &clock = RetryClock::system())
{
    Retry retry(policy, clock);
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EIO)
            return result;
        const int error = errno;
        if (!retry.pause()) {
            errno = error;
            return result;
        }
    }
}

} // namespace platform
