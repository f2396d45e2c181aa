// SPDX-License-Identifier: GPL-3.0-or-later
#include "directory_lock.h"

#include "platform_log.h"
#include "system_info.h"
#include "transient_io.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr char HolderPrefix[] = "holder~";
constexpr char ClockPrefix[] = ".zepa-clock-";

qint64 nanoseconds(const struct timespec &time)
{
    return static_cast<qint64>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

QByteArray randomName()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// Errors after which the same step may well succeed a moment later on a share: a FUSE
// client's moment of EIO, a file that another client holds open, a server that is away
// (the mounts answer ENOENT or EIO then, and come back by themselves).
bool isTransient(int error)
{
    return error == EIO || error == EBUSY || error == EAGAIN || error == EACCES
           || error == ETIMEDOUT || error == ECONNABORTED || error == ECONNRESET
           || error == ENOTCONN || error == EHOSTDOWN;
}

// Runs `call(folderFd, name)` on the last name of `path` in its folder, which is opened
// without following a link: a lock folder that someone replaced by a symbolic link is
// never worked in, whatever it leads to. A link there reads as the folder being gone.
template <typename Call>
int inFolder(const QByteArray &path, Call call)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray("/");
    const int dirFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ENOTDIR || errno == ELOOP ? ENOENT : errno;
    const int error = call(dirFd, path.constData() + slash + 1) == 0 ? 0 : errno;
    ::close(dirFd);
    return error;
}

class SystemLockFiles final : public LockFiles
{
public:
    int makeFolder(const QByteArray &path) override
    {
        return inFolder(path, [](int dir, const char *name) { return ::mkdirat(dir, name, 0777); });
    }
    int removeFolder(const QByteArray &path) override
    {
        return inFolder(path, [](int dir, const char *name) {
            return ::unlinkat(dir, name, AT_REMOVEDIR);
        });
    }
    int createFile(const QByteArray &path) override
    {
        return inFolder(path, [](int dir, const char *name) {
            const int fd = ::openat(dir, name,
                                    O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                    0666);
            return fd < 0 ? -1 : ::close(fd);
        });
    }
    int removeFile(const QByteArray &path) override
    {
        return inFolder(path, [](int dir, const char *name) { return ::unlinkat(dir, name, 0); });
    }
    int rename(const QByteArray &from, const QByteArray &to) override
    {
        // Never over what is there: a lock put back must not replace an empty folder
        // that another poster has just made and not named yet. FUSE SMB clients cannot
        // say so, and refuse to rename a folder over a folder anyway.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE)
            == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
            return errno;
        return result(::rename(from.constData(), to.constData()));
    }
    int list(const QByteArray &folder, QList<QByteArray> &names) override
    {
        names.clear();
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOTDIR || errno == ELOOP ? ENOENT : errno;
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        const int error = errno;
        ::closedir(dir);
        return error;
    }
    int stamp(const QByteArray &path, bool &isFolder, qint64 &stampNs) override
    {
        struct stat info
        {
        };
        const int error = inFolder(path, [&](int dir, const char *name) {
            return ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW);
        });
        if (error != 0)
            return error;
        isFolder = S_ISDIR(info.st_mode);
        stampNs = nanoseconds(info.st_mtim);
        return 0;
    }
    std::optional<qint64> serverNow(const QByteArray &folder) override
    {
        // A created file takes the server's clock; a name of its own each time, so no
        // client has its attributes cached.
        const QByteArray path = folder + '/' + ClockPrefix + randomName();
        const int fd =
            ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
            return std::nullopt;
        struct stat info
        {
        };
        const bool known = ::fstat(fd, &info) == 0;
        ::close(fd);
        // A share client may still be closing it for a moment (EBUSY).
        Retry retry(TransientIoPolicy);
        while (::unlink(path.constData()) != 0) {
            if (!isTransient(errno) || !retry.pause()) {
                qCWarning(platformLog, "Removing clock file %s failed: %s", path.constData(),
                          std::strerror(errno));
                break;
            }
        }
        if (!known)
            return std::nullopt;
        return nanoseconds(info.st_mtim);
    }
    bool processRuns(qint64 pid, quint64 processStart) override
    {
        const std::optional<quint64> start = processStartTime(pid);
        return start && *start == processStart;
    }

