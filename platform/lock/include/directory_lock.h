// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A lock beside a shared file, so that the workstations that rewrite it take turns, also
// across a network share. S is the stale time.
//
// The lock is a folder. On an SMB share creating a folder is the one primitive with exactly
// one winner across clients; exclusive file creation, flock and fcntl do not exclude there.
// Inside it the holder keeps a holder file named "holder~" computer "~" process id "~"
// process start "~" token "~" count (the computer percent-encoded; the token new for every
// taking). Its name changes with every refresh and a created file carries the server's
// clock, so the lock shows it is alive in two ways no workstation's clock takes part in.
//
// 1. Take.    Create the folder. The moment counts from before the request (the share may
//             carry it out at once and answer late).
// 2. Name.    Create holder file count 0, empty, within NameWithin of taking. Later, or
//             with the folder gone meanwhile, the taking is given up (own file, then the
//             folder when empty) and the lock taken anew: it may be another's by then.
// 3. Refresh. Every refresh interval while working: create count+1, remove count. Own file
//             or folder gone: the lock was taken over, it is lost.
// 4. Confirm. Before acting on what the lock guards: a proof (taking or refresh) younger
//             than ProofLasts suffices, else refresh now; another holder's file in the
//             folder means lost (one that took over removes its old holder's files).
// 5. Release. Remove the own file, then the folder, retrying for ReleaseFor. A folder that
//             is another's by then (carried out though called failed) is left alone.
// 6. Wait.    A waiter tries to take the lock, looks at it every LookEvery and decides
//             (decide(), below) from what it saw: wait, try again, busy, or take over.
// 7. Take over. Rename the stale lock to a name of the waiter's own (one renamer wins);
//             what was renamed is not what was judged (refreshed or named meanwhile): put
//             it back, never over a folder; else remove it, then take the lock (1).
//
// A lock is stale when its holder file or stamp stood unchanged for S on the waiter's steady
// clock, or is older than S by the server's clock (the stamp of a file the waiter creates
// and removes in the folder), or at once when its holder is a process of this computer
// that is gone. A lock that names nobody (not yet named, or a lock folder or lock file of
// the versions before holder files, which the log folders of their users may still hold)
// ages the same way by its own stamp.
//
// Invariants:
// - At most one holder acts on the guarded file: a holder acts only on a proof younger than
//   ProofLasts = S/2, and a waiter takes over only after S unchanged.
// - The share away never counts against a holder: a step that hung HeldUp, or an answer of
//   a share away, makes the lock count as seen anew, by the steady clock only.
// - A holder held up between take and name never works in another's lock: no unnamed
//   folder is taken over before S, and the naming counts only within S/2.
// - A holder removes only names it made (own token); a taker removes its old holder's
//   late files; a put-back never replaces a folder.
//
// Times (LockTimes below; the caller gives S, the refresh interval and the timeouts):
//   HeldUp            S/4   a step that took this long was the share away
//   NameWithin        S/2   a holder names itself within this of taking
//   ProofLasts        S/2   a proof of holding lets the holder act for this long
//   ServerClockEvery  S/2   a waiter reads the server's clock again after this
//   Stale             S     unchanged for this long (or older by the server): gone
//   ReleaseFor        S     a release retries this long (then the lock goes stale anyway)
//   LeftoversAfter    S     locks renamed aside and clock files this old are removed
//   refresh interval  S/6   by default; at most HeldUp, so a waiter sees a live lock change
//   LookEvery         half the refresh interval, at most 250 ms
//   holder timeout    5S/2  by default: a waiter is busy when one holder kept it this long
//   (the defaults, with S = 6 s, are the caller's: a post's times)

#include "retry_policy.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class BoardFolder;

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
    // The files of `folder`, which outlives them: a path "root/name" is the folder's entry
    // "name" (`root` names the folder in the lock's paths and its log); the processes of
    // this computer as the system sees them.
    [[nodiscard]] static std::unique_ptr<LockFiles> in(BoardFolder &folder, const QString &root);
};

// The lock's times: the ones the caller gives, and the table above derived from them.
struct LockTimes
{
    using ms = std::chrono::milliseconds;
    // Given by the caller, which holds their defaults (a post's times): the stale time S,
    // how often the holder refreshes, how long one holder may keep the lock before a
    // waiter is busy, and the longest wait. Every time the lock passes to another holder
    // the holder timeout starts again, so a waiter queued behind several holders waits
    // for all of them, up to longestWait.
    ms staleTime{};
    ms refreshInterval{};
    ms holderTimeout{};
    ms longestWait{};
    // The pauses between a waiter's attempts.
    std::chrono::microseconds firstPause{2000};
    std::chrono::microseconds longestPause{25000};

