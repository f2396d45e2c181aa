#include "file_lock.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

namespace platform {

FileLock::FileLock(const QString &realPath, std::chrono::milliseconds staleTime)
    : m_lock(realPath)
{
    m_lock.setStaleLockTime(staleTime);
}

FileLock::~FileLock()
{
    m_lock.unlock();
}

FileLock::Result FileLock::tryLock(std::chrono::milliseconds timeout)
{
    // QLockFile's own waiting doubles its pause up to seconds, so a poster that posts
    // again at once would win every time and the others would starve; short pauses of
    // random length give every waiter its chance.
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        if (m_lock.tryLock(0))
            return Result::Locked;
        if (m_lock.error() != QLockFile::LockFailedError)
            return Result::CannotCreate;
        if (deadline.hasExpired())
            return Result::Busy;
        QThread::msleep(1 + QRandomGenerator::global()->bounded(4));
    }
}

} // namespace platform
