#include "directory_lock.h"

#include "platform_log.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// How long a holder keeps trying to remove its lock while other clients have it open
// for a moment (a share refuses to remove what anybody holds open).
constexpr auto ReleaseTimeout = 2s;

qint64 nanoseconds(const struct timespec &time)
{
    return static_cast<qint64>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

qint64 wallClockNs()
{
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

// Of random length, so that waiters do not move in step; and shorter for a waiter that
// has waited a while than for one that came just now, so that a poster that posts again
// at once does not win every time and no waiter starves.
void waitingPause(qint64 waitedMs)
{
    const bool longWaiter = waitedMs > 200;
    const quint32 least = longWaiter ? 500 : 2000;
    const quint32 spread = longWaiter ? 1500 : 6000;
    QThread::usleep(least + QRandomGenerator::global()->bounded(spread));
}

void shortPause()
{
    QThread::usleep(1000 + QRandomGenerator::global()->bounded(3000));
}

// Removes a lock or a leftover of one: normally a directory, but a file of that name
// (left by an older version of the program) counts the same.
bool removeEntry(const QByteArray &path)
{
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    return S_ISDIR(info.st_mode) ? ::rmdir(path.constData()) == 0 : ::unlink(path.constData()) == 0;
}

bool removeWithRetry(const QByteArray &path)
{
    const QDeadlineTimer deadline(ReleaseTimeout);
    for (;;) {
        if (removeEntry(path))
            return true;
        const int error = errno;
        // EIO: a FUSE SMB client's moment of refusing everything.
        if ((error != EBUSY && error != EACCES && error != EAGAIN && error != EIO)
            || deadline.hasExpired())
            return false;
        shortPause();
    }
}

} // namespace

DirectoryLock::DirectoryLock(const QString &realPath, std::chrono::milliseconds staleTime)
    : m_path(QFile::encodeName(realPath)), m_staleTime(staleTime)
{
}

DirectoryLock::~DirectoryLock()
{
    unlock();
}

DirectoryLock::Result DirectoryLock::tryLock(std::chrono::milliseconds timeout)
{
    Q_ASSERT_X(!m_held, "DirectoryLock", "taken twice");
    const QDeadlineTimer deadline(timeout);
    const qint64 staleNs = std::chrono::nanoseconds(m_staleTime).count();
    for (;;) {
        if (::mkdir(m_path.constData(), 0777) == 0) {
            m_held = true;
            return Result::Locked;
        }
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            // The caller expects this of a folder that takes no new entries.
            qCInfo(platformLog, "Taking lock %s refused: %s", m_path.constData(),
                   std::strerror(error));
            return Result::NoPermission;
        }
        // A FUSE SMB client answers some creations of an existing name with EIO for a
        // while; whether the lock is there tells.
        if (error != EEXIST && error != EIO) {
            qCWarning(platformLog, "Taking lock %s failed: %s", m_path.constData(),
                      std::strerror(error));
            return Result::Failed;
        }
        struct stat info
        {
        };
        if (::lstat(m_path.constData(), &info) != 0) {
            if (deadline.hasExpired()) {
                if (error != EIO)
                    return Result::Busy;
                qCWarning(platformLog, "Taking lock %s failed: %s", m_path.constData(),
                          std::strerror(error));
                return Result::Failed;
            }
        } else {
            // A time stamp in the future (another clock ahead) counts as fresh.
            const qint64 stamp = nanoseconds(info.st_mtim);
            if (wallClockNs() - stamp > staleNs && takeOver(stamp) == Takeover::Removed)
                continue;
        }
        if (deadline.hasExpired())
            return Result::Busy;
        waitingPause(timeout.count() - deadline.remainingTime());
    }
}

DirectoryLock::Takeover DirectoryLock::takeOver(qint64 judgedTimeNs)
{
    const QByteArray aside =
        takeoverPrefix() + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    // Of several waiters that found it stale, exactly one renames it.
    if (::rename(m_path.constData(), aside.constData()) != 0)
        return Takeover::NotStale;
    struct stat moved
    {
    };
    if (::lstat(aside.constData(), &moved) != 0 || nanoseconds(moved.st_mtim) != judgedTimeNs) {
        // Between the look and the rename another waiter removed the stale lock and a live
        // holder took the name anew: what was renamed is that holder's lock; put it back.
        if (::rename(aside.constData(), m_path.constData()) != 0)
            qCWarning(platformLog, "Putting back live lock %s from %s failed: %s",
                      m_path.constData(), aside.constData(), std::strerror(errno));
        return Takeover::NotStale;
    }
    // One left behind goes with the leftovers once it is stale.
    if (!removeWithRetry(aside))
        qCWarning(platformLog, "Removing stale lock %s failed: %s", aside.constData(),
                  std::strerror(errno));
    removeLeftovers();
    return Takeover::Removed;
}

void DirectoryLock::removeLeftovers() const
{
    // Locks renamed aside by waiters that crashed before removing them.
    const qsizetype slash = m_path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? m_path.left(slash) : QByteArray("/");
    const QByteArray prefix = takeoverPrefix().mid(slash + 1);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const qint64 staleNs = std::chrono::nanoseconds(m_staleTime).count();
    QList<QByteArray> old;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix))
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat info
        {
        };
        if (::lstat(path.constData(), &info) == 0
            && wallClockNs() - nanoseconds(info.st_mtim) > staleNs)
            old << path;
    }
    if (::closedir(dir) != 0)
        qCWarning(platformLog, "Closing folder %s failed: %s", folder.constData(),
                  std::strerror(errno));
    for (const QByteArray &path : old) {
        if (!removeEntry(path))
            qCWarning(platformLog, "Removing leftover lock %s failed: %s", path.constData(),
                      std::strerror(errno));
    }
}

void DirectoryLock::unlock()
{
    if (!m_held)
        return;
    m_held = false;
    // Other clients judging its age may hold it open for a moment.
    if (!removeWithRetry(m_path))
        qCWarning(platformLog, "Releasing lock %s failed, it stays until it is stale: %s",
                  m_path.constData(), std::strerror(errno));
}

} // namespace platform