private:
    static int result(int returned) { return returned == 0 ? 0 : errno; }
};

} // namespace

LockFiles &LockFiles::system()
{
    static SystemLockFiles files;
    return files;
}

LockHolder LockHolder::thisProcess()
{
    const qint64 pid = processId();
    return {computerName().toUtf8(), pid, processStartTime(pid).value_or(0)};
}

QByteArray DirectoryLock::holderFileName(const LockHolder &holder, const QByteArray &token,
                                         quint64 count)
{
    return HolderPrefix + holder.computer.toPercentEncoding({}, "~") + '~'
           + QByteArray::number(holder.pid) + '~' + QByteArray::number(holder.processStart) + '~'
           + token + '~' + QByteArray::number(count);
}

std::optional<DirectoryLock::HolderFile> DirectoryLock::parseHolderFile(const QByteArray &name)
{
    if (!name.startsWith(HolderPrefix))
        return std::nullopt;
    const QList<QByteArray> parts = name.mid(sizeof HolderPrefix - 1).split('~');
    if (parts.size() != 5)
        return std::nullopt;
    bool pidOk = false;
    bool startOk = false;
    bool countOk = false;
    HolderFile file{{QByteArray::fromPercentEncoding(parts[0]), parts[1].toLongLong(&pidOk),
                     parts[2].toULongLong(&startOk)},
                    parts[3],
                    parts[4].toULongLong(&countOk)};
    if (!pidOk || !startOk || !countOk)
        return std::nullopt;
    return file;
}

DirectoryLock::DirectoryLock(const QString &realPath, const LockTimes &times, LockFiles &files,
                             RetryClock &clock, Refreshing refreshing, const LockHolder &holder)
    : m_path(QFile::encodeName(realPath)), m_times(times), m_files(files), m_clock(clock),
      m_refreshing(refreshing), m_holder(holder)
{
}

DirectoryLock::~DirectoryLock()
{
    unlock();
}

QByteArray DirectoryLock::folder() const
{
    const qsizetype slash = m_path.lastIndexOf('/');
    return slash > 0 ? m_path.left(slash) : QByteArray("/");
}

QString DirectoryLock::firstHolderFilePath() const
{
    return QFile::decodeName(m_path + '/' + holderFileName(m_holder, m_token, 0));
}

int DirectoryLock::nameHolder()
{
    std::lock_guard guard(m_mutex);
    const QByteArray first = m_path + '/' + holderFileName(m_holder, m_token, 0);
    int created = m_files.createFile(first);
    Retry again(TransientIoPolicy, m_clock);
    while (created != 0 && isTransient(created) && again.pause())
        created = m_files.createFile(first);
    if (created == 0) {
        m_firstInUse = false;
        m_firstGone = false;
    }
    return created;
}

void DirectoryLock::firstHolderFileGone()
{
    std::lock_guard guard(m_mutex);
    m_firstInUse = false;
    m_firstStays = false;
    m_firstGone = m_count == 0;
}

void DirectoryLock::firstHolderFileLeft()
{
    std::lock_guard guard(m_mutex);
    m_firstInUse = false;
}

