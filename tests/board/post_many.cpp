// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: posts to a board from a process of its own, so that tests can run several
// posters at once, post as another user or from another mount of a share, and leave what
// a poster killed part-way leaves.
//
//   post_many post <program folder> <message> [<stale ms> <timeout ms>]
//                                         one post, prints its result number
//   post_many post-many <program folder> <prefix> <n>
//             [<stale ms> <timeout ms> [<replace ms> [<refresh ms> [<pause ms>
//             [<longest wait ms>]]]]]
//                                         posts "<prefix>1" ... "<prefix>n", <pause ms>
//                                         between them (none by default); prints
//                                         "<prefix><i>: <result number>" for each post
//                                         that failed, then "takeovers: <count>" (of
//                                         locks whose holder was judged gone)
//   post_many hold-lock <lock> [<stale ms> <refresh ms>]
//                                         takes the lock (and refreshes it), prints
//                                         "locked", waits for stdin
//   post_many hold-lock-as <lock> <computer> <stale ms> <refresh ms>
//                                         the same, naming another computer as holder
//   post_many hold-temp <board file>      takes the board's lock and starts writing the
//                                         new board, prints "writing", waits for stdin
//   post_many stop-in-replace <board file>
//                                         takes the board's lock, writes the new board
//                                         and does the first step of its replace (the
//                                         board to its recovery name), prints "stopped",
//                                         waits for stdin, then ends without a step more
//   post_many hold-open <file>            opens the file for reading, prints "open",
//                                         waits for stdin
//   post_many read-loop <file> <ms>       reads the file whole every <ms> ms, as a web
//                                         view that is refreshed often, until stdin
//                                         ends, then prints how often
//   post_many uid                         prints the user id it runs as
//
// A log folder (in the settings) or a lock written as a share name (smb://server:port/
// share/path) is reached through Samba's client library with no mount, logged in as the
// test share's user with the password ZEPA_SHARE_PASSWORD names: a workstation that
// speaks to the share itself.

#include "atomic_file_writer.h"
#include "board_format.h"
#include "directory_lock.h"
#include "path_resolver.h"
#include "posting.h"
#include "settings_store.h"
#include "share_library_poster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

board::PostTimes timesFrom(const QStringList &args, qsizetype first)
{
    board::PostTimes times;
    if (args.size() >= first + 2) {
        times.staleLock = std::chrono::milliseconds(args[first].toLongLong());
        times.lockTimeout = std::chrono::milliseconds(args[first + 1].toLongLong());
    }
    if (args.size() >= first + 3)
        times.replaceTimeout = std::chrono::milliseconds(args[first + 2].toLongLong());
    if (args.size() >= first + 4)
        times.refreshInterval = std::chrono::milliseconds(args[first + 3].toLongLong());
    if (args.size() >= first + 6)
        times.longestWait = std::chrono::milliseconds(args[first + 5].toLongLong());
    return times;
}

bool isShareName(const QString &text)
{
    return platform::parseShareName(text).status == platform::ShareNameStatus::Valid;
}

// The opener of a share name's folder through the library; null for a plain path, or when
// the login failed (said on stderr).
std::unique_ptr<board::BoardFolderOpener> libraryFor(const QString &text)
{
    if (!isShareName(text))
        return nullptr;
    auto opener = postingtest::libraryOpener(text, qEnvironmentVariable("ZEPA_SHARE_PASSWORD"));
    if (!opener)
        std::fprintf(stderr, "no login to %s through the library\n", qPrintable(text));
    return opener;
}

// No mount counts: a share name goes through the library or not at all.
platform::ShareEnvironment noMounts()
{
    return {QByteArray(), QString()};
}

int post(const QString &programFolder, const QString &message, const board::PostTimes &times)
{
    const board::PostResult result =
        board::postMessage(settings::SettingsStore(programFolder), message, times);
    std::printf("%d\n", static_cast<int>(result));
    return result == board::PostResult::Posted ? 0 : 1;
}