    ms heldUp() const { return staleTime / 4; }
    ms nameWithin() const { return staleTime / 2; }
    ms proofLasts() const { return staleTime / 2; }
    ms serverClockEvery() const { return staleTime / 2; }
    ms stale() const { return staleTime; }
    ms releaseFor() const { return staleTime; }
    ms leftoversAfter() const { return staleTime; }
    ms lookEvery() const { return std::clamp<ms>(refreshInterval / 2, ms(1), ms(250)); }
};

// A holder file's name, and the holder and count it names.
struct HolderFile
{
    LockHolder holder;
    QByteArray token;
    quint64 count = 0;
};

// What a waiter saw at one look at the lock: the answer to its attempt to take it, then
// the lock itself, with the steady clock's moments and the server's stamps.
struct LockLook
{
    RetryClock::TimePoint askedAt{};    // the attempt to take it: asked
    RetryClock::TimePoint answeredAt{}; // and answered
    int takeAnswer = 0;                 // its errno
    RetryClock::TimePoint startedAt{};  // the look itself
    RetryClock::TimePoint endedAt{};
    bool exists = false;
    bool shareAway = false;           // the share gave no answer to the look
    QByteArray what;                  // the holder file's name, or the lock's own stamp
    std::optional<HolderFile> holder; // nothing: a lock that names nobody
    std::optional<qint64> stampNs;    // of the holder file, else of the lock (server's clock)
    bool holderGone = false;          // its holder is a process of this computer that ended
};

// What a waiter has seen of the lock over its looks, kept as the decision needs it.
class LockLooks
{
public:
    explicit LockLooks(const LockTimes &times) : m_times(times) { }
    // An attempt to take the lock that was not looked at after (between looks).
    void answered(int error, RetryClock::TimePoint askedAt, RetryClock::TimePoint answeredAt);
    void add(const LockLook &look);
    // Whether the server's clock is to be read for the latest look: a lock seen anew, and
    // every ServerClockEvery after; never after the share was away (a holder could not
    // refresh meanwhile, so its stamp is old without its holder being gone).
    bool wantsServerClock() const;
    void serverClockRead(std::optional<qint64> nowNs);
    // After a takeover: the lock there next is another, and the server's clock counts again.
    void startAfresh();

    const LockLook &latest() const { return m_latest; }
    bool sawLock() const { return m_sawLock; }
    RetryClock::TimePoint holderSince() const { return m_holderSince; }
    RetryClock::TimePoint unchangedSince() const { return m_unchangedSince; }
    bool serverClockTrusted() const { return m_serverClockTrusted; }
    std::optional<qint64> serverNowNs() const { return m_serverNowNs; }
    const LockTimes &times() const { return m_times; }

private:
    void noteShareAway(int error, RetryClock::TimePoint from, RetryClock::TimePoint to);

    LockTimes m_times;
    LockLook m_latest;
    bool m_sawLock = false;
    bool m_known = false;   // a lock is being followed: the keys below are its
    QByteArray m_holderKey; // the holder and its token, or the unnamed lock's stamp
    QByteArray m_what;      // its holder file or stamp as last seen
    RetryClock::TimePoint m_holderSince{};
    RetryClock::TimePoint m_unchangedSince{};
    bool m_changed = false;   // the latest look showed a new holder or a change
    bool m_shareAway = false; // since the last look that saw a lock
    bool m_serverClockTrusted = true;
    RetryClock::TimePoint m_lastServerLook{};
    std::optional<qint64> m_serverNowNs; // read for the latest look
};

// A waiter's decision after a look.
enum class LockDecision {
    Wait,     // pause, then try to take it again
    Retry,    // it went between the attempt and the look: try again at once
    TakeOver, // stale
    Busy,     // the same holder kept it past the holder timeout
};

// The waiter's rule, from what it saw and the moment now (steady clock); no file access.
[[nodiscard]] LockDecision decide(const LockLooks &looks, RetryClock::TimePoint now);