DirectoryLock::Result DirectoryLock::tryLock(FirstHolderFile first)
{
    Q_ASSERT_X(!m_held, "DirectoryLock", "taken twice");
    m_tookOver = false;
    m_lost = false;
    Retry wait({m_times.longestWait, m_times.firstPause, 1.5, m_times.longestPause}, m_clock);
    Retry holderWait({m_times.holderTimeout, 0us, 1.0, 0us}, m_clock);
    QByteArray lastSeen; // the holder file (or stamp) at the last look
    QByteArray lastKey;  // the holder and its token at the last look
    RetryClock::TimePoint seenSince = m_clock.now();
    RetryClock::TimePoint holderSeenSince = seenSince;
    RetryClock::TimePoint lastLook = seenSince;
    RetryClock::TimePoint lastServerLook = seenSince;
    bool looked = false;
    const auto lookInterval =
        std::clamp<std::chrono::milliseconds>(m_times.refreshInterval / 2, 1ms, 250ms);
    // A step that hung this long was the share away without saying so: the holder was
    // held up as long.
    const auto heldUp = m_times.staleTime / 4;
    bool sawHolder = false;
    int lastError = 0;
    // After the share was away the lock counts as seen anew and by the steady clock only:
    // its holder could not refresh it meanwhile, so its stamp is old by the server's
    // clock without its holder being gone.
    bool shareWasAway = false;
    bool trustServerClock = true;
    for (;;) {
        // Before the request: the share may carry it out at once and answer late.
        const RetryClock::TimePoint askedAt = m_clock.now();
        const int error = m_files.makeFolder(m_path);
        if (error == 0) {
            m_token = randomName();
            m_count = 0;
            m_takenAt = askedAt;
            m_firstInUse = first == FirstHolderFile::MadeByCaller;
            m_firstStays = false;
            m_firstGone = false;
            const int created = m_firstInUse ? 0 : nameHolder();
            const bool late = created == 0 && !holderNamedInTime();
            if (created == ENOENT || late) {
                // Our folder went before we named ourselves (a waiter took it for an
                // abandoned one), or we named ourselves late enough to be in another's.
                abandonTaking();
                if (!wait.pause())
                    return Result::Busy;
                continue;
            }
            if (created != 0) {
                qCWarning(platformLog, "Naming the holder of lock %s failed: %s",
                          m_path.constData(), std::strerror(created));
                // A lock folder left here names no holder: the others wait for it to
                // grow stale and take it over then.
                static_cast<void>(removeTree(m_path, TransientIoPolicy));
                return created == EACCES || created == EPERM ? Result::NoPermission
                                                             : Result::Failed;
            }
            m_held = true;
            m_lastRefresh = askedAt;
            m_longestGap = 0ms;
            startRefreshing();
            return Result::Locked;
        }
        if ((error == EACCES || error == EPERM) && !sawHolder) {
            // The caller expects this of a folder that takes no new entries.
            qCInfo(platformLog, "Taking lock %s refused: %s", m_path.constData(),
                   std::strerror(error));
            return Result::NoPermission;
        }
        // A FUSE SMB client answers some creations of an existing name with EIO for a
        // while; whether the lock is there tells.
        if (error != EEXIST && !isTransient(error)) {
            qCWarning(platformLog, "Taking lock %s failed: %s", m_path.constData(),
                      std::strerror(error));
            return Result::Failed;
        }
        lastError = error;
        if (error != EEXIST || m_clock.now() - askedAt > heldUp)
            shareWasAway = true;
        // Looking costs several round trips on a share; a holder changes its lock only
        // every refresh interval, so a look every half interval sees each change.
        const RetryClock::TimePoint now = m_clock.now();
        if (!looked || now - lastLook >= lookInterval) {
            looked = true;
            lastLook = now;
            const Look seen = look();
            // What a look shows may have been so for all of its time, or only at its end:
            // a state counts from the end of the look that first showed it, to the start
            // of the latest look (a look that hung while the share was away says nothing
            // about that time).
            const RetryClock::TimePoint lookedAt = m_clock.now();
            shareWasAway = shareWasAway || seen.shareAway || lookedAt - now > heldUp;
            if (seen.exists && shareWasAway) {
                shareWasAway = false;
                trustServerClock = false;
                lastKey.clear();
            }
            if (seen.exists) {
                sawHolder = true;
                const QByteArray key =
                    seen.holder ? holderFileName(seen.holder->holder, seen.holder->token, 0)
                                : seen.what;
                bool changed = false;
                if (key != lastKey) {
                    // Another holder: the time a holder may keep the lock counts anew.
                    holderWait = Retry({m_times.holderTimeout, 0us, 1.0, 0us}, m_clock);
                    holderSeenSince = lookedAt;
                    lastKey = key;
                    lastSeen = seen.what;
                    seenSince = lookedAt;
                    changed = true;
                }
                if (seen.what != lastSeen) {
                    lastSeen = seen.what;
                    seenSince = lookedAt;
                    changed = true;
                }
                // The server's time is asked for a lock seen for the first time (an old one
                // goes at once) and now and then after.
                const bool askServer = trustServerClock
                                       && (changed || now - lastServerLook >= m_times.staleTime / 2);
                if (askServer)
                    lastServerLook = now;
                const auto unchangedFor = std::max<std::chrono::milliseconds>(
                    0ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - seenSince));
                if (isStale(seen, unchangedFor, askServer) && takeOver(seen) == Takeover::Removed) {
                    m_tookOver = true;
                    lastSeen.clear();
                    lastKey.clear();
                    looked = false;
                    trustServerClock = true;
                    continue;
                }
                // A holder that refreshes its lock but keeps it too long makes the post
                // busy; one that names itself and stands still is waited for until its
                // lock is stale. A lock that names no holder (an older version's, which is
                // never refreshed) is busy after the holder timeout unless the server's
                // clock says it is stale.
                if (holderWait.expired() && (seenSince > holderSeenSince || !seen.holder))
                    return Result::Busy;
            } else if (error == EEXIST && !wait.expired()) {
                // Released between the attempt and the look: try again at once.
                looked = false;
                continue;
            }
        }
        if (!wait.pause()) {
            if (sawHolder || lastError == EEXIST)
                return Result::Busy;
            qCWarning(platformLog, "Taking lock %s failed: %s", m_path.constData(),
                      std::strerror(lastError));
            return Result::Failed;
        }
    }
}

