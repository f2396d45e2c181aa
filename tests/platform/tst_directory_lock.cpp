// SPDX-License-Identifier: GPL-3.0-or-later
// The board's lock on a fake file system and a fake clock: the waiter's rule as one
// decision table, and on the fake share when a waiter takes a lock over and when it waits,
// a lock put back after a refresh, a holder's refresh, confirmation and release while the
// share is away, EIO and GVfs's EINVAL while taking it, the take-write-commit-release
// course, and the retry policy itself. No share and no real waiting: the server's time
// and the steady clock are the fake's.

#include "directory_lock.h"
#include "directory_lock_probe.h"
#include "fake_clock.h"
#include "retry_policy.h"

#include <QHash>
#include <QSet>
#include <QTest>

#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <optional>

using platform::DirectoryLock;
using platform::LockHolder;
using namespace std::chrono_literals;

// Columns and QFETCH carry their values in a QVariant, so a type of the project's own has to be
// known to the meta-type system before a table can hold it.
Q_DECLARE_METATYPE(DirectoryLock::Result)
Q_DECLARE_METATYPE(platform::LockDecision)

// One look of a waiter at the lock, for the decision's table; times in ms on its steady
// clock, stamps on the server's (which the table reads in the same ms).
struct Sight
{
    // A mark outside the stamps that the table uses. Zero, negative and positive stamps all mean a
    // real moment there, so none of them could stand for "at the look"; waiterDecides() replaces
    // the mark by the look's own atMs.
    static constexpr int Now = INT_MIN;
    int atMs = 0;
    QByteArray lock;     // "": none; "unnamed"; else a holder ("A" another computer's,
                         // "B" this one's) and its count
    int stampAtMs = Now; // Now: made at the look
    // Not zero, so a look ends after it starts: a sight at 3002 ms ends at 3003 ms, and that end
    // is the decision's moment where the row gives none.
    int tookMs = 1;      // the look's length
    // EEXIST is the plain answer while a lock stands. Rows about a share that is away or under
    // contention put EIO or EINVAL here.
    int answer = EEXIST; // the attempt to take it, just before
    bool gone = false;   // the holder is a process of this computer that ended
};
// Declared for one sight; Qt then takes QList<Sight>, which is what the table's column holds,
// without a declaration of its own.
Q_DECLARE_METATYPE(Sight)

namespace {

using Probe = platform::DirectoryLockProbe;
using testing::FakeClock;

// Folders and empty files in memory, stamped by a server clock of their own that runs
// with the fake clock from `serverStartNs` (unrelated to any workstation's clock).
class FakeFiles final : public platform::LockFiles
{
public:
    // Keeps a reference to the clock, which therefore has to outlive the files.
    explicit FakeFiles(const FakeClock &clock) : m_clock(clock) { reset(); }
    void reset()
    {
        // The share starts with one folder, the one the lock and the board lie in. It has to be
        // there because createFile() answers ENOENT for a file whose parent is missing.
        m_entries = {{"/log", {true, 0}}};
        m_failures.clear();
        m_outages.clear();
        m_before.clear();
        beforeRename = nullptr;
        runningPids.clear();
        // Set again here as well as at the member, so a row that changed it does not pass its
        // server time on to the next one.
        serverStartNs = 1'700'000'000'000'000'000;
        serverClockReadable = true;
    }

    qint64 serverNowNs() const
    {
        // Only the start is the server's own; the pace is the fake clock's. After 3000 ms of fake
        // time the server reads 1'700'000'003'000'000'000, so ages by both clocks grow alike.
        return serverStartNs + std::chrono::nanoseconds(m_clock.elapsed()).count();
    }
    // The next `count` calls of `operation` fail with `error`.
    void failNext(const QByteArray &operation, int error, int count = 1)
    {
        // Errors queue up behind those already waiting and are handed out one per call, first in
        // first out. They are used only by calls that no outage answers, since injected() looks at
        // outages first.
        for (int i = 0; i < count; ++i)
            m_failures[operation] << error;
    }
    // `operation` fails with `error` until the clock passes `until`.
    void failUntil(const QByteArray &operation, int error, std::chrono::milliseconds until)
    {
        // The end is a reading of the clock since its start, not a length from now: with 300 ms a
        // call at 299 ms fails and one at 300 ms goes through. A second outage for the same
        // operation replaces the first.
        m_outages[operation] = {error, until};
    }
    // Runs once, at the start of the next rename, whoever calls it. It lets a test slip a holder's
    // refresh in between a waiter's judgement and its rename.
    std::function<void()> beforeRename;
    // `action` runs once, at the next call of `operation` (a share that holds it up).
    void onceBefore(const QByteArray &operation, std::function<void()> action)
    {
        // One action per operation: a second one set before the first has run replaces it.
        m_before[operation] = std::move(action);
    }
    // Sets an entry directly: no injected failure is used up, no parent is asked for and the
    // parent's stamp stays as it was. Tests need that to build locks with a stamp of their choice,
    // in the past or in the future.
    void put(const QByteArray &path, bool isFolder, qint64 stampNs)
    {
        m_entries[path] = {isFolder, stampNs};
    }
    bool has(const QByteArray &path) const { return m_entries.count(path) > 0; }
    // Being const, this reaches the const list(), so a test that looks at the share uses up no
    // failure and sets off no action. The names come in the map's order, sorted by their bytes; a
    // missing folder gives an empty list.
    QList<QByteArray> namesIn(const QByteArray &folder) const
    {
        QList<QByteArray> names;
        list(folder, names);
        return names;
    }
    // Process ids alone, with no computer beside them: processRuns() answers from this set
    // whatever its second argument is.
    QSet<qint64> runningPids;
    qint64 serverStartNs = 1'700'000'000'000'000'000;
    bool serverClockReadable = true;

