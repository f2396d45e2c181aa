// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waits that run the event loop until something reports a change and only then look again,
// so nothing sleeps between looks: the web engine runs its tasks on the test's thread, and
// a polling wait starves them.

#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace testing {

inline constexpr int SignalTimeoutMs = 5000;

// Runs the event loop until `done()` holds, looking again each time a signal that `watch`
// connects to the loop's quit() has been handled in full; false when the timeout comes
// first. `watch` is called for each round, so it may watch objects that came up meanwhile.
template <typename Watch, typename Condition>
bool waitUntilWoken(Watch watch, Condition done, int timeoutMs = SignalTimeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        watch(loop);
        timeout.start(int(deadline.remainingTime()));
        loop.exec();
    }
    return true;
}

// Runs the event loop until `done()` holds, looking again each time `sender` sends
// `signal`; false when the timeout comes first. The look comes after every handler of the
// signal has run.
template <typename Sender, typename Signal, typename Condition>
bool waitUntil(const Sender *sender, Signal signal, Condition done, int timeoutMs = SignalTimeoutMs)
{
    return waitUntilWoken(
        [&](QEventLoop &loop) { QObject::connect(sender, signal, &loop, &QEventLoop::quit); }, done,
        timeoutMs);
}

// Ends the loop after `target` has handled an event of one type.
class EventWatch final : public QObject
{
public:
    // Goes with the loop.
    EventWatch(QObject *target, QEvent::Type type, QEventLoop &loop)
        : QObject(&loop), m_target(target), m_type(type), m_loop(loop)
    {
        m_target->installEventFilter(this);
    }
    ~EventWatch() override
    {
        if (m_target)
            m_target->removeEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The loop ends once the event has been handled, so the look sees its effect.
        if (watched == m_target && event->type() == m_type)
            m_loop.quit();
        return false;
    }

private:
    QPointer<QObject> m_target;
    QEvent::Type m_type;
    QEventLoop &m_loop;
};

// Runs the event loop until `done()` holds, looking again each time `target` has handled an
// event of `type` (a resize, a show, a hide); false when the timeout comes first.
template <typename Condition>
bool waitUntilEvent(QObject *target, QEvent::Type type, Condition done,
                    int timeoutMs = SignalTimeoutMs)
{
    return waitUntilWoken([&](QEventLoop &loop) { new EventWatch(target, type, loop); }, done,
                          timeoutMs);
}

// Runs the event loop until the object is gone; true at once when it is gone already.
template <typename T>
bool waitForDestroyed(const QPointer<T> &object, int timeoutMs = SignalTimeoutMs)
{
    return waitUntilWoken(
        [&](QEventLoop &loop) {
            QObject::connect(object.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
        },
        [&] { return object.isNull(); }, timeoutMs);
}

} // namespace testing