DirectoryLock::Look DirectoryLock::look()
{
    Look seen;
    bool isFolder = false;
    qint64 stampNs = 0;
    if (const int error = m_files.stamp(m_path, isFolder, stampNs)) {
        seen.shareAway = error != ENOENT;
        return seen;
    }
    seen.exists = true;
    seen.stampNs = stampNs;
    seen.what = "stamp " + QByteArray::number(stampNs);
    if (!isFolder)
        return seen; // a lock file of an older version of the program
    QList<QByteArray> names;
    if (const int error = m_files.list(m_path, names)) {
        seen.shareAway = error != ENOENT;
        return seen;
    }
    for (const QByteArray &name : names) {
        if (std::optional<HolderFile> holder = parseHolderFile(name)) {
            // Of two (a refresh between its two steps) the later one counts.
            if (seen.holder && seen.holder->count > holder->count)
                continue;
            seen.holder = std::move(holder);
            seen.what = name;
        }
    }
    if (seen.holder) {
        bool holderIsFolder = false;
        qint64 holderStamp = 0;
        if (m_files.stamp(m_path + '/' + seen.what, holderIsFolder, holderStamp) == 0)
            seen.stampNs = holderStamp;
        else
            seen.stampNs.reset();
    }
    return seen;
}

bool DirectoryLock::isStale(const Look &seen, std::chrono::milliseconds unchangedFor,
                            bool askServer)
{
    if (seen.holder && seen.holder->holder.computer == m_holder.computer
        && !m_holder.computer.isEmpty()
        && !m_files.processRuns(seen.holder->holder.pid, seen.holder->holder.processStart))
        return true; // its holder, a process of this computer, is gone
    if (unchangedFor > m_times.staleTime)
        return true;
    if (!seen.stampNs || !askServer)
        return false;
    const std::optional<qint64> now = m_files.serverNow(folder());
    // A stamp ahead of the server's now (a touch by a clock that is ahead) says nothing:
    // such a lock goes stale by standing still.
    return now && *now - *seen.stampNs > std::chrono::nanoseconds(m_times.staleTime).count();
}