    int makeFolder(const QByteArray &path) override
    {
        // Failures come before the look at what is there, so a folder that exists can still be
        // answered with EINVAL instead of EEXIST. The rows on GVfs's EINVAL rest on this order.
        if (const int e = injected("makeFolder"))
            return e;
        if (has(path))
            return EEXIST;
        put(path, true, serverNowNs());
        return 0;
    }
    int removeFolder(const QByteArray &path) override
    {
        if (const int e = injected("removeFolder"))
            return e;
        if (!has(path))
            return ENOENT;
        // A folder with a holder file in it stays, as on a real file system. A holder therefore
        // has to remove its file first, and a poster's late file keeps a folder from vanishing
        // under it.
        if (!namesIn(path).isEmpty())
            return ENOTEMPTY;
        m_entries.erase(path);
        return 0;
    }
    QSet<QByteArray> openFiles;
    int createFile(const QByteArray &path) override
    {
        if (const int e = injected("createFile"))
            return e;
        // This is how a poster learns that its unnamed folder was removed before it could put its
        // name in.
        if (!has(parentOf(path)))
            return ENOENT;
        if (has(path))
            return EEXIST;
        put(path, false, serverNowNs());
        // A new file changes its folder, so the folder gets the server's present time too. put()
        // does not do this, which is how a test names a folder while its stamp stays old.
        m_entries[parentOf(path)].stampNs = serverNowNs();
        return 0;
    }
    int removeFile(const QByteArray &path) override
    {
        if (const int e = injected("removeFile"))
            return e;
        if (!has(path))
            return ENOENT;
        // As an SMB share's client: a file that somebody holds open stays.
        if (openFiles.contains(path))
            return EBUSY;
        m_entries.erase(path);
        return 0;
    }
    int rename(const QByteArray &from, const QByteArray &to) override
    {
        // The action is moved out and the member cleared before it runs, so the action may itself
        // rename or set a new one without being called again by its own rename.
        if (beforeRename) {
            auto action = std::move(beforeRename);
            beforeRename = nullptr;
            action();
        }
        if (const int e = injected("rename"))
            return e;
        if (!has(from))
            return ENOENT;
        // The target is never replaced. Of two waiters that rename to the same name, the second
        // would get this answer.
        if (has(to))
            return EEXIST;
        // Paths are whole keys here, so what lies in a folder has to be moved along with it. The
        // moved entries wait in a map of their own, since adding them to the one being walked
        // could bring them up again in the same loop.
        std::map<QByteArray, Entry> moved;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            // The slash matters: without it a rename of "/log/BBS.htm.lock" would also take
            // "/log/BBS.htm.lock.stale-x" along, which merely begins with the same letters.
            if (it->first == from || it->first.startsWith(from + '/')) {
                // The old folder's part is cut off and the new one put before the rest:
                // "/log/BBS.htm.lock/x" becomes "/log/BBS.htm.lock.stale-x/x". The stamps move
                // unchanged, so a lock set aside is as old as it was.
                moved[to + it->first.mid(from.size())] = it->second;
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        m_entries.merge(moved);
        return 0;
    }
    int list(const QByteArray &folder, QList<QByteArray> &names) override
    {
        if (const int e = injected("list"))
            return e;
        // The cast picks the const overload, which does the listing. A plain call with a non-const
        // `this` would come back to this function and never end.
        return const_cast<const FakeFiles *>(this)->list(folder, names);
    }
    int list(const QByteArray &folder, QList<QByteArray> &names) const
    {
        // Emptied before the check, so a caller that gets ENOENT does not go on with names from an
        // earlier call.
        names.clear();
        if (!has(folder))
            return ENOENT;
        for (const auto &[path, entry] : m_entries) {
            // Direct children only; what lies deeper has another parent. The one added to the size
            // skips the slash, so "/log/BBS.htm.lock" in "/log" gives "BBS.htm.lock".
            if (parentOf(path) == folder)
                names << path.mid(folder.size() + 1);
        }
        return 0;
    }
    // On an error both output arguments keep what the caller had in them; they count only after a
    // 0.
    int stamp(const QByteArray &path, bool &isFolder, qint64 &stampNs) override
    {
        if (const int e = injected("stamp"))
            return e;
        const auto it = m_entries.find(path);
        if (it == m_entries.end())
            return ENOENT;
        isFolder = it->second.isFolder;
        stampNs = it->second.stampNs;
        return 0;
    }
    // The path is not looked at, as the one fake server has one clock. No value means that the
    // time cannot be read, which the waiter has to tell apart from any real time.
    std::optional<qint64> serverNow(const QByteArray &) override
    {
        if (!serverClockReadable)
            return std::nullopt;
        return serverNowNs();
    }
    bool processRuns(qint64 pid, quint64) override { return runningPids.contains(pid); }

private:
    struct Entry
    {
        bool isFolder = false;
        qint64 stampNs = 0;
    };
    // "/log/x" gives "/log", and "/log" itself gives an empty path, so "/log" is not among its own
    // children.
    static QByteArray parentOf(const QByteArray &path) { return path.left(path.lastIndexOf('/')); }
    // Called first by the operations of the LockFiles interface that return an error code. It runs
    // the pending action, then looks for an outage, then for a queued error; 0 lets the call do
    // its work. The action comes first so that what it does, letting time pass or queueing an
    // error, already counts for this same call.
    int injected(const QByteArray &operation)
    {
        if (auto before = m_before.find(operation); before != m_before.end() && before->second) {
            // Taken out and erased before it runs: the action may call the same operation, which
            // must then do its work instead of starting the action once more.
            auto action = std::move(before->second);
            m_before.erase(before);
            action();
        }
        const auto outage = m_outages.constFind(operation);
        // The clock is read after the action, so an action that sleeps past the outage's end lets
        // the call through.
        if (outage != m_outages.constEnd() && m_clock.elapsed() < outage->until)
            return outage->error;
        // An operation without queued errors gets an empty list here. The reference is taken after
        // the action has run, because an action that queues an error may insert into this hash and
        // move its entries.
        QList<int> &errors = m_failures[operation];
        return errors.isEmpty() ? 0 : errors.takeFirst();
    }
    struct Outage
    {
        int error;
        std::chrono::milliseconds until;
    };

    const FakeClock &m_clock;
    std::map<QByteArray, Entry> m_entries;
    QHash<QByteArray, QList<int>> m_failures;
    QHash<QByteArray, Outage> m_outages;
    std::map<QByteArray, std::function<void()>> m_before;
};

const QByteArray LockPath = "/log/BBS.htm.lock";
// The first part is the computer's name and the second the process id. SameComputer shares its
// name with this poster, and OtherComputer differs from SameComputer in the name alone, so a test
// that swaps them changes nothing but where the holder runs.
const LockHolder Me{"here", 100, 5};
const LockHolder SameComputer{"here", 200, 7};
const LockHolder OtherComputer{"there", 200, 7};

// The tables' waits are worked out from these numbers and have to change with them. The holder
// timeout is shorter than the stale time, so "busy" at 2 s and "taken over" at 3 s can be told
// apart by the clock, and the longest wait lies far beyond both.
platform::LockTimes testTimes()
{
    platform::LockTimes times;
    times.staleTime = 3000ms;
    times.refreshInterval = 500ms;
    times.holderTimeout = 2000ms;
    times.longestWait = 60000ms;
    return times;
}

// Another holder's lock as it makes it: the folder and its first holder file.
void putLock(FakeFiles &files, const LockHolder &holder, qint64 stampNs, const QByteArray &token,
             quint64 count = 0)
{
    // Folder and file get the same stamp through put(), so the lock can be of any age and failures
    // set for createFile() stay unused for the lock under test.
    files.put(LockPath, true, stampNs);
    files.put(LockPath + '/' + Probe::holderFileName(holder, token, count), false, stampNs);
}

// That holder refreshing its lock every `interval` from the clock's start until `until`.
void keepRefreshing(FakeClock &clock, FakeFiles &files, const LockHolder &holder,
                    const QByteArray &token, std::chrono::milliseconds interval,
                    std::chrono::milliseconds until, quint64 firstCount = 0,
                    std::chrono::milliseconds from = {})
{
    // `firstCount` is the count of the file that is there at `from`. A wrong one would leave the
    // old file beside the new, as the removal would look for a name that does not exist.
    quint64 count = firstCount;
    // The refreshes are all set down ahead, the first one interval after `from` and none at
    // `until` itself: 500 ms until 1000 ms gives a single one, at 500 ms. They go on whoever has
    // the lock by then, so `until` has to come no later than the moment the holder gives it up.
    for (auto at = from + interval; at < until; at += interval, ++count) {
        // Token and count are copied because the action runs long after this function has
        // returned; `files` is the fixture's and outlives it. The next file is made before the old
        // one goes, so the lock is never without a name in between.
        clock.at(at, [&files, holder, token, count] {
            files.createFile(LockPath + '/'
                             + Probe::holderFileName(holder, token, count + 1));
            files.removeFile(LockPath + '/' + Probe::holderFileName(holder, token, count));
        });
    }
}

} // namespace

// A test sets up the share, puts what other posters do on the clock and then calls the lock. The
// lock's waiting moves the fake clock on, and that runs the planned actions in the middle of
// take() or release(). After the call the test reads the result, the files left and the time that
// passed.
class TestDirectoryLock : public QObject
{
    Q_OBJECT

    // The fixture: one fake share and clock, afresh for every test and row, and this
    // poster's lock on it.
    FakeClock clock;
    // The order of these members counts: the files refer to the clock and the lock works on both,
    // so they are made in this order and destroyed in the reverse one.
    FakeFiles files{clock};
    std::optional<DirectoryLock> m_lock;

