// SPDX-License-Identifier: GPL-3.0-or-later
// The waiter's rule (step 6 of the lock): what it has seen, folded look by look, and the
// decision from it. No file access and no clock of its own, so one table tests it.
#include "directory_lock.h"

#include <cerrno>

namespace platform {

void LockLooks::noteShareAway(int error, RetryClock::TimePoint from, RetryClock::TimePoint to)
{
    // EEXIST is the lock being there; EINVAL is GVfs's answer to the creation of a folder
    // that another client creates at the same moment: both are answers of a share that is
    // there. Any other error while taking it (EIO, a lost connection) or a step that hung:
    // the share was away, and its holder could not refresh meanwhile.
    if ((error != 0 && error != EEXIST && error != EINVAL) || to - from > m_times.heldUp())
        m_shareAway = true;
}

void LockLooks::answered(int error, RetryClock::TimePoint askedAt, RetryClock::TimePoint answeredAt)
{
    noteShareAway(error, askedAt, answeredAt);
}

void LockLooks::add(const LockLook &look)
{
    noteShareAway(look.takeAnswer, look.askedAt, look.answeredAt);
    // A look that hung says nothing about the time it hung.
    if (look.shareAway || look.endedAt - look.startedAt > m_times.heldUp())
        m_shareAway = true;
    m_latest = look;
    m_serverNowNs.reset();
    m_changed = false;
    if (!look.exists)
        return;
    m_sawLock = true;
    if (m_shareAway) {
        // Seen anew, and by the steady clock only from now on.
        m_shareAway = false;
        m_serverClockTrusted = false;
        m_known = false;
    }
    const QByteArray key =
        look.holder
            ? look.holder->holder.computer + '~' + QByteArray::number(look.holder->holder.pid) + '~'
                  + QByteArray::number(look.holder->holder.processStart) + '~' + look.holder->token
            : look.what;
    // What a look shows counts from its end: it may have been so only then.
    if (!m_known || key != m_holderKey) {
        m_known = true;
        m_holderKey = key;
        m_what = look.what;
        m_holderSince = m_unchangedSince = look.endedAt;
        m_changed = true;
    } else if (look.what != m_what) {
        m_what = look.what;
        m_unchangedSince = look.endedAt;
        m_changed = true;
    }
}

bool LockLooks::wantsServerClock() const
{
    return m_latest.exists && m_serverClockTrusted
           && (m_changed || m_latest.startedAt - m_lastServerLook >= m_times.serverClockEvery());
}

void LockLooks::serverClockRead(std::optional<qint64> nowNs)
{
    m_lastServerLook = m_latest.startedAt;
    m_serverNowNs = nowNs;
}

void LockLooks::startAfresh()
{
    const bool sawLock = m_sawLock;
    *this = LockLooks(m_times);
    m_sawLock = sawLock;
}

LockDecision decide(const LockLooks &looks, RetryClock::TimePoint now)
{
    const LockLook &seen = looks.latest();
    const LockTimes &times = looks.times();
    if (!seen.exists) {
        // Released between the attempt and the look: at once. Else the share did not say.
        return seen.takeAnswer == EEXIST && !seen.shareAway ? LockDecision::Retry
                                                            : LockDecision::Wait;
    }
    if (seen.holderGone)
        return LockDecision::TakeOver;
    // Up to the start of the latest look: the lock may have changed during it.
    if (seen.startedAt - looks.unchangedSince() > times.stale())
        return LockDecision::TakeOver;
    // A stamp ahead of the server's now (touched by a clock that is ahead) says nothing.
    const std::optional<qint64> serverNow = looks.serverNowNs();
    if (looks.serverClockTrusted() && serverNow && seen.stampNs
        && *serverNow - *seen.stampNs > std::chrono::nanoseconds(times.stale()).count())
        return LockDecision::TakeOver;
    // A holder that refreshes but keeps it too long makes it busy; one that stands still is
    // waited for until its lock is stale. A lock that names nobody is busy after the
    // holder timeout unless the server's clock says it is stale.
    if (now - looks.holderSince() >= times.holderTimeout
        && (looks.unchangedSince() > looks.holderSince() || !seen.holder))
        return LockDecision::Busy;
    return LockDecision::Wait;
}

} // namespace platform