DirectoryLock::Takeover DirectoryLock::takeOver(const Look &seen)
{
    const QByteArray aside = takeoverPrefix() + randomName();
    // Of several waiters that found it stale, exactly one renames it.
    if (m_files.rename(m_path, aside) != 0)
        return Takeover::NotStale;
    bool isFolder = false;
    qint64 stampNs = 0;
    bool same = m_files.stamp(aside, isFolder, stampNs) == 0;
    if (same && isFolder) {
        // A holder that names itself in it now, too late, named itself in its own lock.
        QList<QByteArray> names;
        same = m_files.list(aside, names) == 0;
        if (seen.holder) {
            same = same && names.contains(seen.what);
        } else {
            same = same && seen.stampNs == stampNs
                   && std::none_of(names.cbegin(), names.cend(), [](const QByteArray &name) {
                          return parseHolderFile(name).has_value();
                      });
        }
    } else if (same) {
        same = !seen.holder && seen.stampNs == stampNs;
    }
    if (!same) {
        // Between the look and the rename the holder refreshed it, or another waiter
        // removed the stale lock and a live holder took the name anew: what was renamed is
        // a live lock; put it back.
        const int error = m_files.rename(aside, m_path);
        if (error != 0)
            qCWarning(platformLog, "Putting back live lock %s from %s failed: %s",
                      m_path.constData(), aside.constData(), std::strerror(error));
        return Takeover::NotStale;
    }
    qCInfo(platformLog, "Took over stale lock %s (%s)", m_path.constData(), seen.what.constData());
    // One left behind goes with the leftovers once it is stale.
    if (!removeTree(aside, TransientIoPolicy))
        qCWarning(platformLog, "Removing stale lock %s failed", aside.constData());
    return Takeover::Removed;
}

bool DirectoryLock::removeTree(const QByteArray &path, const RetryPolicy &policy)
{
    Retry retry(policy, m_clock);
    for (;;) {
        bool isFolder = false;
        qint64 stampNs = 0;
        int error = m_files.stamp(path, isFolder, stampNs);
        if (error == ENOENT)
            return true;
        if (error == 0 && !isFolder) {
            error = m_files.removeFile(path);
        } else if (error == 0) {
            QList<QByteArray> names;
            error = m_files.list(path, names);
            for (const QByteArray &name : names) {
                const int removed = m_files.removeFile(path + '/' + name);
                if (removed != 0 && removed != ENOENT)
                    error = removed;
            }
            if (error == 0)
                error = m_files.removeFolder(path);
        }
        if (error == 0 || error == ENOENT)
            return true;
        // ENOTEMPTY: a GVfs mount's stale listing of what was just removed.
        if ((!isTransient(error) && error != ENOTEMPTY && error != EEXIST) || !retry.pause())
            return false;
    }
}

bool DirectoryLock::refresh()
{
    return refreshOnce() != Refreshed::Lost;
}

DirectoryLock::Refreshed DirectoryLock::refreshOnce()
{
    std::lock_guard guard(m_mutex);
    if (!m_held || m_lost)
        return m_lost ? Refreshed::Lost : Refreshed::NotTaken;
    const QByteArray last = m_path + '/' + holderFileName(m_holder, m_token, m_count);
    const QByteArray next = m_path + '/' + holderFileName(m_holder, m_token, m_count + 1);
    const RetryClock::TimePoint askedAt = m_clock.now();
    const int created = m_files.createFile(next);
    if (created == ENOENT) {
        // The lock folder is gone: it was taken over.
        m_lost = true;
        qCWarning(platformLog, "Lock %s was taken over while held", m_path.constData());
        return Refreshed::Lost;
    }
    // EEXIST: an earlier try that the share answered with an error made it after all.
    if (created != 0 && created != EEXIST)
        return Refreshed::NotTaken; // the share is away for a moment
    ++m_count;
    // Our last file gone means this is another holder's lock now: ours was taken over and
    // the name taken anew. The caller's first file stays while it works on it, so it is
    // only looked at; one that is gone cannot tell.
    int missing = 0;
    if (m_count == 1 && m_firstInUse) {
        bool isFolder = false;
        qint64 stampNs = 0;
        missing = m_files.stamp(last, isFolder, stampNs);
        m_firstStays = true;
    } else if (!(m_count == 1 && m_firstGone)) {
        missing = m_files.removeFile(last);
    }
    m_firstGone = false;
    if (m_firstStays && !m_firstInUse) {
        m_files.removeFile(m_path + '/' + holderFileName(m_holder, m_token, 0));
        m_firstStays = false;
    }
    if (missing == ENOENT) {
        m_lost = true;
        m_files.removeFile(next);
        qCWarning(platformLog, "Lock %s was taken over while held", m_path.constData());
        return Refreshed::Lost;
    }
    m_longestGap = std::max(m_longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              m_clock.now() - m_lastRefresh));
    m_lastRefresh = askedAt;
    return Refreshed::Took;
}