int postMany(const QString &programFolder, const QString &prefix, int count,
             const board::PostTimes &times, std::chrono::milliseconds pause)
{
    const settings::SettingsStore store(programFolder);
    const QString logFolder = store.snapshot().logFolder;
    std::optional<platform::ScopedShareEnvironment> environment;
    if (isShareName(logFolder))
        environment.emplace(noMounts());
    const std::unique_ptr<board::BoardFolderOpener> library = libraryFor(logFolder);
    if (isShareName(logFolder) && !library)
        return 3;
    int failures = 0;
    int takeovers = 0;
    for (int i = 1; i <= count; ++i) {
        if (i > 1 && pause.count() > 0)
            platform::RetryClock::system().sleep(pause);
        const QString message = prefix + QString::number(i);
        board::PostDetails details;
        const board::PostResult result = library
                                             ? board::postMessage(
                                                 board::makePost(store.snapshot(), message), times,
                                                 details, [](board::PostResult) {}, *library)
                                             : board::postMessage(store, message, times, details);
        takeovers += details.tookOver ? 1 : 0;
        if (result != board::PostResult::Posted) {
            std::printf("%s%d: %d\n", qPrintable(prefix), i, static_cast<int>(result));
            ++failures;
        }
    }
    std::printf("takeovers: %d\n", takeovers);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

void waitForStdin()
{
    char line[16];
    // The line itself, or the end of input, only says "go on".
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return;
}

void say(const char *word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

platform::LockTimes lockTimes(std::chrono::milliseconds stale, std::chrono::milliseconds refresh)
{
    platform::LockTimes times;
    times.staleTime = stale;
    times.refreshInterval = refresh;
    times.holderTimeout = 5s;
    times.longestWait = 120s;
    return times;
}

QString lockOf(const QString &boardPath)
{
    return QFileInfo(boardPath).dir().filePath(QLatin1String(board::LockName));
}

int holdLock(const QString &lockPath, const platform::LockTimes &times,
             const platform::LockHolder &holder = platform::LockHolder::thisProcess())
{
    // A lock on a share name: in its folder as the library reaches it.
    std::optional<platform::ScopedShareEnvironment> environment;
    if (isShareName(lockPath))
        environment.emplace(noMounts());
    const qsizetype slash = lockPath.lastIndexOf(u'/');
    const std::unique_ptr<board::BoardFolderOpener> library = libraryFor(lockPath.left(slash));
    if (isShareName(lockPath) && !library)
        return 3;
    board::OpenedFolder opened;
    std::unique_ptr<platform::LockFiles> libraryFiles;
    QString path = lockPath;
    if (library) {
        opened = library->open(lockPath.left(slash));
        if (!opened.ok())
            return 3;
        const QString root = opened.folder->location({});
        libraryFiles = platform::LockFiles::in(*opened.folder, root);
        path = root + lockPath.mid(slash);
    }
    platform::DirectoryLock lock(path, times,
                                 libraryFiles ? *libraryFiles : platform::LockFiles::system(),
                                 platform::RetryClock::system(), holder);
    if (lock.take() != platform::DirectoryLock::Result::Locked)
        return 2;
    say("locked");
    // A live holder: refreshes until told to go.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (::poll(&input, 1, static_cast<int>(times.refreshInterval.count())) == 0)
        static_cast<void>(lock.refreshIfDue());
    waitForStdin();
    return 0;
}

int holdTemp(const QString &boardPath)
{
    platform::DirectoryLock lock(lockOf(boardPath), lockTimes(60s, 1s));
    if (lock.take() != platform::DirectoryLock::Result::Locked)
        return 2;
    platform::AtomicFileWriter newBoard(boardPath);
    if (!newBoard.open() || !newBoard.write(QByteArray(board::Header)))
        return 3;
    say("writing");
    waitForStdin();
    return 0;
}

// What a poster that stops (a crash, a share gone) between the first two steps of the
// replace leaves: the new board complete beside the old one, the old one under its
// recovery name, no board, the lock.
int stopInReplace(const QString &boardPath)
{
    platform::DirectoryLock lock(lockOf(boardPath), lockTimes(60s, 1s));
    if (lock.take() != platform::DirectoryLock::Result::Locked)
        return 2;
    platform::AtomicFileWriter newBoard(boardPath);
    if (!newBoard.open() || !newBoard.write(QByteArray(board::Header) + board::Footer))
        return 3;
    if (::rename(QFile::encodeName(boardPath).constData(),
                 QFile::encodeName(QFileInfo(boardPath).dir().filePath(
                                       u'.' + QFileInfo(boardPath).fileName() + u".old"_qs))
                     .constData())
        != 0)
        return 4;
    say("stopped");
    waitForStdin();
    ::_exit(0);
}

int holdOpen(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 2;
    say("open");
    waitForStdin();
    ::close(fd);
    return 0;
}

int readLoop(const QString &path, int pauseMs)
{
    const QByteArray file = QFile::encodeName(path);
    long reads = 0;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (::poll(&input, 1, pauseMs) == 0) {
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char block[65536];
            while (::read(fd, block, sizeof block) > 0) { }
            ::close(fd);
            ++reads;
        }
    }
    std::printf("%ld\n", reads);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("post") && (args.size() == 4 || args.size() == 6))
        return post(args[2], args[3], timesFrom(args, 4));
    if (mode == QLatin1String("post-many") && args.size() >= 5 && args.size() <= 11
        && args.size() != 6)
        return postMany(args[2], args[3], args[4].toInt(), timesFrom(args, 5),
                        std::chrono::milliseconds(args.size() >= 10 ? args[9].toLongLong() : 0));
    if (mode == QLatin1String("hold-lock") && args.size() == 3)
        return holdLock(args[2], lockTimes(60s, 1s));
    if (mode == QLatin1String("hold-lock") && args.size() == 5)
        return holdLock(args[2], lockTimes(std::chrono::milliseconds(args[3].toLongLong()),
                                           std::chrono::milliseconds(args[4].toLongLong())));
    if (mode == QLatin1String("hold-lock-as") && args.size() == 6) {
        platform::LockHolder holder = platform::LockHolder::thisProcess();
        holder.computer = args[3].toUtf8();
        return holdLock(args[2],
                        lockTimes(std::chrono::milliseconds(args[4].toLongLong()),
                                  std::chrono::milliseconds(args[5].toLongLong())),
                        holder);
    }
    if (mode == QLatin1String("stop-in-replace") && args.size() == 3)
        return stopInReplace(args[2]);
    if (mode == QLatin1String("hold-temp") && args.size() == 3)
        return holdTemp(args[2]);
    if (mode == QLatin1String("hold-open") && args.size() == 3)
        return holdOpen(args[2]);
    if (mode == QLatin1String("read-loop") && args.size() == 4)
        return readLoop(args[2], args[3].toInt());
    if (mode == QLatin1String("uid") && args.size() == 2) {
        std::printf("%u\n", static_cast<unsigned>(::getuid()));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: post_many post|post-many|hold-lock|hold-temp|stop-in-replace|hold-open|"
                 "read-loop|uid ...\n");
    return 64;
}