class DirectoryLock
{
public:
    enum class Result {
        Locked,
        Busy,         // another holder kept it for the whole timeout
        NoPermission, // the folder takes no new entries from this user
        Failed,       // any other error (folder missing, disk full, share gone)
    };
    // `realPath` is the lock's path on this file system (see resolvePath). The holder
    // refreshes the lock from its own work (refreshIfDue), never from a thread of its own:
    // a FUSE SMB client was seen to hang for good when a second thread of the process
    // worked on the share.
    DirectoryLock(const QString &realPath, const LockTimes &times,
                  LockFiles &files = LockFiles::system(), RetryClock &clock = RetryClock::system(),
                  const LockHolder &holder = LockHolder::thisProcess());
    ~DirectoryLock(); // releases the lock when held
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    // Takes the lock (steps 1, 2, 6, 7) and names this holder in it. A taking held up
    // before the naming is taken anew a few times, then busy.
    [[nodiscard]] Result take();
    // Step 3 when its interval has passed. False when the lock was found to be no longer
    // this holder's.
    [[nodiscard]] bool refreshIfDue();
    // Step 4, before acting on what the lock guards: true when the lock is still this
    // holder's; false when not or when the share does not answer.
    [[nodiscard]] bool confirmHeld();
    // Step 5: releases the lock; one that is no longer this holder's is left alone.
    void release();

    // Whether taking it took a stale lock over (its holder crashed: leftovers may lie about).
    bool tookOver() const { return m_tookOver; }
    // The longest time between two proofs (the taking, refreshes) while held.
    std::chrono::milliseconds longestRefreshGap() const;
    // Removes the locks that crashed waiters renamed aside and left, and their clock files,
    // when they are older than LeftoversAfter by the server's clock. `alsoRemove(nowNs)`
    // removes the guarded file's own leftovers by the server's time now; nothing runs when
    // that cannot be had.
    void removeLeftovers(const std::function<void(qint64 serverNowNs)> &alsoRemove = {});

private:
    friend class DirectoryLockProbe; // the tests' look inside (tests/support)

    enum class State {
        Free,  // not held
        Named, // its holder file, count m_count, names this holder
        Lost,  // taken over: no longer this holder's
    };
    enum class Taking { Named, Again, NoPermission, Failed };
    enum class Refreshed { Took, NotTaken, Lost };
    enum class Next { AtOnce, Pause, Busy }; // a waiter's next move after an attempt

    // Steps 1, 6, 7: the lock is taken, to be named next.
    [[nodiscard]] Result tryLock();
    // Step 2: makes the first holder file, empty. Returns 0 or the errno.
    [[nodiscard]] int nameHolder();
    // Right after the first holder file was made: whether it was within NameWithin of the
    // taking. When not, the taking is given up (abandonTaking) and taken anew.
    [[nodiscard]] bool holderNamedInTime() const;
    void abandonTaking();
    void startTaking(RetryClock::TimePoint askedAt);
    [[nodiscard]] bool refresh();
    bool isLost() const { return m_state == State::Lost; }
    // Taken, not yet released, and not found lost.
    bool isHeld() const { return m_state == State::Named; }
    // The prefix of the names a taken-over lock is renamed to before it is removed.
    QByteArray takeoverPrefix() const { return m_path + ".stale-"; }
    static QByteArray holderFileName(const LockHolder &holder, const QByteArray &token,
                                     quint64 count);
    [[nodiscard]] static std::optional<HolderFile> parseHolderFile(const QByteArray &name);
    Taking nameInTime(int created, bool inTime);
    Next lookAndAct(const LockLook &attempt, LockLooks &looks, const Retry &wait);
    LockLook look(const LockLook &attempt);
    [[nodiscard]] bool takeOver(const LockLook &seen);
    [[nodiscard]] bool isWhatWasJudged(const QByteArray &aside, const LockLook &seen);
    std::optional<Result> refusal(int answer, const LockLooks &looks) const;
    Result gaveUpWaiting(const LockLooks &looks, int lastAnswer) const;
    void readLock(LockLook &seen);
    Refreshed refreshOnce();
    Refreshed stepOwnFiles(const QByteArray &next);
    void markLost();
    [[nodiscard]] bool removeOwnFiles(Retry &retry);
    void removeFolder(Retry &retry);
    [[nodiscard]] bool removeTree(const QByteArray &path, const RetryPolicy &policy);
    QList<QByteArray> otherHoldersFiles();
    QByteArray ownFile(quint64 count) const;
    QByteArray folder() const;

    QByteArray m_path;
    LockTimes m_times;
    LockFiles &m_files;
    RetryClock &m_clock;
    LockHolder m_holder;
    QByteArray m_token;
    quint64 m_count = 0;
    State m_state = State::Free;
    bool m_tookOver = false;
    // When the last proof that the lock is ours was asked for (before the request).
    RetryClock::TimePoint m_lastRefresh{};
    RetryClock::TimePoint m_takenAt{};
    std::chrono::milliseconds m_longestGap{0};
};

} // namespace platform