bool DirectoryLock::holderNamedInTime() const
{
    return m_clock.now() - m_takenAt < m_times.staleTime / 2;
}

void DirectoryLock::abandonTaking()
{
    stopRefreshing();
    m_held = false;
    m_firstInUse = false;
    m_firstStays = false;
    qCWarning(platformLog, "Lock %s given up before its holder was named in it: taken anew",
              m_path.constData());
    // Our holder file may lie in another holder's lock, which it would keep from being
    // removed. The folder goes when empty; not empty: another holder named itself in it.
    static_cast<void>(m_files.removeFile(m_path + '/' + holderFileName(m_holder, m_token, 0)));
    static_cast<void>(m_files.removeFolder(m_path));
    m_token.clear();
}

bool DirectoryLock::refreshIfDue()
{
    {
        std::lock_guard guard(m_mutex);
        if (!m_held || m_lost)
            return !m_lost;
        if (m_clock.now() - m_lastRefresh < m_times.refreshInterval)
            return true;
    }
    return refresh();
}

QList<QByteArray> DirectoryLock::otherHoldersFiles()
{
    QList<QByteArray> names;
    QList<QByteArray> others;
    if (m_files.list(m_path, names) != 0)
        return others;
    for (const QByteArray &name : std::as_const(names)) {
        const std::optional<HolderFile> file = parseHolderFile(name);
        if (file && (file->holder != m_holder || file->token != m_token))
            others << name;
    }
    return others;
}

bool DirectoryLock::confirmHeld()
{
    RetryClock::TimePoint proven;
    {
        std::lock_guard guard(m_mutex);
        if (!m_held || m_lost)
            return false;
        // A waiter counts the stale time from when it saw the last refresh at the earliest;
        // half of it is left for what the holder does next.
        proven = m_lastRefresh;
        // One that took a lock over has to look for its old holder's files, see below.
        if (!m_tookOver && m_clock.now() - proven < m_times.staleTime / 2)
            return true;
    }
    // It stood still: another poster may have taken it over meanwhile and made the lock
    // anew, in which the files of a holder held up by the share may land even after.
    // Such a holder's files in a lock taken over are removed by the taker, which tells
    // that holder it lost the lock; a holder that finds another's files has lost it.
    for (const QByteArray &name : otherHoldersFiles()) {
        if (m_tookOver) {
            m_files.removeFile(m_path + '/' + name);
            continue;
        }
        m_lost = true;
        qCWarning(platformLog, "Lock %s was taken over while held", m_path.constData());
        return false;
    }
    Retry retry(TransientIoPolicy, m_clock);
    for (;;) {
        switch (refreshOnce()) {
        case Refreshed::Took:
            return true;
        case Refreshed::Lost:
            return false;
        case Refreshed::NotTaken:
            break;
        }
        // The share did not take the refresh: nothing shows the lock is still ours.
        if (!retry.pause()) {
            qCWarning(platformLog, "Lock %s could not be confirmed: the share does not answer",
                      m_path.constData());
            return false;
        }
    }
}

std::chrono::milliseconds DirectoryLock::longestRefreshGap() const
{
    std::lock_guard guard(const_cast<std::mutex &>(m_mutex));
    if (!m_held)
        return m_longestGap;
    return std::max(m_longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      m_clock.now() - m_lastRefresh));
}

void DirectoryLock::startRefreshing()
{
    if (m_refreshing != Refreshing::InBackground)
        return;
    m_stopRefreshing = false;
    m_refresher = std::thread([this] {
        std::unique_lock guard(m_mutex);
        for (;;) {
            if (m_wake.wait_for(guard, m_times.refreshInterval,
                                [this] { return m_stopRefreshing; }))
                return;
            guard.unlock();
            // A lock found lost is told by isLost(), which the holder asks.
            static_cast<void>(refresh());
            guard.lock();
        }
    });
}

void DirectoryLock::stopRefreshing()
{
    if (!m_refresher.joinable())
        return;
    {
        std::lock_guard guard(m_mutex);
        m_stopRefreshing = true;
    }
    m_wake.notify_all();
    m_refresher.join();
}

