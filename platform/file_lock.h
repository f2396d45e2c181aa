#pragma once
// A lock file beside a shared file, so that the workstations that rewrite the shared
// file take turns. A lock left by a crashed holder counts as free after the stale time.

#include <QLockFile>
#include <QString>

#include <chrono>

namespace platform {

class FileLock
{
public:
    enum class Result {
        Locked,
        Busy,         // another holder kept it for the whole timeout
        CannotCreate, // the folder takes no new file
    };

    // `realPath` is the lock file's path on this file system (see resolvePath).
    explicit FileLock(const QString &realPath, std::chrono::milliseconds staleTime);
    ~FileLock(); // releases the lock, which removes the lock file
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    Result tryLock(std::chrono::milliseconds timeout);

private:
    QLockFile m_lock;
};

} // namespace platform