    DirectoryLock &makeLock(const platform::LockTimes &times = testTimes())
    {
        // A lock from an earlier call is destroyed first, and a reference to it ends with it. The
        // holder is always `Me`, so other posters are played through the files alone.
        m_lock.emplace(QString::fromLatin1(LockPath), times, files, clock, Me);
        return *m_lock;
    }

private Q_SLOTS:
    // QtTest calls this before each row, not only before each test. The lock goes first, while the
    // clock and files it works on are still as it knows them.
    void init()
    {
        m_lock.reset();
        clock.reset();
        files.reset();
    }
    void cleanup() { m_lock.reset(); }
    void judgesAnotherHoldersLock_data();
    void judgesAnotherHoldersLock();
    void waitsForEveryHolderQueuedBefore();
    void putsBackALockRefreshedMeanwhile_data();
    void putsBackALockRefreshedMeanwhile();
    void refreshNamesTheNextCount();
    void refreshNoticesTakeover();
    void shareAwayDoesNotCountAgainstTheHolder_data();
    void shareAwayDoesNotCountAgainstTheHolder();
    void heldUpBeforeNamingItself_data();
    void heldUpBeforeNamingItself();
    void lookHeldUpDoesNotCountAgainstTheHolder();
    void confirmHeld_data();
    void confirmHeld();
    void releaseWaitsForTheShareToAnswer_data();
    void releaseWaitsForTheShareToAnswer();
    void releaseLeavesATakenOverLockAlone();
    void releaseCarriedOutThoughCalledFailed();
    void eioWhileTaking_data();
    void eioWhileTaking();
    void waiterDecides_data();
    void waiterDecides();
    void takeWriteCommitRelease_data();
    void takeWriteCommitRelease();
    void holderFileNames_data();
    void holderFileNames();
    void retryPolicy_data();
    void retryPolicy();
};

// The least and the most wait frame the look at which the verdict is due: a limit of 2000 ms is
// noticed at the first look past it, and looks are 250 ms apart, hence 2000 to 2300. Where both
// are 0, the first look has to be enough.
void TestDirectoryLock::judgesAnotherHoldersLock_data()
{
    QTest::addColumn<int>("kind");       // 0 holder file, 1 empty lock folder, 2 lock file
    QTest::addColumn<int>("holder");     // 0 other computer, 1 this computer
    QTest::addColumn<bool>("runs");      // the holder's process (this computer only)
    QTest::addColumn<int>("stampAgeMs"); // by the server's clock; negative: in its future
    QTest::addColumn<bool>("refreshes");
    QTest::addColumn<bool>("serverClock"); // the waiter can read the server's time
    QTest::addColumn<DirectoryLock::Result>("expected");
    QTest::addColumn<int>("leastWaitMs");
    QTest::addColumn<int>("mostWaitMs");

    using R = DirectoryLock::Result;
    // stale 3 s, holder timeout 2 s, a refresh every 500 ms, so a look every 250 ms and
    // the server's time at the first sight and every 1.5 s
    QTest::newRow("holder of this computer gone: at once")
        << 0 << 1 << false << 0 << false << true << R::Locked << 0 << 0;
    QTest::newRow("holder of this computer runs and refreshes: busy after the holder timeout")
        << 0 << 1 << true << 0 << true << true << R::Busy << 2000 << 2300;
    QTest::newRow("other computer, two minutes old by the server's clock: at once")
        << 0 << 0 << true << 120000 << false << true << R::Locked << 0 << 0;
    QTest::newRow("other computer, refreshing: busy after the holder timeout")
        << 0 << 0 << true << 0 << true << true << R::Busy << 2000 << 2300;
    // Unlike the refreshing holder above, this one is not answered with "busy" at 2 s: a holder
    // that stands still past the holder timeout is waited for until it is stale.
    QTest::newRow("other computer, fresh, standing still: stale time by the server's clock")
        << 0 << 0 << true << 0 << false << true << R::Locked << 3000 << 3300;
    // At the first sight the stamp is 2000 ms old, short of 3000. The server's time is read again
    // at 1500 ms, when the age is 3500 ms, so the takeover comes there and not at 1000 ms, when
    // the age passes the limit.
    QTest::newRow("other computer, 2 s old, standing still: by the server's clock at its next look")
        << 0 << 0 << true << 2000 << false << true << R::Locked << 1500 << 1800;
    QTest::newRow("stamp two minutes in the server's future: stale time standing still")
        << 0 << 0 << true << -120000 << false << true << R::Locked << 3000 << 3300;
    QTest::newRow("server's time unreadable, fresh, standing still: stale time")
        << 0 << 0 << true << 0 << false << false << R::Locked << 3000 << 3300;
    QTest::newRow("server's time unreadable, old, standing still: stale time, not at once")
        << 0 << 0 << true << 120000 << false << false << R::Locked << 3000 << 3300;
    QTest::newRow("empty lock folder, old: at once")
        << 1 << 0 << true << 120000 << false << true << R::Locked << 0 << 0;
    // An unnamed folder falls under the holder timeout even though nothing changes in it: 2 s pass
    // before its stamp is 3 s old, so the answer is "busy".
    QTest::newRow("empty lock folder, fresh: busy after the holder timeout")
        << 1 << 0 << true << 0 << false << true << R::Busy << 2000 << 2300;
    QTest::newRow("empty lock folder, 2 s old: stale by the server's clock at its next look")
        << 1 << 0 << true << 2000 << false << true << R::Locked << 1500 << 1800;
    QTest::newRow("lock file of an older version, old: at once")
        << 2 << 0 << true << 120000 << false << true << R::Locked << 0 << 0;
}

void TestDirectoryLock::judgesAnotherHoldersLock()
{
    QFETCH(int, kind);
    QFETCH(int, holder);
    QFETCH(bool, runs);
    QFETCH(int, stampAgeMs);
    QFETCH(bool, refreshes);
    QFETCH(bool, serverClock);
    QFETCH(DirectoryLock::Result, expected);
    QFETCH(int, leastWaitMs);
    QFETCH(int, mostWaitMs);

    files.serverClockReadable = serverClock;
    const LockHolder other = holder == 1 ? SameComputer : OtherComputer;
    if (runs)
        files.runningPids << other.pid;
    // Widened before the multiplication: 120000 ms are 120'000'000'000 ns, more than an int holds.
    // A negative age puts the stamp ahead of the server's clock.
    const qint64 stamp = files.serverNowNs() - qint64(stampAgeMs) * 1000000;
    // Kind 0 is a folder with a holder file. The others are a bare entry at the lock's path, a
    // folder for 1 and a plain file for 2.
    if (kind == 0)
        putLock(files, other, stamp, "tok");
    else
        files.put(LockPath, kind == 1, stamp);
    if (refreshes)
        keepRefreshing(clock, files, other, "tok", 500ms, 60s);

    DirectoryLock &lock = makeLock();
    // take() returns after its whole wait, but the wait is fake time: refreshes planned above
    // happen inside this call.
    QCOMPARE(lock.take(), expected);
    QVERIFY2(clock.elapsed().count() >= leastWaitMs && clock.elapsed().count() <= mostWaitMs,
             qPrintable(QStringLiteral("waited %1 ms").arg(clock.elapsed().count())));
    if (expected == DirectoryLock::Result::Locked) {
        QVERIFY(lock.tookOver());
        // The token is the new lock's own choice, so it is read back from the file, as the fifth
        // part between the separators, and the whole name is built again from it. That checks the
        // rest: one file, this poster's, with count 0.
        QCOMPARE(files.namesIn(LockPath),
                 QList<QByteArray>{Probe::holderFileName(
                     Me, files.namesIn(LockPath).value(0).split('~').value(4), 0)});
        // Nothing of the old lock stays aside.
        QCOMPARE(files.namesIn("/log"), QList<QByteArray>{"BBS.htm.lock"});
    } else if (kind == 0) {
        // The last character of that name is the count, 0. Without it the beginning fits whatever
        // count the holder has reached, about 4 after 2 s of refreshing, and still pins down
        // holder and token.
        QVERIFY(files.namesIn(LockPath).value(0).startsWith(
            Probe::holderFileName(other, "tok", 0).chopped(1)));
    } else {
        QVERIFY(files.has(LockPath));
    }
}

void TestDirectoryLock::waitsForEveryHolderQueuedBefore()
{
    // Five posters before this one, 1.5 s each: 7.5 s in all, far beyond the 2 s that one
    // holder may keep it. Each refreshes while it holds it and hands it to the next.
    const qint64 start = files.serverNowNs();
    // Poster p has the lock from p × 1500 ms on: 0, 1500, 3000, 4500 and 6000 ms. Each stays under
    // the holder timeout of 2000 ms, so a waiter that counted the time for all of them together
    // would answer "busy" during the second one.
    for (int p = 0; p < 5; ++p) {
        const LockHolder holder{"there", 300 + p, 1};
        files.runningPids << holder.pid;
        const auto from = std::chrono::milliseconds(1500 * p);
        const QByteArray token = "t" + QByteArray::number(p);
        // Only the first lock is there from the start; the others are made by the handing over
        // below.
        if (p == 0)
            putLock(files, holder, start, token);
        clock.at(from + 500ms, [this, holder, token] {
            files.createFile(LockPath + '/' + Probe::holderFileName(holder, token, 1));
            files.removeFile(LockPath + '/' + Probe::holderFileName(holder, token, 0));
        });
        clock.at(from + 1000ms, [this, holder, token] {
            files.createFile(LockPath + '/' + Probe::holderFileName(holder, token, 2));
            files.removeFile(LockPath + '/' + Probe::holderFileName(holder, token, 1));
        });
        // Handed straight to the next one, which was waiting too; the last one leaves it.
        clock.at(from + 1500ms, [this, holder, token, p] {
            // The release and the next poster's lock happen in one action, at one moment of the
            // clock, so the waiter cannot find the lock free in between and sees just another
            // holder.
            files.removeFile(LockPath + '/' + Probe::holderFileName(holder, token, 2));
            files.removeFolder(LockPath);
            if (p == 4)
                return;
            // The same process id and token that the loop's next round uses, with count 0, so the
            // refreshes planned by that round find the file they replace.
            const LockHolder next{"there", 301 + p, 1};
            files.makeFolder(LockPath);
            files.createFile(
                LockPath + '/'
                + Probe::holderFileName(next, "t" + QByteArray::number(p + 1), 0));
        });
    }
    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    QVERIFY(!lock.tookOver());
    // The last poster leaves the lock at 6000 + 1500 ms. An earlier success would mean that the
    // waiter got in while somebody still held it.
    QVERIFY2(clock.elapsed() >= 7500ms, qPrintable(QString::number(clock.elapsed().count())));
}

void TestDirectoryLock::putsBackALockRefreshedMeanwhile_data()
{
    QTest::addColumn<bool>("named"); // when judged: else a folder not named yet, old

    QTest::newRow("judged stale after standing still, refreshed just before the rename") << true;
    QTest::newRow("unnamed and old, named just before the rename (its stamp shows nothing)")
        << false;
}

// The rename aside cannot be undone by the holder, so a waiter has to look at what it moved and
// put it back if the holder turns out to be alive. Both rows bring the sign of life in at the last
// moment, inside the waiter's own rename.
void TestDirectoryLock::putsBackALockRefreshedMeanwhile()
{
    QFETCH(bool, named);
    files.runningPids << OtherComputer.pid;
    const QByteArray first =
        LockPath + '/' + Probe::holderFileName(OtherComputer, "tok", 0);
    const QByteArray second =
        LockPath + '/' + Probe::holderFileName(OtherComputer, "tok", 1);
    if (named) {
        putLock(files, OtherComputer, files.serverNowNs(), "tok");
        // Armed only when the stale time is over, so the refresh meets the rename that follows the
        // verdict. The actions capture local paths by reference, which holds because they run
        // while take() is on the stack.
        clock.at(3000ms, [&] {
            files.beforeRename = [&] {
                files.createFile(second);
                files.removeFile(first);
            };
        });
        // From then on it refreshes as a live holder does.
        keepRefreshing(clock, files, OtherComputer, "tok", 500ms, 60s, 1, 3000ms);
    } else {
        // Two minutes old and unnamed, so it is judged stale at the first look. The name is added
        // with put(), which leaves the folder's stamp as old as before: the waiter can learn of
        // the holder from the folder's content alone.
        files.put(LockPath, true, files.serverNowNs() - 120'000'000'000);
        files.beforeRename = [&] { files.put(first, false, files.serverNowNs()); };
        keepRefreshing(clock, files, OtherComputer, "tok", 500ms, 60s);
    }

    platform::LockTimes times = testTimes();
    // Beyond the stale time of 3 s, so "busy" comes after the rename was tried and put back, not
    // before it.
    times.holderTimeout = 4000ms;
    DirectoryLock &lock = makeLock(times);
    QCOMPARE(lock.take(), DirectoryLock::Result::Busy);
    QVERIFY(!lock.tookOver());
    const QList<QByteArray> names = files.namesIn(LockPath);
    QCOMPARE(names.size(), 1);
    // Compared without the count, because the holder has gone on refreshing in the lock put back.
    // With a single name in it, neither an old count nor a file of this poster is left.
    QVERIFY(names[0].startsWith(Probe::holderFileName(OtherComputer, "tok", 0).chopped(1)));
    QCOMPARE(files.namesIn("/log"), QList<QByteArray>{"BBS.htm.lock"});
}

// A refresh makes a file with the next count and removes the last one. The sleeps between them
// also check the longest gap, which runs from one successful refresh to the next.
void TestDirectoryLock::refreshNamesTheNextCount()
{
    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    const QByteArray first = files.namesIn(LockPath).value(0);
    const auto parsed = Probe::parseHolderFile(first);
    QVERIFY(parsed);
    QCOMPARE(parsed->holder, Me);
    QCOMPARE(parsed->count, 0u);

    clock.sleep(400ms);
    QVERIFY(Probe::refresh(lock));
    clock.sleep(700ms);
    QVERIFY(Probe::refresh(lock));
    QCOMPARE(files.namesIn(LockPath),
             QList<QByteArray>{Probe::holderFileName(Me, parsed->token, 2)});
    // The gaps so far are 400 ms, from the taking to the first refresh, and 700 ms.
    QCOMPARE(lock.longestRefreshGap(), 700ms);

    // The share away for a moment: a refresh that fails is tried at the next one.
    files.failNext("createFile", EIO);
    clock.sleep(500ms);
    // True although the file could not be made: a share that does not answer is no sign of a lost
    // lock. The file with count 2 stays and the holder goes on.
    QVERIFY(Probe::refresh(lock));
    QCOMPARE(files.namesIn(LockPath),
             QList<QByteArray>{Probe::holderFileName(Me, parsed->token, 2)});
    clock.sleep(500ms);
    QVERIFY(Probe::refresh(lock));
    // The failed attempt in the middle does not count as a refresh, so the gap is 500 + 500 ms.
    QCOMPARE(lock.longestRefreshGap(), 1000ms);
    lock.release();
    QVERIFY(!files.has(LockPath));
}

// The rename takes this poster's holder file away together with the folder, so the path now leads
// to somebody else's lock.
void TestDirectoryLock::refreshNoticesTakeover()
{
    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    // Another waiter judged it gone and took it over; a third poster holds it now.
    QCOMPARE(files.rename(LockPath, LockPath + ".stale-x"), 0);
    files.put(LockPath, true, files.serverNowNs());
    const QByteArray theirs = LockPath + '/' + Probe::holderFileName(OtherComputer, "t", 0);
    files.put(theirs, false, files.serverNowNs());

    QVERIFY(!Probe::refresh(lock));
    QVERIFY(Probe::isLost(lock));
    // The refresh that noticed the loss must leave no file of its own in the other poster's
    // folder; that file would keep the folder from being removed later.
    QCOMPARE(files.namesIn(LockPath), QList<QByteArray>{theirs.mid(LockPath.size() + 1)});
    lock.release();
    QVERIFY(files.has(theirs));
}

void TestDirectoryLock::shareAwayDoesNotCountAgainstTheHolder_data()
{
    // Another computer's fresh lock; the share answers nobody for 5 s (longer than the
    // stale time of 3 s); then its holder, back too, refreshes and releases it, or not.
    QTest::addColumn<bool>("holderComesBack");
    // Both rows end with the lock taken, so this and the least wait tell the courses apart: 6500
    // ms is when the holder releases it, 8000 ms is the 5000 ms outage plus a stale time of 3000
    // ms.
    QTest::addColumn<bool>("tookOver");
    QTest::addColumn<int>("leastWaitMs");

    QTest::newRow("holder back: waited for, not taken over") << true << false << 6500;
    QTest::newRow("holder gone: taken over a stale time after the share answers")
        << false << true << 8000;
}

void TestDirectoryLock::shareAwayDoesNotCountAgainstTheHolder()
{
    QFETCH(bool, holderComesBack);
    QFETCH(bool, tookOver);
    QFETCH(int, leastWaitMs);

    putLock(files, OtherComputer, files.serverNowNs(), "tok");
    // The outage ends before the holder's actions at 6000 and 6500 ms, which go through the same
    // fake files and would otherwise fail too.
    for (const QByteArray operation : {"makeFolder", "stamp", "createFile", "rename"})
        files.failUntil(operation, EIO, 5000ms);
    const QByteArray first =
        LockPath + '/' + Probe::holderFileName(OtherComputer, "tok", 0);
    const QByteArray next = LockPath + '/' + Probe::holderFileName(OtherComputer, "tok", 1);
    if (holderComesBack) {
        clock.at(6000ms, [&] {
            files.createFile(next);
            files.removeFile(first);
        });
        clock.at(6500ms, [&] {
            files.removeFile(next);
            files.removeFolder(LockPath);
        });
    }

    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    QCOMPARE(lock.tookOver(), tookOver);
    QVERIFY2(clock.elapsed().count() >= leastWaitMs,
             qPrintable(QStringLiteral("waited %1 ms").arg(clock.elapsed().count())));
}

void TestDirectoryLock::heldUpBeforeNamingItself_data()
{
    // The share holds up the creation of the first holder file (stale time 3 s): another
    // poster may take the unnamed folder over meanwhile, and the file lands in its lock.
    QTest::addColumn<int>("heldUpMs");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<DirectoryLock::Result>("expected");

    using R = DirectoryLock::Result;
    // Half the stale time is 1500 ms. A name that lands after 1000 ms counts; one after 2000 ms
    // does not, as others may by then be about to judge the unnamed folder, so the poster starts
    // again.
    QTest::newRow("named within half the stale time: held") << 1000 << QString() << R::Locked;
    QTest::newRow("named late, nobody took it: taken anew") << 2000 << QString() << R::Locked;
    QTest::newRow("named late into another poster's lock: waits for it")
        << 4000 << u"taken over"_qs << R::Busy;
    QTest::newRow("folder removed as abandoned before the naming: taken anew")
        << 1000 << u"removed"_qs << R::Locked;
}

void TestDirectoryLock::heldUpBeforeNamingItself()
{
    QFETCH(int, heldUpMs);
    QFETCH(QString, meanwhile);
    QFETCH(DirectoryLock::Result, expected);

    // This happens while the poster's createFile() is asleep: the folder made at 0 ms is replaced
    // at 3500 ms, and at 4000 ms the late file finds a parent at the same path and lands in the
    // other poster's lock.
    if (meanwhile == u"taken over") {
        // Stale by the server's clock at 3.5 s: renamed aside and made anew, refreshed.
        clock.at(3500ms, [&] {
            QCOMPARE(files.rename(LockPath, LockPath + ".stale-x"), 0);
            QCOMPARE(files.removeFolder(LockPath + ".stale-x"), 0);
            putLock(files, OtherComputer, files.serverNowNs(), "t");
            keepRefreshing(clock, files, OtherComputer, "t", 500ms, 60s, 0, 3500ms);
        });
    } else if (meanwhile == u"removed") {
        clock.at(500ms, [&] { QCOMPARE(files.removeFolder(LockPath), 0); });
    }
    // The delay sits at the start of the call, so the file is made, or refused, by the state of
    // the share after the sleep. The action is used up before it sleeps; the other poster's
    // createFile() calls meanwhile are not held up.
    files.onceBefore("createFile", [&] { clock.sleep(std::chrono::milliseconds(heldUpMs)); });

    DirectoryLock &lock = makeLock();
    const DirectoryLock::Result result = lock.take();
    QCOMPARE(result, expected);

    QList<QByteArray> mine;
    for (const QByteArray &name : files.namesIn(LockPath)) {
        const auto holder = Probe::parseHolderFile(name);
        // A name that cannot be read as a holder file fails the test, so nothing else may be left
        // in the lock either.
        QVERIFY2(holder, name.constData());
        if (holder->holder == Me)
            mine << holder->token;
    }
    if (result == DirectoryLock::Result::Locked) {
        // Exactly one: the late file of a first attempt must be gone when the lock is taken anew.
        // Taking its own abandoned folder again does not count as a takeover.
        QCOMPARE(mine.size(), 1);
        QCOMPARE(lock.tookOver(), false);
    } else {
        // Nothing of ours is left in the other poster's lock, and theirs is whole.
        QVERIFY(mine.isEmpty());
        QVERIFY(!files.has(LockPath + ".stale-x"));
        QCOMPARE(files.namesIn(LockPath).size(), 1);
    }
}

void TestDirectoryLock::lookHeldUpDoesNotCountAgainstTheHolder()
{
    // A live holder on another computer refreshes every 500 ms; from 1 s to 5 s the share
    // answers nobody, and says nothing either: the waiter's look hangs as long as the
    // holder's refresh. Its lock is not taken over after (stale time 3 s).
    putLock(files, OtherComputer, files.serverNowNs(), "tok");
    // One refresh, at 500 ms, brings the count to 1. The second series starts from that count, and
    // its first refresh is at 5500 ms.
    keepRefreshing(clock, files, OtherComputer, "tok", 500ms, 1000ms);
    keepRefreshing(clock, files, OtherComputer, "tok", 500ms, 60s, 1, 5000ms);
    // Armed at 1000 ms for the next listing, which then hangs for 4000 ms and still succeeds. No
    // error tells the waiter that the share was away; it has only the length of its look to go by.
    clock.at(1000ms, [&] { files.onceBefore("list", [&] { clock.sleep(4000ms); }); });

    // A holder may keep it long, so the waiter is still waiting when the share is back.
    platform::LockTimes times = testTimes();
    // With the usual 2 s the answer would be "busy" as soon as the share is back, and the test
    // would not show whether a takeover follows.
    times.holderTimeout = 10s;
    DirectoryLock &lock = makeLock(times);
    QCOMPARE(lock.take(), DirectoryLock::Result::Busy);
    QVERIFY(!lock.tookOver());
    const QList<QByteArray> names = files.namesIn(LockPath);
    QCOMPARE(names.size(), 1);
    QCOMPARE(Probe::parseHolderFile(names.first())->token, QByteArray("tok"));
}

// The first two rows lie on either side of half the stale time, 1500 ms. At 1000 ms the count
// stays 0, so the share was not written to; at 2000 ms the confirmation is a real refresh and the
// count is 1.
void TestDirectoryLock::confirmHeld_data()
{
    QTest::addColumn<int>("stillForMs"); // since the lock was taken (stale time 3 s)
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<quint64>("countAfter"); // of this holder's file

    QTest::newRow("taken just now: confirmed without a round trip")
        << 1000 << QString() << true << quint64(0);
    QTest::newRow("stood still, still ours: confirmed by a refresh")
        << 2000 << QString() << true << quint64(1);
    QTest::newRow("stood still, taken over, our refresh lands in the new lock")
        << 2000 << u"taken over"_qs << false << quint64(0);
    QTest::newRow("stood still, the share does not answer")
        << 2000 << u"share away"_qs << false << quint64(0);
}

void TestDirectoryLock::confirmHeld()
{
    QFETCH(int, stillForMs);
    QFETCH(QString, meanwhile);
    QFETCH(bool, confirmed);
    QFETCH(quint64, countAfter);

    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    const QByteArray token = files.namesIn(LockPath).value(0).split('~').value(4);
    const QByteArray mine = LockPath + '/' + Probe::holderFileName(Me, token, countAfter);
    const QByteArray theirs = LockPath + '/' + Probe::holderFileName(OtherComputer, "t", 0);
    clock.sleep(std::chrono::milliseconds(stillForMs));
    if (meanwhile == u"taken over") {
        // Another poster made the lock anew; a create of ours that the share held up
        // landed in it.
        QCOMPARE(files.rename(LockPath, LockPath + ".stale-x"), 0);
        // The old folder has to be emptied before it can go, as removeFolder() answers ENOTEMPTY
        // otherwise.
        files.removeFile(LockPath + ".stale-x/" + Probe::holderFileName(Me, token, 0));
        files.removeFolder(LockPath + ".stale-x");
        putLock(files, OtherComputer, files.serverNowNs(), "t");
        // Two holder files now lie in one folder. Finding its own file there does not prove that
        // the poster holds the lock, so the confirmation must also see the other one.
        files.put(mine, false, files.serverNowNs());
    } else if (meanwhile == u"share away") {
        files.failUntil("createFile", EIO, 60s);
    }

    QCOMPARE(lock.confirmHeld(), confirmed);
    if (confirmed) {
        QCOMPARE(files.namesIn(LockPath), QList<QByteArray>{mine.mid(LockPath.size() + 1)});
    } else if (meanwhile == u"taken over") {
        QVERIFY(Probe::isLost(lock));
        lock.release();
        // What was ours goes from their lock; theirs stays.
        QCOMPARE(files.namesIn(LockPath), QList<QByteArray>{theirs.mid(LockPath.size() + 1)});
    } else {
        // Not confirmed, yet not lost: with no answer from the share the poster may not act on the
        // lock, but it has no proof that somebody else has it.
        QVERIFY(!Probe::isLost(lock));
    }
}

void TestDirectoryLock::releaseWaitsForTheShareToAnswer_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("outageMs");
    QTest::addColumn<bool>("removed");

    QTest::newRow("server away 2 s while removing the holder file")
        << QByteArray("removeFile") << EIO << 2000 << true;
    QTest::newRow("server away 2 s while removing the folder")
        << QByteArray("removeFolder") << EIO << 2000 << true;
    QTest::newRow("GVfs says not empty for a moment")
        << QByteArray("removeFolder") << ENOTEMPTY << 300 << true;
    QTest::newRow("folder held open by another client for a moment")
        << QByteArray("removeFolder") << EBUSY << 500 << true;
    // The outage of 10 s outlasts the 3 s stale time. After that the others may take the lock over
    // anyway, so the release stops trying.
    QTest::newRow("server away longer than the stale time: left to go stale")
        << QByteArray("removeFile") << EIO << 10000 << false;
}

void TestDirectoryLock::releaseWaitsForTheShareToAnswer()
{
    QFETCH(QByteArray, operation);
    QFETCH(int, error);
    QFETCH(int, outageMs);
    QFETCH(bool, removed);

    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    // Set after the taking, so only the release meets it; the end is still counted from the
    // clock's start.
    files.failUntil(operation, error, std::chrono::milliseconds(outageMs));
    lock.release();
    QCOMPARE(!files.has(LockPath), removed);
    // The lower bound shows that the lock went only once the share answered. The upper one shows
    // that the release gives up at the stale time, with 10 ms to spare, and does not sit out the
    // outage.
    if (removed)
        QVERIFY(clock.elapsed() >= std::chrono::milliseconds(outageMs));
    else
        QVERIFY(clock.elapsed() <= testTimes().staleTime + 10ms);
}

void TestDirectoryLock::releaseLeavesATakenOverLockAlone()
{
    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    QCOMPARE(files.rename(LockPath, LockPath + ".stale-x"), 0);
    // Another holder under the same path. The release has to go by the name in the folder, since
    // the path alone looks just like its own lock.
    putLock(files, OtherComputer, files.serverNowNs(), "t");
    lock.release();
    QCOMPARE(files.namesIn(LockPath),
             QList<QByteArray>{Probe::holderFileName(OtherComputer, "t", 0)});
}

void TestDirectoryLock::releaseCarriedOutThoughCalledFailed()
{
    // GVfs removes the folder yet answers "not empty"; meanwhile another poster takes the
    // lock anew. The release ends there and leaves that lock alone.
    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), DirectoryLock::Result::Locked);
    // Runs inside the release's own removeFolder(). The inner call does remove the folder, empty
    // by then, and the error queued last is picked up by the outer call, which so answers
    // ENOTEMPTY for a folder that is already gone and made anew.
    files.onceBefore("removeFolder", [&] {
        QCOMPARE(files.removeFolder(LockPath), 0);
        putLock(files, OtherComputer, files.serverNowNs(), "t");
        files.failNext("removeFolder", ENOTEMPTY);
    });
    lock.release();
    QCOMPARE(files.namesIn(LockPath),
             QList<QByteArray>{Probe::holderFileName(OtherComputer, "t", 0)});
    // Not tried again and again until the stale time.
    QVERIFY2(clock.elapsed() < 100ms, qPrintable(QString::number(clock.elapsed().count())));
}

