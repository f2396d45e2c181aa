// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A lock beside a shared file, so that the workstations that rewrite it take turns, also
// across a network share.
//
// The lock is a directory: taken by creating it, released by removing it. On an SMB share
// creating a directory is the one primitive that has exactly one winner across clients;
// exclusive file creation, flock and fcntl locks do not exclude there, and a file that
// anybody holds open cannot be removed.
//
// Inside it the holder keeps one empty file whose name says who holds it and how often it
// has refreshed it: "holder~" computer "~" process id "~" process start "~" token "~"
// count (the computer name percent-encoded; the token is new for every taking). While
// it works the holder creates the next count's file and removes the last one every
// refresh interval, so the lock shows that it is alive in two ways that no workstation's
// clock takes part in: the name changes, and the new file's time stamp is the server's
// "now" (a share stamps a created file with the server's clock; a touch would take the
// workstation's own).
//
// A waiter judges a lock stale when its holder file has not changed for the stale time
// (counted on the waiter's steady clock, from the share's answer again when it was away:
// no holder can refresh meanwhile), or when the holder file's stamp is older than
// the stale time by the server's clock (read off a small file the waiter creates and
// removes in the same folder), or at once when the holder is a process of this very
// computer that is gone. A lock without a holder file (an older version's, never
// refreshed) is stale only by the server's clock. A stale lock is renamed to a name of the waiter's own (only one
// renamer wins); if what was renamed is not what was judged (its holder refreshed it
// meanwhile, or named itself in it) it is put back, else it is removed.
//
// A holder names itself by a file it creates in the folder after creating the folder,
// so a holder held up in between (a share away for a moment) could name itself in the
// lock of a poster that took the folder over as unnamed meanwhile. No waiter takes an
// unnamed folder over before it stood for the stale time: a holder that named itself
// within half of it, counted from before it asked for the folder, named itself in its
// own lock; one that took longer gives the taking up and takes the lock anew.

#include "retry_policy.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

// Who holds a lock: enough for a waiter on the same computer to tell whether that
// process still runs.
struct LockHolder
{
    QByteArray computer;
    qint64 pid = 0;
    quint64 processStart = 0;
    bool operator==(const LockHolder &) const = default;

    // This process on this computer.
    static LockHolder thisProcess();
};

// The file system and the machine as the lock needs them; a test puts a fake in.
// Each file operation returns 0 or the errno of its failure.
class LockFiles
{
public:
    virtual ~LockFiles() = default;
    virtual int makeFolder(const QByteArray &path) = 0;
    virtual int removeFolder(const QByteArray &path) = 0;
    virtual int createFile(const QByteArray &path) = 0; // exclusive, empty
    virtual int removeFile(const QByteArray &path) = 0;
    virtual int rename(const QByteArray &from, const QByteArray &to) = 0;
    // The names in a folder (without "." and ".."), or the errno.
    virtual int list(const QByteArray &folder, QList<QByteArray> &names) = 0;
    // Whether the path is a folder, and its modification time in ns since the epoch as the
    // file system holds it, or the errno.
    virtual int stamp(const QByteArray &path, bool &isFolder, qint64 &stampNs) = 0;
    // The server's time now, in ns since the epoch: the stamp of a file created in
    // `folder` for the purpose and removed again. Nothing when it cannot be had.
    [[nodiscard]] virtual std::optional<qint64> serverNow(const QByteArray &folder) = 0;
    // Whether a process of this computer with this id and start still runs.
    [[nodiscard]] virtual bool processRuns(qint64 pid, quint64 processStart) = 0;

    // The real file system; safe from any thread.
    static LockFiles &system();
};

struct LockTimes
{
    // A lock whose holder file has not changed for this long was left by a holder that
    // is gone. Several refresh intervals plus a share's attribute cache (about 1 s).
    std::chrono::milliseconds staleTime{6000};
    // How often a holder refreshes its lock while it holds it.
    std::chrono::milliseconds refreshInterval{1000};
    // A waiter gives up when the same holder kept the lock this long. Every time the lock
    // passes to another holder the count starts again, so a waiter queued behind several
    // posters waits for all of them, up to longestWait.
    std::chrono::milliseconds holderTimeout{5000};
    std::chrono::milliseconds longestWait{120000};
    // The pauses between a waiter's attempts.
    std::chrono::microseconds firstPause{2000};
    std::chrono::microseconds longestPause{25000};
};

class DirectoryLock
{
public:
    enum class Result {
        Locked,
        Busy,         // another holder kept it for the whole timeout
        NoPermission, // the folder takes no new entries from this user
        Failed,       // any other error (folder missing, disk full, share gone)
    };
    enum class Refreshing {
        InBackground, // a thread of the lock's own refreshes it while it is held
        ByCaller,     // the holder calls refreshIfDue() as it works
    };

    // `realPath` is the lock's path on this file system (see resolvePath).
    DirectoryLock(const QString &realPath, const LockTimes &times,
                  LockFiles &files = LockFiles::system(), RetryClock &clock = RetryClock::system(),
                  Refreshing refreshing = Refreshing::InBackground,
                  const LockHolder &holder = LockHolder::thisProcess());
    ~DirectoryLock(); // releases the lock when held
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    // Who makes the lock's first holder file. The caller may make it as the file it
    // writes anyway (the new version of the shared file, renamed into place at the end):
    // on a share that saves creating and removing an empty file, two round trips.
    enum class FirstHolderFile {
        MadeByLock,
        MadeByCaller, // right after the taking, at firstHolderFilePath(), exclusively
    };

