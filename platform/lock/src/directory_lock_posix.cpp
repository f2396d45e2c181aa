// SPDX-License-Identifier: GPL-3.0-or-later
#include "directory_lock.h"

#include "board_folder.h"

#include "platform_log.h"
#include "system_info.h"
#include "transient_io.h"

#include <QFile>
#include <QFileInfo>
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
        return inFolder(
            path, [](int dir, const char *name) { return ::unlinkat(dir, name, AT_REMOVEDIR); });
    }
    int createFile(const QByteArray &path) override
    {
        return inFolder(path, [](int dir, const char *name) {
            const int fd = ::openat(
                dir, name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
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
        // that another poster has just made and not named yet. Through the folder's one
        // way of renaming into a free name; both names lie in the lock's folder.
        const QFileInfo source(QFile::decodeName(from));
        const FolderResult renamed = localBoardFolder(source.absolutePath())
                                         ->rename(source.fileName(),
                                                  QFileInfo(QFile::decodeName(to)).fileName(),
                                                  BoardFolder::Replacing::No);
        return renamed ? 0 : (renamed.systemError != 0 ? renamed.systemError : EIO);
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

std::optional<HolderFile> DirectoryLock::parseHolderFile(const QByteArray &name)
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
                             RetryClock &clock, const LockHolder &holder)
    : m_path(QFile::encodeName(realPath)), m_times(times), m_files(files), m_clock(clock),
      m_holder(holder)
{
}

DirectoryLock::~DirectoryLock()
{
    release();
}

QByteArray DirectoryLock::folder() const
{
    const qsizetype slash = m_path.lastIndexOf('/');
    return slash > 0 ? m_path.left(slash) : QByteArray("/");
}

QByteArray DirectoryLock::ownFile(quint64 count) const
{
    return m_path + '/' + holderFileName(m_holder, m_token, count);
}

// ---- 1, 6, 7: take, wait, take over

DirectoryLock::Result DirectoryLock::tryLock()
{
    Q_ASSERT_X(m_state == State::Free, "DirectoryLock", "taken twice");
    m_tookOver = false;
    Retry wait({m_times.longestWait, m_times.firstPause, 1.5, m_times.longestPause}, m_clock);
    LockLooks looks(m_times);
    RetryClock::TimePoint lastLook{};
    Next next = Next::AtOnce;
    for (;;) {
        LockLook attempt;
        attempt.askedAt = m_clock.now();
        attempt.takeAnswer = m_files.makeFolder(m_path);
        attempt.answeredAt = m_clock.now();
        if (attempt.takeAnswer == 0) {
            startTaking(attempt.askedAt);
            return Result::Locked;
        }
        if (const std::optional<Result> refused = refusal(attempt.takeAnswer, looks))
            return *refused;
        // A look costs round trips; a live holder changes its lock every refresh interval.
        if (next == Next::AtOnce || attempt.answeredAt - lastLook >= m_times.lookEvery()) {
            lastLook = attempt.answeredAt;
            next = lookAndAct(attempt, looks, wait);
        } else {
            looks.answered(attempt.takeAnswer, attempt.askedAt, attempt.answeredAt);
            next = Next::Pause;
        }
        if (next == Next::Busy)
            return Result::Busy;
        if (next == Next::Pause && !wait.pause())
            return gaveUpWaiting(looks, attempt.takeAnswer);
    }
}

DirectoryLock::Next DirectoryLock::lookAndAct(const LockLook &attempt, LockLooks &looks,
                                              const Retry &wait)
{
    looks.add(look(attempt));
    if (looks.wantsServerClock())
        looks.serverClockRead(m_files.serverNow(folder()));
    switch (decide(looks, m_clock.now())) {
    case LockDecision::TakeOver:
        if (!takeOver(looks.latest()))
            return Next::Pause;
        m_tookOver = true;
        looks.startAfresh();
        return Next::AtOnce;
    case LockDecision::Retry:
        return wait.expired() ? Next::Pause : Next::AtOnce;
    case LockDecision::Busy:
        return Next::Busy;
    case LockDecision::Wait:
        break;
    }
    return Next::Pause;
}

std::optional<DirectoryLock::Result> DirectoryLock::refusal(int answer,
                                                            const LockLooks &looks) const
{
    if ((answer == EACCES || answer == EPERM) && !looks.sawLock()) {
        // The caller expects this of a folder that takes no new entries.
        qCInfo(platformLog, "Taking lock %s refused: %s", m_path.constData(),
               std::strerror(answer));
        return Result::NoPermission;
    }
    // The lock there, or an answer after which whether it is there tells: a FUSE SMB client
    // answers some creations of an existing name with EIO for a while, GVfs some made at the
    // same moment by another client with EINVAL.
    if (answer == EEXIST || answer == EINVAL || isTransient(answer))
        return std::nullopt;
    qCWarning(platformLog, "Taking lock %s failed: %s", m_path.constData(), std::strerror(answer));
    return Result::Failed;
}

DirectoryLock::Result DirectoryLock::gaveUpWaiting(const LockLooks &looks, int lastAnswer) const
{
    if (looks.sawLock() || lastAnswer == EEXIST)
        return Result::Busy;
    qCWarning(platformLog, "Taking lock %s failed: %s", m_path.constData(),
              std::strerror(lastAnswer));
    return Result::Failed;
}

LockLook DirectoryLock::look(const LockLook &attempt)
{
    LockLook seen = attempt;
    seen.startedAt = m_clock.now();
    readLock(seen);
    seen.endedAt = m_clock.now();
    return seen;
}

void DirectoryLock::readLock(LockLook &seen)
{
    bool isFolder = false;
    qint64 stampNs = 0;
    if (const int error = m_files.stamp(m_path, isFolder, stampNs)) {
        seen.shareAway = error != ENOENT;
        return;
    }
    seen.exists = true;
    seen.stampNs = stampNs;
    seen.what = "stamp " + QByteArray::number(stampNs);
    if (!isFolder)
        return; // a lock file of the versions before holder files
    QList<QByteArray> names;
    if (const int error = m_files.list(m_path, names)) {
        seen.shareAway = error != ENOENT;
        return;
    }
    for (const QByteArray &name : names) {
        std::optional<HolderFile> holder = parseHolderFile(name);
        // Of two (a refresh between its two steps) the later one counts.
        if (holder && (!seen.holder || holder->count >= seen.holder->count)) {
            seen.holder = std::move(holder);
            seen.what = name;
        }
    }
    if (!seen.holder)
        return;
    seen.stampNs.reset();
    if (m_files.stamp(m_path + '/' + seen.what, isFolder, stampNs) == 0)
        seen.stampNs = stampNs;
    const LockHolder &holder = seen.holder->holder;
    seen.holderGone = !m_holder.computer.isEmpty() && holder.computer == m_holder.computer
                      && !m_files.processRuns(holder.pid, holder.processStart);
}

bool DirectoryLock::takeOver(const LockLook &seen)
{
    const QByteArray aside = takeoverPrefix() + randomName();
    // Of several waiters that found it stale, exactly one renames it.
    if (m_files.rename(m_path, aside) != 0)
        return false;
    if (!isWhatWasJudged(aside, seen)) {
        // Between the look and the rename the holder refreshed it, or another waiter
        // removed the stale lock and a live holder took the name anew: put it back.
        const int error = m_files.rename(aside, m_path);
        if (error != 0)
            qCWarning(platformLog, "Putting back live lock %s from %s failed: %s",
                      m_path.constData(), aside.constData(), std::strerror(error));
        return false;
    }
    qCInfo(platformLog, "Took over stale lock %s (%s)", m_path.constData(), seen.what.constData());
    // One left behind goes with the leftovers once it is stale.
    if (!removeTree(aside, TransientIoPolicy))
        qCWarning(platformLog, "Removing stale lock %s failed", aside.constData());
    return true;
}

bool DirectoryLock::isWhatWasJudged(const QByteArray &aside, const LockLook &seen)
{
    bool isFolder = false;
    qint64 stampNs = 0;
    if (m_files.stamp(aside, isFolder, stampNs) != 0)
        return false;
    if (!isFolder)
        return !seen.holder && seen.stampNs == stampNs;
    // A holder that names itself in it now, too late, named itself in its own lock.
    QList<QByteArray> names;
    if (m_files.list(aside, names) != 0)
        return false;
    if (seen.holder)
        return names.contains(seen.what);
    return seen.stampNs == stampNs
           && std::none_of(names.cbegin(), names.cend(), [](const QByteArray &name) {
                  return parseHolderFile(name).has_value();
              });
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

// ---- 2: name

void DirectoryLock::startTaking(RetryClock::TimePoint askedAt)
{
    m_token = randomName();
    m_count = 0;
    m_takenAt = askedAt;
    m_lastRefresh = askedAt;
    m_longestGap = 0ms;
    m_state = State::Named;
}

int DirectoryLock::nameHolder()
{
    const QByteArray first = ownFile(0);
    int created = m_files.createFile(first);
    Retry again(TransientIoPolicy, m_clock);
    while (created != 0 && isTransient(created) && again.pause())
        created = m_files.createFile(first);
    return created;
}

bool DirectoryLock::holderNamedInTime() const
{
    return m_clock.now() - m_takenAt < m_times.nameWithin();
}

DirectoryLock::Taking DirectoryLock::nameInTime(int created, bool inTime)
{
    if (created == 0 && inTime)
        return Taking::Named;
    if (created == 0 || created == ENOENT) {
        // Named late enough to be in another's lock, or our folder went before we named
        // ourselves (a waiter took it for an abandoned one).
        abandonTaking();
        return Taking::Again;
    }
    qCWarning(platformLog, "Naming the holder of lock %s failed: %s", m_path.constData(),
              std::strerror(created));
    // A lock folder left here names no holder: the others wait for it to grow stale.
    static_cast<void>(removeTree(m_path, TransientIoPolicy));
    m_state = State::Free;
    m_token.clear();
    return created == EACCES || created == EPERM ? Taking::NoPermission : Taking::Failed;
}

void DirectoryLock::abandonTaking()
{
    m_state = State::Free;
    qCWarning(platformLog, "Lock %s given up before its holder was named in it: taken anew",
              m_path.constData());
    // Our holder file may lie in another holder's lock, which it would keep from being
    // removed. The folder goes when empty; not empty: another holder named itself in it.
    static_cast<void>(m_files.removeFile(ownFile(0)));
    static_cast<void>(m_files.removeFolder(m_path));
    m_token.clear();
}

DirectoryLock::Result DirectoryLock::take()
{
    // A taking the share held up before the naming: a few times, then the share is too busy.
    constexpr int Takings = 3;
    for (int taking = 1; taking <= Takings; ++taking) {
        const Result taken = tryLock();
        if (taken != Result::Locked)
            return taken;
        const int created = nameHolder();
        switch (nameInTime(created, created == 0 && holderNamedInTime())) {
        case Taking::Named:
            return Result::Locked;
        case Taking::Again:
            continue;
        case Taking::NoPermission:
            return Result::NoPermission;
        case Taking::Failed:
            return Result::Failed;
        }
    }
    return Result::Busy;
}

// ---- 3, 4: refresh, confirm

bool DirectoryLock::refresh()
{
    return refreshOnce() != Refreshed::Lost;
}

bool DirectoryLock::refreshIfDue()
{
    if (!isHeld())
        return !isLost();
    if (m_clock.now() - m_lastRefresh < m_times.refreshInterval)
        return true;
    return refresh();
}

DirectoryLock::Refreshed DirectoryLock::refreshOnce()
{
    if (!isHeld())
        return isLost() ? Refreshed::Lost : Refreshed::NotTaken;
    const QByteArray next = ownFile(m_count + 1);
    const RetryClock::TimePoint askedAt = m_clock.now();
    const int created = m_files.createFile(next);
    if (created == ENOENT) {
        markLost(); // the lock folder is gone: it was taken over
        return Refreshed::Lost;
    }
    // EEXIST: an earlier try that the share answered with an error made it after all.
    if (created != 0 && created != EEXIST)
        return Refreshed::NotTaken; // the share is away for a moment
    const Refreshed stepped = stepOwnFiles(next);
    if (stepped == Refreshed::Took) {
        m_longestGap = std::max(m_longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  m_clock.now() - m_lastRefresh));
        m_lastRefresh = askedAt;
    }
    return stepped;
}

DirectoryLock::Refreshed DirectoryLock::stepOwnFiles(const QByteArray &next)
{
    const QByteArray last = ownFile(m_count++);
    // Our last file gone means this is another holder's lock now: ours was taken over and
    // the name taken anew.
    const int missing = m_files.removeFile(last);
    if (missing != ENOENT)
        return Refreshed::Took;
    markLost();
    static_cast<void>(m_files.removeFile(next));
    return Refreshed::Lost;
}

void DirectoryLock::markLost()
{
    m_state = State::Lost;
    qCWarning(platformLog, "Lock %s was taken over while held", m_path.constData());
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
    if (!isHeld())
        return false;
    // A waiter counts the stale time from when it saw the last proof at the earliest.
    // One that took a lock over has to look for its old holder's files, see below.
    if (!m_tookOver && m_clock.now() - m_lastRefresh < m_times.proofLasts())
        return true;
    // Another poster may have taken it over meanwhile and made the lock anew, in which
    // the files of a holder held up by the share may land even after. The taker removes
    // its old holder's files, which tells that holder it lost the lock.
    for (const QByteArray &name : otherHoldersFiles()) {
        if (!m_tookOver) {
            markLost();
            return false;
        }
        static_cast<void>(m_files.removeFile(m_path + '/' + name));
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
        if (!retry.pause()) {
            qCWarning(platformLog, "Lock %s could not be confirmed: the share does not answer",
                      m_path.constData());
            return false;
        }
    }
}

std::chrono::milliseconds DirectoryLock::longestRefreshGap() const
{
    if (m_state == State::Free)
        return m_longestGap;
    return std::max(m_longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      m_clock.now() - m_lastRefresh));
}

// ---- 5: release

void DirectoryLock::release()
{
    if (m_state == State::Free)
        return;
    // The gap up to the release counts too.
    m_longestGap = longestRefreshGap();
    const bool lost = m_state == State::Lost;
    m_state = State::Free;
    if (lost) {
        // What this holder made may lie in the lock of the poster that took it over, where
        // it would keep that lock from being removed: only this holder makes these names.
        static_cast<void>(m_files.removeFile(ownFile(m_count)));
        return;
    }
    // The share may be away: keep trying while the lock is ours.
    Retry retry({m_times.releaseFor(), 2ms, 2.0, 250ms}, m_clock);
    if (removeOwnFiles(retry))
        removeFolder(retry);
}

bool DirectoryLock::removeOwnFiles(Retry &retry)
{
    for (;;) {
        const int error = m_files.removeFile(ownFile(m_count));
        if (error == 0)
            return true;
        if (error == ENOENT)
            return false; // taken over: the lock there now is another holder's
        if (!retry.pause()) {
            qCWarning(platformLog, "Releasing lock %s failed, it stays until it is stale: %s",
                      m_path.constData(), std::strerror(error));
            return false;
        }
    }
}

void DirectoryLock::removeFolder(Retry &retry)
{
    int error = 0;
    for (bool lookedForOthers = false;;) {
        error = m_files.removeFolder(m_path);
        if (error == 0 || error == ENOENT)
            return;
        if (error == ENOTEMPTY && !lookedForOthers) {
            lookedForOthers = true;
            const QList<QByteArray> others = otherHoldersFiles();
            if (m_tookOver) {
                // Files of the holder this one took the lock from, made once its share
                // answered again.
                for (const QByteArray &name : others)
                    static_cast<void>(m_files.removeFile(m_path + '/' + name));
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

// ---- leftovers

void DirectoryLock::removeLeftovers(const std::function<void(qint64 serverNowNs)> &alsoRemove)
{
    const QByteArray dir = folder();
    std::optional<qint64> now;
    if (alsoRemove) {
        now = m_files.serverNow(dir);
        if (!now)
            return;
        alsoRemove(*now);
    }
    // Locks renamed aside by waiters that crashed before removing them, and the clock
    // files of waiters that crashed between creating and removing them.
    const QByteArray aside = takeoverPrefix().mid(dir.size() + 1);
    QList<QByteArray> names;
    if (m_files.list(dir, names) != 0)
        return;
    const qint64 oldNs = std::chrono::nanoseconds(m_times.leftoversAfter()).count();
    for (const QByteArray &name : names) {
        const QByteArray path = dir + '/' + name;
        bool isFolder = false;
        qint64 stampNs = 0;
        if (!(name.startsWith(aside) || name.startsWith(ClockPrefix))
            || m_files.stamp(path, isFolder, stampNs) != 0)
            continue;
        if (!now)
            now = m_files.serverNow(dir);
        if (!now || *now - stampNs <= oldNs)
            continue;
        if (!name.startsWith(aside))
            static_cast<void>(m_files.removeFile(path));
        else if (!removeTree(path, TransientIoPolicy))
            qCWarning(platformLog, "Removing leftover lock %s failed", path.constData());
    }
}

} // namespace platform