void TestDirectoryLock::eioWhileTaking_data()
{
    QTest::addColumn<int>("error");    // the folder's creation answers it
    QTest::addColumn<int>("errorMs");  // for this long
    QTest::addColumn<int>("othersMs"); // another poster holds the lock this long (0: none)
    QTest::addColumn<DirectoryLock::Result>("expected");

    using R = DirectoryLock::Result;
    QTest::newRow("a moment of EIO: taken") << EIO << 300 << 0 << R::Locked;
    // 70 s of errors against a longest wait of 60 s: the time runs out before the share recovers.
    QTest::newRow("EIO beyond the longest wait: failed") << EIO << 70000 << 0 << R::Failed;
    QTest::newRow("a moment of EINVAL, no lock there: taken") << EINVAL << 300 << 0 << R::Locked;
    // The other poster leaves at 1000 ms but EINVAL goes on until 1200 ms. For those 200 ms there
    // is no lock and still an error, and the waiter has to keep trying.
    QTest::newRow("GVfs's EINVAL while another poster holds it: its turn after, not refused")
        << EINVAL << 1200 << 1000 << R::Locked;
    QTest::newRow("EINVAL while another poster keeps it too long: busy, not refused")
        << EINVAL << 70000 << 60000 << R::Busy;
}

void TestDirectoryLock::eioWhileTaking()
{
    QFETCH(int, error);
    QFETCH(int, errorMs);
    QFETCH(int, othersMs);
    QFETCH(DirectoryLock::Result, expected);

    if (othersMs > 0) {
        files.runningPids << OtherComputer.pid;
        putLock(files, OtherComputer, files.serverNowNs(), "tok");
        const auto held = std::chrono::milliseconds(othersMs);
        // One refresh at 500 ms for a lock held 1000 ms. None is planned for the moment of the
        // release itself, where it would put a file into a folder about to go.
        keepRefreshing(clock, files, OtherComputer, "tok", 500ms, held);
        clock.at(held, [this] {
            for (const QByteArray &name : files.namesIn(LockPath))
                files.removeFile(LockPath + '/' + name);
            files.removeFolder(LockPath);
        });
    }
    // Only the making of the folder fails; looking at the lock still works, so the waiter can see
    // who holds it.
    files.failUntil("makeFolder", error, std::chrono::milliseconds(errorMs));
    DirectoryLock &lock = makeLock();
    QCOMPARE(lock.take(), expected);
    QCOMPARE(lock.tookOver(), false);
    if (expected == DirectoryLock::Result::Locked)
        QVERIFY(clock.elapsed() >= std::chrono::milliseconds(errorMs));
    // After "locked" it is this poster's, after "busy" still the other's. After "failed" there
    // must be none, since the folder was never made.
    QCOMPARE(files.has(LockPath), expected != DirectoryLock::Result::Failed);
}