    [[nodiscard]] Result tryLock(FirstHolderFile first = FirstHolderFile::MadeByLock);
    // Where a caller that makes the first holder file makes it.
    QString firstHolderFilePath() const;
    // The caller is done with the first holder file: it renamed it out of the lock (that
    // rename is what showed the lock was still its own) or never made it, or it left it
    // in the lock, which then removes it like any holder file of its own.
    void firstHolderFileGone();
    void firstHolderFileLeft();
    // For a caller that could not make the first holder file: the lock makes it, empty.
    // Returns 0 or the errno.
    [[nodiscard]] int nameHolder();
    // Asked right after the first holder file was made: whether it was made soon enough
    // after the taking to lie in this holder's own lock (see above). When not, the caller
    // gives the taking up and takes the lock anew.
    [[nodiscard]] bool holderNamedInTime() const;
    // Gives up a lock taken but not (or too late) named: the first holder file is removed
    // and then the folder when it is empty, which a named lock of another holder never is.
    void abandonTaking();
    // Removes the lock. Where the share does not answer, it keeps trying for the stale time
    // (after that the others take it over anyway); a lock that is no longer this holder's
    // (taken over meanwhile) is left alone.
    void unlock();

    // Makes the lock's next holder file. False when the lock was found to be no longer
    // this holder's.
    [[nodiscard]] bool refresh();
    // Refreshes it when the refresh interval has passed since the last time: for a holder
    // that refreshes from its own work (Refreshing::ByCaller).
    [[nodiscard]] bool refreshIfDue();
    // Whether the lock is still this holder's as far as its refreshes know.
    bool isLost() const { return m_lost; }
    // Taken, not yet released, and not found lost.
    bool isHeld() const { return m_held && !m_lost; }
    // For the moment before the holder acts on what the lock guards: true when the lock
    // showed lately enough that it is still this holder's, or does so now by a refresh
    // (a holder that stood still, say while the share was away, may have been taken
    // over). False when it is not, or when the share does not answer.
    [[nodiscard]] bool confirmHeld();

    // Whether taking it took a stale lock over (its holder crashed: leftovers may lie
    // about).
    bool tookOver() const { return m_tookOver; }
    // The longest time between two refreshes (or the taking and the first) while held.
    std::chrono::milliseconds longestRefreshGap() const;

    // The prefix of the names a taken-over lock is renamed to before it is removed.
    QByteArray takeoverPrefix() const { return m_path + ".stale-"; }
    // Removes the locks that crashed waiters renamed aside and left, when they are older
    // than the stale time by the server's clock.
    void removeLeftovers();
    // The server's time now, read in the lock's folder.
    [[nodiscard]] std::optional<qint64> serverNow();

    // A holder file's name, and the holder and count it names (nothing for any other name).
    static QByteArray holderFileName(const LockHolder &holder, const QByteArray &token,
                                     quint64 count);
    struct HolderFile
    {
        LockHolder holder;
        QByteArray token;
        quint64 count = 0;
    };
    [[nodiscard]] static std::optional<HolderFile> parseHolderFile(const QByteArray &name);

private:
    // What a waiter saw of the lock at one look.
    struct Look
    {
        bool exists = false;
        QByteArray what; // the holder file's name, or the lock's own stamp
        std::optional<HolderFile> holder;
        std::optional<qint64> stampNs; // of the holder file, else of the lock itself
        bool shareAway = false;        // the share did not answer the look
    };
    enum class Takeover {
        Removed,  // the stale lock is gone: try again at once
        NotStale, // it is a live lock (or became one): go on waiting
    };
    enum class Refreshed {
        Took,     // the next count's file is there: the lock showed it is ours
        NotTaken, // the share did not answer; the next refresh tries again
        Lost,     // the lock is another holder's now
    };
    Refreshed refreshOnce();
    Look look();
    [[nodiscard]] bool isStale(const Look &seen, std::chrono::milliseconds unchangedFor,
                               bool askServer);
    Takeover takeOver(const Look &seen);
    [[nodiscard]] bool removeTree(const QByteArray &path, const RetryPolicy &policy);
    // The names in the lock of holder files that are not this holder's.
    QList<QByteArray> otherHoldersFiles();
    void startRefreshing();
    void stopRefreshing();
    QByteArray folder() const;

    QByteArray m_path;
    LockTimes m_times;
    LockFiles &m_files;
    RetryClock &m_clock;
    Refreshing m_refreshing;
    LockHolder m_holder;
    QByteArray m_token;
    quint64 m_count = 0;
    // The caller's first holder file (count 0): in use by it, and still in the lock beside
    // a later count's file after a refresh.
    bool m_firstInUse = false;
    bool m_firstStays = false;
    bool m_firstGone = false;
    bool m_held = false;
    std::atomic<bool> m_lost{false};
    bool m_tookOver = false;

    std::mutex m_mutex; // one file operation on the held lock at a time
    std::condition_variable m_wake;
    bool m_stopRefreshing = false;
    std::thread m_refresher;
    // When the last proof that the lock is ours was asked for (before the request: the
    // share may have carried it out at once and answered late).
    RetryClock::TimePoint m_lastRefresh{};
    RetryClock::TimePoint m_takenAt{};
    std::chrono::milliseconds m_longestGap{0};
};

} // namespace platform
