// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long and how often a step on a share is tried again: a deadline, a first pause and
// the factor by which each pause grows up to a longest one. Every retry of the file layer
// (a FUSE client's EIO, the board's lock, the replace, the look again at a board) goes
// through this one policy, with the clock and the sleep passed in, so that tests of it
// run on a fake clock in no time.

#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace platform {

struct RetryPolicy
{
    std::chrono::milliseconds deadline{2000};
    std::chrono::microseconds firstPause{2000};
    double growth = 1.5;
    std::chrono::microseconds longestPause{20000};
};

// The time that retries measure and the pause between them. Steady time: a workstation
// clock that is set or wrong does not shorten or stretch a wait.
class RetryClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RetryClock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleep(std::chrono::microseconds pause) = 0;

    // The machine's steady clock and a real sleep; safe from any thread.
    static RetryClock &system();
};

class SystemRetryClock final : public RetryClock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::microseconds pause) override
    {
        QThread::usleep(static_cast<unsigned long>(std::max<qint64>(pause.count(), 0)));
    }
};

inline RetryClock &RetryClock::system()
{
    static SystemRetryClock clock;
    return clock;
}

// One run of retries under a policy:
//   Retry retry(policy, clock);
//   while (!attempt()) if (!retry.pause()) return gaveUp;
class Retry
{
public:
    explicit Retry(const RetryPolicy &policy, RetryClock &clock = RetryClock::system())
        : m_policy(policy), m_clock(&clock), m_start(clock.now()), m_end(m_start + policy.deadline),
          m_pause(policy.firstPause)
    {
    }

    // Sleeps before the next attempt; false (and no sleep) once the deadline has passed.
    // Each pause is of random length between half and all of the current one, so that
    // several workstations that failed together do not try again in step; the last one
    // ends at the deadline, so an attempt is made right then.
    [[nodiscard]] bool pause()
    {
        const RetryClock::TimePoint now = m_clock->now();
        if (now >= m_end)
            return false;
        const qint64 full = m_pause.count();
        const qint64 half = full / 2;
        const qint64 spread = full - half;
        auto pause = std::chrono::microseconds(
            half + (spread > 0 ? QRandomGenerator::global()->bounded(spread + 1) : 0));
        pause = std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(m_end - now));
        m_clock->sleep(pause);
        m_pause = std::min(std::chrono::microseconds(static_cast<qint64>(full * m_policy.growth)),
                           m_policy.longestPause);
        m_pause = std::max(m_pause, std::chrono::microseconds(1));
        return true;
    }

    bool expired() const { return m_clock->now() >= m_end; }
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - m_start);
    }
    // Moves the deadline to `fromNow` after this moment (never before the start).
    void extend(std::chrono::milliseconds fromNow)
    {
        m_end = std::max(m_end, m_clock->now() + fromNow);
    }
    RetryClock &clock() const { return *m_clock; }

private:
    RetryPolicy m_policy;
    RetryClock *m_clock;
    RetryClock::TimePoint m_start;
    RetryClock::TimePoint m_end;
    std::chrono::microseconds m_pause;
};

} // namespace platform