// Each row is a series of looks and the one decision due after them. The limits are strict enough
// to need the odd numbers: 3002 ms and a stamp at -3001 lie just past the stale time of 3000 ms.
void TestDirectoryLock::waiterDecides_data()
{
    QTest::addColumn<QList<Sight>>("sights");
    QTest::addColumn<bool>("serverClock"); // the waiter can read the server's time
    QTest::addColumn<int>("nowMs");        // the decision's moment; -1: at the last look's end
    QTest::addColumn<platform::LockDecision>("expected");

    using D = platform::LockDecision;
    // stale 3 s, holder timeout 2 s, server's clock every 1.5 s, held up after 750 ms
    QTest::newRow("fresh holder: wait") << QList<Sight>{{0, "A0"}} << true << -1 << D::Wait;
    QTest::newRow("holder refreshing within the holder timeout: wait")
        << QList<Sight>{{0, "A0"}, {500, "A1"}, {1000, "A2"}} << true << -1 << D::Wait;
    QTest::newRow("same holder refreshing past the holder timeout: busy")
        << QList<Sight>{{0, "A0"}, {500, "A1"}, {1000, "A2"}, {1500, "A3"}, {2000, "A4"}} << true
        << 2010 << D::Busy;
    // B0 is first seen at 1500 ms, so at 2600 ms it has had 1100 of its 2000 ms. Counted from the
    // first look it would be 2600 ms and "busy".
    QTest::newRow("another holder after it: the holder timeout counts anew")
        << QList<Sight>{{0, "A0"},    {500, "A1"},  {1000, "A2"},
                        {1500, "B0"}, {2000, "B1"}, {2500, "B2"}}
        << true << 2600 << D::Wait;
    QTest::newRow("holder standing still past the holder timeout: waited for")
        << QList<Sight>{{0, "A0", 0}, {2500, "A0", 0}} << false << -1 << D::Wait;
    QTest::newRow("unchanged for the stale time by the steady clock: take over")
        << QList<Sight>{{0, "A0", 0}, {3002, "A0", 0}} << false << -1 << D::TakeOver;
    QTest::newRow("older than the stale time by the server's clock: take over")
        << QList<Sight>{{0, "A0", -3001}} << true << -1 << D::TakeOver;
    QTest::newRow("server's clock unreadable, old stamp: wait")
        << QList<Sight>{{0, "A0", -120000}} << false << -1 << D::Wait;
    QTest::newRow("stamp ahead of the server's clock says nothing: wait")
        << QList<Sight>{{0, "A0", 120000}} << true << -1 << D::Wait;
    // The second look comes 1000 ms after the server's time was read, short of the 1500 ms between
    // two readings, so the age known is still 2000 ms. In the next row 1600 ms have passed and the
    // new reading shows 3600 ms.
    QTest::newRow("unnamed folder younger than the stale time: wait")
        << QList<Sight>{{0, "unnamed", -2000}, {1000, "unnamed", -2000}} << true << -1 << D::Wait;
    QTest::newRow("unnamed folder older by the server's clock at its next reading: take over")
        << QList<Sight>{{0, "unnamed", -2000}, {1600, "unnamed", -2000}} << true << -1
        << D::TakeOver;
    QTest::newRow("unnamed folder past the holder timeout, young: busy")
        << QList<Sight>{{0, "unnamed", 0}, {2100, "unnamed", 0}} << true << -1 << D::Busy;
    QTest::newRow("holder of this computer gone: take over at once")
        << QList<Sight>{{.atMs = 0, .lock = "B0", .gone = true}} << true << -1 << D::TakeOver;
    // The long look ends at 4500 ms, 100 ms before the next. By the server's clock the stamp would
    // be 4600 ms old and stale, but its holder was cut off as well, so the lock is watched anew
    // and that clock left alone.
    QTest::newRow("a look that hung a quarter stale time: seen anew, server's clock not asked")
        << QList<Sight>{{0, "A0", 0},
                        {.atMs = 500, .lock = "A0", .stampAtMs = 0, .tookMs = 4000},
                        {4600, "A0", 0}}
        << true << -1 << D::Wait;
    // Counted from 4500 ms, the end of the look that hung, to 7600 ms the lock stood still for
    // 3100 ms.
    QTest::newRow("seen anew after the share was away: stale a stale time after its return")
        << QList<Sight>{{0, "A0", 0},
                        {.atMs = 500, .lock = "A0", .stampAtMs = 0, .tookMs = 4000},
                        {7600, "A0", 0}}
        << true << -1 << D::TakeOver;
    // At 3500 ms the lock would be stale, but EIO says that the share was away, so the watching
    // starts again. EINVAL in the next row says nothing of the kind and the same sight leads to a
    // takeover.
    QTest::newRow("taking answered EIO (the share away): seen anew")
        << QList<Sight>{{0, "A0", 0}, {.atMs = 3500, .lock = "A0", .stampAtMs = 0, .answer = EIO}}
        << true << -1 << D::Wait;
    QTest::newRow("taking answered EINVAL (GVfs under contention): judged as always")
        << QList<Sight>{{0, "A0", 0},
                        {.atMs = 3500, .lock = "A0", .stampAtMs = 0, .answer = EINVAL}}
        << true << -1 << D::TakeOver;
    QTest::newRow("no lock though the taking found one: try again at once")
        << QList<Sight>{{0, ""}} << true << -1 << D::Retry;
    QTest::newRow("no lock, the taking answered EIO: wait")
        << QList<Sight>{{.atMs = 0, .lock = "", .answer = EIO}} << true << -1 << D::Wait;
    QTest::newRow("no lock, the taking answered EINVAL: wait, then try again")
        << QList<Sight>{{.atMs = 0, .lock = "", .answer = EINVAL}} << true << -1 << D::Wait;
}

