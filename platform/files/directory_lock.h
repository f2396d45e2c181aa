#pragma once
// A lock beside a shared file, so that the workstations that rewrite it take turns, also
// across a network share.
//
// The lock is a directory: taken by creating it, released by removing it, never opened.
// On an SMB share creating a directory is the one primitive that has exactly one winner
// across clients; exclusive file creation, flock and fcntl locks do not exclude there,
// and a file that anybody holds open cannot be removed. A waiter judges a lock's age by
// its time stamp alone. A lock older than the stale time was left by a holder that
// crashed: it is renamed to a name of the waiter's own (only one renamer wins) and that
// is removed.

#include <QByteArray>
#include <QString>

#include <chrono>

namespace platform {

class DirectoryLock
{
public:
    enum class Result {
        Locked,
        Busy,         // another holder kept it for the whole timeout
        NoPermission, // the folder takes no new entries from this user
        Failed,       // any other error (folder missing, disk full, share gone)
    };

    // `realPath` is the lock's path on this file system (see resolvePath).
    DirectoryLock(const QString &realPath, std::chrono::milliseconds staleTime);
    ~DirectoryLock(); // releases the lock when held
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    [[nodiscard]] Result tryLock(std::chrono::milliseconds timeout);
    void unlock();

    // The prefix of the names a taken-over lock is renamed to before it is removed.
    QByteArray takeoverPrefix() const { return m_path + ".stale-"; }

private:
    enum class Takeover {
        Removed,  // the stale lock is gone: try again at once
        NotStale, // it is a live lock (or became one): go on waiting
    };
    Takeover takeOver(qint64 judgedTimeNs);
    void removeLeftovers() const;

    QByteArray m_path;
    std::chrono::milliseconds m_staleTime;
    bool m_held = false;
};

} // namespace platform
