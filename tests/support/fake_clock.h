// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A steady clock that moves only when slept on; events fire as it passes their time. Tests
// of waits and stale times run on it in no time at all.

#include "retry_policy.h"

#include <functional>
#include <map>

namespace testing {

class FakeClock final : public platform::RetryClock
{
public:
    TimePoint now() const override { return m_now; }
    void sleep(std::chrono::microseconds pause) override
    {
        const TimePoint end = m_now + pause;
        while (!m_events.empty() && m_events.begin()->first <= end) {
            auto event = m_events.begin();
            m_now = std::max(m_now, event->first);
            auto action = std::move(event->second);
            m_events.erase(event);
            action();
        }
        m_now = end;
    }
    void at(std::chrono::milliseconds fromStart, std::function<void()> action)
    {
        m_events.emplace(TimePoint{} + fromStart, std::move(action));
    }
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - TimePoint{});
    }
    void reset()
    {
        m_now = {};
        m_events.clear();
    }

private:
    TimePoint m_now{};
    std::multimap<TimePoint, std::function<void()>> m_events;
};

} // namespace testing