// Feeds the looks to the decision by hand, with no files, no lock and no clock running, so a row
// tests the rule alone.
void TestDirectoryLock::waiterDecides()
{
    QFETCH(QList<Sight>, sights);
    QFETCH(bool, serverClock);
    QFETCH(int, nowMs);
    QFETCH(platform::LockDecision, expected);

    // The server's clock and the waiter's steady clock, both in ms from one start.
    const qint64 serverBaseNs = 1'700'000'000'000'000'000;
    const auto at = [](int ms) { return FakeClock::TimePoint{} + std::chrono::milliseconds(ms); };
    platform::LockLooks looks(testTimes());
    for (const Sight &sight : sights) {
        platform::LockLook look;
        // The attempt to take the lock is given no length, so only the look itself can count as
        // held up.
        look.askedAt = look.answeredAt = look.startedAt = at(sight.atMs);
        look.endedAt = at(sight.atMs + sight.tookMs);
        look.takeAnswer = sight.answer;
        look.exists = !sight.lock.isEmpty();
        const int stampAtMs = sight.stampAtMs == Sight::Now ? sight.atMs : sight.stampAtMs;
        look.stampNs = serverBaseNs + qint64(stampAtMs) * 1'000'000;
        // What is compared from look to look: for an unnamed folder its stamp stands in, for a
        // named one the file name below, whose count makes every refresh a change.
        look.what = "stamp " + QByteArray::number(*look.stampNs);
        // "unnamed" is a word and not a holder, so it must not be read as a letter with a count.
        // In the others the first letter picks the holder and the rest is the count: "A2" is the
        // other computer's with count 2.
        if (look.exists && sight.lock != "unnamed") {
            const LockHolder holder = sight.lock[0] == 'A' ? OtherComputer : SameComputer;
            look.holder = platform::HolderFile{holder, "t", sight.lock.mid(1).toULongLong()};
            look.what = Probe::holderFileName(holder, "t", look.holder->count);
            look.holderGone = sight.gone;
        }
        looks.add(look);
        // The server's time is given only when it is asked for, as asking costs a round trip; an
        // unreadable one is reported too, as no value. The rows about the time between two
        // readings depend on this.
        if (looks.wantsServerClock()) {
            looks.serverClockRead(
                serverClock ? std::optional<qint64>(serverBaseNs + qint64(sight.atMs) * 1'000'000)
                            : std::nullopt);
        }
    }
    // Without a moment of its own a row is decided at the end of its last look: a sight at 0 ms
    // with the usual length is decided at 1 ms.
    const int last = sights.last().atMs + sights.last().tookMs;
    QCOMPARE(platform::decide(looks, at(nowMs < 0 ? last : nowMs)), expected);
}

