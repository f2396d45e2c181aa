// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shows that something queued on the event loop did not happen: one processEvents() call
// proves nothing, as it may return before a queued call runs. A call queued now runs after
// every call queued before it, so once it has run, so have they.

#include <QEventLoop>
#include <QTimer>

namespace testing {

inline constexpr int FenceTimeoutMs = 5000;

// Runs the event loop until a call queued now has run; false when it did not run in time.
[[nodiscard]] inline bool passQueuedCalls(int timeoutMs = FenceTimeoutMs)
{
    QEventLoop loop;
    bool passed = false;
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            passed = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return passed;
}

} // namespace testing