void DirectoryLock::unlock()
{
    if (!m_held)
        return;
    stopRefreshing();
    // The gap up to the release counts too.
    m_longestGap = longestRefreshGap();
    m_held = false;
    if (m_lost) {
        // What this holder made may lie in the lock of the poster that took it over, where
        // it would keep that lock from being removed: only this holder makes these names.
        m_files.removeFile(m_path + '/' + holderFileName(m_holder, m_token, m_count));
        if (m_count > 0 && (m_firstStays || m_firstInUse))
            m_files.removeFile(m_path + '/' + holderFileName(m_holder, m_token, 0));
        return;
    }
    // The share may be away: keep trying while the lock is ours, that is until the others
    // may take it over.
    Retry retry({m_times.staleTime, 2ms, 2.0, 250ms}, m_clock);
    const QByteArray mine = m_path + '/' + holderFileName(m_holder, m_token, m_count);
    int error = 0;
    // A caller that moved the only holder file away itself showed that the lock was its own;
    // one that never made it held the lock only for a moment.
    const bool gone = m_count == 0 && m_firstGone;
    while (!gone) {
        error = m_files.removeFile(mine);
        if (error == 0)
            break;
        if (error == ENOENT)
            return; // taken over: the lock there now is another holder's
        if (!retry.pause()) {
            qCWarning(platformLog, "Releasing lock %s failed, it stays until it is stale: %s",
                      m_path.constData(), std::strerror(error));
            return;
        }
    }
    // The caller's first file, left beside a later one (a failed write).
    if (m_firstStays)
        m_files.removeFile(m_path + '/' + holderFileName(m_holder, m_token, 0));
    m_firstStays = false;
    for (bool lookedForOthers = false;;) {
        error = m_files.removeFolder(m_path);
        if (error == 0 || error == ENOENT)
            return;
        if (error == ENOTEMPTY && !lookedForOthers) {
            lookedForOthers = true;
            const QList<QByteArray> others = otherHoldersFiles();
            if (m_tookOver) {
                // A file of the holder this one took the lock from, made once its share
                // answered again.
                for (const QByteArray &name : others)
                    m_files.removeFile(m_path + '/' + name);
                continue;
            }
            if (!others.isEmpty()) {
                // Our removal was carried out though the share called it failed, and the
                // folder there now is another holder's: trying again would remove it.
                qCInfo(platformLog, "Lock %s released; the one there now is another's",
                       m_path.constData());
                return;
            }
        }
        // ENOTEMPTY: a GVfs mount's stale listing of what was just removed, or a
        // waiter's look; EBUSY: another client has the folder open for a moment.
        if ((!isTransient(error) && error != ENOTEMPTY && error != EEXIST) || !retry.pause())
            break;
    }
    qCWarning(platformLog, "Releasing lock %s failed, it stays until it is stale: %s",
              m_path.constData(), std::strerror(error));
}

std::optional<qint64> DirectoryLock::serverNow()
{
    return m_files.serverNow(folder());
}

void DirectoryLock::removeLeftovers()
{
    // Locks renamed aside by waiters that crashed before removing them.
    const QByteArray dir = folder();
    const QByteArray prefix = takeoverPrefix().mid(dir.size() + 1);
    QList<QByteArray> names;
    if (m_files.list(dir, names) != 0)
        return;
    std::optional<qint64> now;
    const qint64 staleNs = std::chrono::nanoseconds(m_times.staleTime).count();
    for (const QByteArray &name : names) {
        const QByteArray path = dir + '/' + name;
        bool isFolder = false;
        qint64 stampNs = 0;
        if (name.startsWith(prefix) && m_files.stamp(path, isFolder, stampNs) == 0) {
            if (!now)
                now = m_files.serverNow(dir);
            if (now && *now - stampNs > staleNs && !removeTree(path, TransientIoPolicy))
                qCWarning(platformLog, "Removing leftover lock %s failed", path.constData());
        } else if (name.startsWith(ClockPrefix) && m_files.stamp(path, isFolder, stampNs) == 0) {
            // Of a waiter that crashed between creating and removing its clock file.
            if (!now)
                now = m_files.serverNow(dir);
            if (now && *now - stampNs > staleNs)
                m_files.removeFile(path);
        }
    }
}

} // namespace platform