void TestDirectoryLock::takeWriteCommitRelease_data()
{
    QTest::addColumn<QString>("course");
    QTest::addColumn<bool>("committed");

    QTest::newRow("written while refreshed, committed") << u"commit"_qs << true;
    QTest::newRow("write failed: released") << u"release"_qs << false;
    QTest::newRow("stood still and taken over meanwhile: not confirmed")
        << u"taken over"_qs << false;
    QTest::newRow("holder file refused: no permission, no lock left") << u"refused"_qs << false;
}

// The holder's course: take, refresh while it works, confirm before acting on what the
// lock guards, release.
void TestDirectoryLock::takeWriteCommitRelease()
{
    QFETCH(QString, course);
    QFETCH(bool, committed);

    DirectoryLock &lock = makeLock();
    const QByteArray board = "/log/BBS.htm";
    // The folder can be made and only the file in it is refused. The lock then has to remove its
    // own folder again, or the others would wait for a holder that never was.
    if (course == u"refused")
        files.failUntil("createFile", EACCES, 60s);
    const DirectoryLock::Result taken = lock.take();
    if (course == u"refused") {
        QCOMPARE(taken, DirectoryLock::Result::NoPermission);
        QVERIFY(!files.has(LockPath));
        return;
    }
    QCOMPARE(taken, DirectoryLock::Result::Locked);
    QCOMPARE(files.createFile("/log/.BBS.htm.new-abcdef"), 0);
    // Writing it: a refresh on the way.
    clock.sleep(600ms);
    // 600 ms have passed and the refresh interval is 500 ms, so this one is due. It has to leave a
    // single file, the old count gone.
    QVERIFY(lock.refreshIfDue());
    QCOMPARE(files.namesIn(LockPath).size(), 1);
    const QByteArray theirs = Probe::holderFileName(OtherComputer, "t", 0);
    if (course == u"taken over") {
        // Longer than half the stale time since the last refresh, so the confirmation cannot rest
        // on the clock and has to ask the share, where it finds the other holder.
        clock.sleep(2000ms);
        QCOMPARE(files.rename(LockPath, LockPath + ".stale-x"), 0);
        putLock(files, OtherComputer, files.serverNowNs(), "t");
    }
    if (course != u"release") {
        const bool confirmed = lock.confirmHeld();
        QCOMPARE(confirmed, committed);
        // The new file takes the board's name only after the confirmation. Without it another
        // poster may be writing, so the board must stay as it is.
        if (confirmed)
            QCOMPARE(files.rename("/log/.BBS.htm.new-abcdef", board), 0);
    }
    // Called in the remaining courses alike, also after a lost lock, where it must leave the other
    // poster's file alone.
    lock.release();
    QCOMPARE(files.has(board), committed);
    if (course == u"taken over")
        QCOMPARE(files.namesIn(LockPath), QList<QByteArray>{theirs});
    else
        QVERIFY(!files.has(LockPath));
}

void TestDirectoryLock::holderFileNames_data()
{
    QTest::addColumn<QByteArray>("computer");

    QTest::newRow("plain name") << QByteArray("ws-01");
    // The separator inside a computer's name must not shift the parts behind it: the token is read
    // as the fifth part and the count comes after it. The Japanese is given as raw UTF-8 bytes.
    QTest::newRow("name with the separator, blanks and Japanese")
        << QByteArray("a~b c\xE7\xAB\xAF\xE6\x9C\xAB");
    QTest::newRow("empty name") << QByteArray();
}

void TestDirectoryLock::holderFileNames()
{
    QFETCH(QByteArray, computer);
    const LockHolder holder{computer, 4242, 987654321};
    const QByteArray name = Probe::holderFileName(holder, "abc", 17);
    // The name becomes one part of a path; a slash in it would point into a folder that does not
    // exist.
    QVERIFY(!name.contains('/'));
    const auto parsed = Probe::parseHolderFile(name);
    QVERIFY(parsed);
    QCOMPARE(parsed->holder, holder);
    QCOMPARE(parsed->token, QByteArray("abc"));
    QCOMPARE(parsed->count, 17u);
    // One part too many is refused, not ignored, and so is a changed beginning. A foreign file in
    // the folder is thus not taken for a holder.
    QVERIFY(!Probe::parseHolderFile(name + "~1"));
    QVERIFY(!Probe::parseHolderFile("x" + name));
}

void TestDirectoryLock::retryPolicy_data()
{
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<int>("firstPauseUs");
    QTest::addColumn<double>("growth");
    QTest::addColumn<int>("longestPauseUs");

    QTest::newRow("growing pauses") << 1000 << 2000 << 1.5 << 50000;
    // Pauses of 5 to 10 ms fill 100 ms, so there are 10 to 20 of them.
    QTest::newRow("even pauses") << 100 << 10000 << 1.0 << 10000;
    QTest::newRow("no time at all") << 0 << 2000 << 1.5 << 50000;
    // The first pause would last at least 100 ms; it is cut to the 50 ms that are left.
    QTest::newRow("one pause longer than the deadline") << 50 << 200000 << 1.0 << 200000;
}

void TestDirectoryLock::retryPolicy()
{
    QFETCH(int, deadlineMs);
    QFETCH(int, firstPauseUs);
    QFETCH(double, growth);
    QFETCH(int, longestPauseUs);

    // A clock of its own, starting at zero, in place of the fixture's; the policy's deadline runs
    // on it.
    FakeClock clock;
    platform::Retry retry({std::chrono::milliseconds(deadlineMs),
                           std::chrono::microseconds(firstPauseUs), growth,
                           std::chrono::microseconds(longestPauseUs)},
                          clock);
    std::chrono::microseconds pause = std::chrono::microseconds(firstPauseUs);
    auto before = clock.now();
    int pauses = 0;
    // pause() sleeps and returns true as long as there was time left; at the deadline it returns
    // false without sleeping, which ends the loop.
    while (retry.pause()) {
        const auto slept =
            std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - before);
        // What was left when this pause began, not what is left now: `before` is still the time
        // ahead of the sleep.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::milliseconds(deadlineMs) - (before - FakeClock::TimePoint{}));
        // Between half and all of the current pause, never past the deadline.
        QVERIFY(slept <= pause);
        // The last pause may be shorter than half because the deadline cuts it, hence the smaller
        // of the two.
        QVERIFY(slept >= std::min<std::chrono::microseconds>(pause / 2, left));
        // Follows the policy's own growth step by step, cut to whole microseconds: 2000, 3000,
        // 4500, 6750, 10125, 15187 and so on up to 50000.
        pause = std::min(std::chrono::microseconds(qint64(pause.count() * growth)),
                         std::chrono::microseconds(longestPauseUs));
        before = clock.now();
        // Keeps a policy that never ends, or pauses for no time at all, from hanging the test.
        QVERIFY(++pauses < 100000);
    }
    // The last pause ends at the deadline exactly, so one attempt is made right then.
    QCOMPARE(clock.elapsed(), std::chrono::milliseconds(deadlineMs));
    QVERIFY(retry.expired());
    // With a deadline of zero the first call already returns false, so there must be no pause at
    // all; any other deadline allows at least one.
    QCOMPARE(pauses > 0, deadlineMs > 0);
}

// Needs no display: the main function makes a QCoreApplication only. The class is declared in a
// source file, so its generated code has to be included after it.
QTEST_GUILESS_MAIN(TestDirectoryLock)
#include "tst_directory_lock.moc"
