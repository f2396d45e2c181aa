// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of posting: time and peak memory of one post onto boards of 1,000, 10,000 and
// 100,000 posts, beside the floor for the same bytes and the same durability.
//
//   bench_posting [--dir FOLDER]... [--repetitions N]
//   bench_posting --crowd N --dir FOLDER [--dir FOLDER2] [--posts P] [--board-posts B]
//                 [--read-only-on-server SERVER_FOLDER]
//   bench_posting --library SHARE_URL --server-folder FOLDER --mount-folder FOLDER
//                 [--password PASSWORD] [--sizes N,N,...] [--repetitions N]
//   bench_posting --crowd N --dir SERVER_FOLDER --library SHARE_URL [--password PASSWORD] ...
//   bench_posting --inplace-writer RUNS --dir FOLDER [--dir WRITER_FOLDER] [--dir SERVER_FOLDER]
//                 [--posts P] [--board-posts B] [--library SHARE_URL --password PASSWORD]
//
// The crowd: N posters (processes of their own, alternating between the folders, which
// may be two mounts of one share) post P posts each back to back onto one board of B
// posts (default 4, 10, 50,000); printed are the posts per second, the failures and the
// longest time one post took from its start to its end, its wait for the others included,
// and the longest time between two refreshes of the lock by its holder (from taking it to
// releasing it). With --read-only-on-server (the first folder as the server itself holds
// it, the share's exported folder) the crowd's folder is made read-only there before the
// posters start, the board left writable. Also printed: posts told as posted and not on the
// board once, refusals of posts that are on the board after all, and whether the old posts
// are whole at the board's end.
//
// Beside an in-place writer: a workstation that posts without the lock and rewrites the
// board in place (tests/board/inplace_writer) posts P times (default 50) while this
// program posts P times, onto a board of B old posts (default 50,000), RUNS times. The
// first folder is where this program posts, the second where the writer does (another
// mount of the same share; default the first), the third where the board is read back at
// the end (the server's own folder; default the first). Printed per run: old posts
// missing, the writer's posts missing, this program's posts told as posted, found on the
// board, lost to the writer's own read-then-write, and told as failed. With --library this
// program posts through the share's own protocol to the same folder of SHARE_URL (the
// first folder is then the share's folder on the server's own disk, where the board is
// made).
//
// Through the share's own protocol (--library, the share smb://server:port/share): each
// post goes to a log folder written as a share name, through Samba's client library with
// no mount (the board built on the server's own disk, --server-folder, the share's exported
// folder), beside the floor through a mount of the same share (--mount-folder: the same
// folder through smbnetfs). Printed per size: the post until it is told and until it
// returns, the floor, and the SMB traffic of each (the loopback's sent bytes and packets;
// run in a network namespace of its own so they carry only the share's traffic:
// `unshare -n bash -c 'ip link set lo up; tools/smb-share.sh run --no-gvfs -- ...'`).
// --password: the share user's (nobody, workgroup ZEPA); none: the chain's guest.
//
// Each --dir gives a table of its own, so a local disk and a network share can be put
// side by side (default: the temporary folder).
//
// The floor copies the board file to a temporary file in the same folder, flushes it to
// disk, renames it over the board and flushes the folder: what any rewrite of the whole
// file costs at least. Each board size runs in a child process of its own, so the peak
// memory printed for a size is what that size needed, from a fresh start.

#include "board_folder_opener.h"
#include "cp932.h"
#include "inplace_race.h"
#include "loopback_counters.h"
#include "posting.h"
#include "settings_store.h"
#include "share_connector.h"
#include "share_logins.h"
#include "share_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qsizetype BlockSize = 256 * 1024;
constexpr unsigned long PauseBetweenPostsMs = 100;
const int Sizes[] = {1000, 10000, 100000};

// Peak resident memory of this process in KiB.
long peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes a board of `posts` posts as the program writes them, one post at a time, so
// that building the board does not raise the peak memory either.
bool buildBoard(const QString &path, int posts)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray withPicture = platform::cp932::encode(QStringLiteral(
        "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=25%>\r\n<IMG SRC=\\\\server\\pics\\ito.gif>\r\n"
        "</TD>\r\n<TD width=75%>\r\n<FONT COLOR=Red>伊藤</FONT> "
        ">会議は十五時からです、資料は共有フォルダに置きました #"));
    const QByteArray withoutPicture = platform::cp932::encode(
        QStringLiteral("<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n"
                       "<FONT COLOR=Blue>Sato</FONT> >Lunch at noon? お昼は食堂で #"));
    const QByteArray postEnd = "\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
    QByteArray block = "<HTML>\r\n<BODY>\r\n";
    for (int i = posts; i >= 1; --i) {
        block += (i % 3 == 0 ? withPicture : withoutPicture) + QByteArray::number(i) + postEnd;
        if (block.size() >= BlockSize) {
            if (file.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    block += "</BODY>\r\n</HTML>\r\n";
    return file.write(block) == block.size() && file.flush();
}

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The floor: the same bytes copied beside the board, flushed, renamed over it.
bool copyFsyncRename(const QString &boardPath)
{
    const QByteArray path = QFile::encodeName(boardPath);
    const QByteArray folder = QFile::encodeName(QFileInfo(boardPath).absolutePath());
    QByteArray temp = folder + "/.floor.XXXXXX";
    const int in = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (in < 0 || out < 0)
        return false;
    std::vector<char> block(BlockSize);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!writeAll(out, block.data(), got)) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(temp.constData(), path.constData()) == 0;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One size, in the child: prints "posts bytes post-ms floor-ms peak-KiB start-KiB whole-ms":
// a post's time until its result is told (what the window waits for), and until the call
// returns (its lock released and the old board's copy removed).
int runOneSize(const QString &parentFolder, int posts, int repetitions)
{
    const long startKiB = peakMemoryKiB();
    QTemporaryDir dir(parentFolder + QStringLiteral("/bench_posting-XXXXXX"));
    // The settings file lives beside the program, on the workstation's own disk; the
    // board lives in the folder measured.
    QTemporaryDir programFolder;
    if (!dir.isValid() || !programFolder.isValid())
        return 2;
    const settings::SettingsStore store(programFolder.path());
    store.write(settings::LogFolder, dir.path());
    store.write(settings::UserName, QStringLiteral("Sato"));
    store.write(settings::Colour, QStringLiteral("Blue"));
    store.write(settings::Picture, QStringLiteral("C:\\pics\\sato.gif"));
    const QString boardPath = dir.filePath(QStringLiteral("BBS.htm"));
    if (!buildBoard(boardPath, posts))
        return 3;

    std::vector<double> postMs;
    std::vector<double> wholeMs;
    std::vector<double> floorMs;
    QElapsedTimer timer;
    // One untimed round of each first, so both start from a warm page cache.
    if (board::postMessage(store, QStringLiteral("warm-up")) != board::PostResult::Posted
        || !copyFsyncRename(boardPath))
        return 4;
    for (int i = 0; i < repetitions; ++i) {
        // Nobody posts again within a tenth of a second of their own post; a poster that
        // does lets possible waiters go first, which is not what one post costs.
        QThread::msleep(PauseBetweenPostsMs);
        timer.start();
        board::PostDetails details;
        qint64 toldNs = 0;
        if (board::postMessage(store, QStringLiteral("お昼にしましょう %1").arg(i), {}, details,
                               [&](board::PostResult) { toldNs = timer.nsecsElapsed(); })
            != board::PostResult::Posted)
            return 4;
        wholeMs.push_back(timer.nsecsElapsed() / 1e6);
        postMs.push_back(toldNs / 1e6);
        timer.start();
        if (!copyFsyncRename(boardPath))
            return 5;
        floorMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("%d %lld %.3f %.3f %ld %ld %.3f\n", posts,
                static_cast<long long>(QFileInfo(boardPath).size()), median(postMs),
                median(floorMs), peakMemoryKiB(), startKiB, median(wholeMs));
    return 0;
}

int runTable(const QString &program, const QString &folder, int repetitions)
{
    std::printf(
        "Posting onto boards in %s, median of %d repetitions.\n"
        "floor = copy the board to a temporary file in the same folder, fsync,\n"
        "        rename it over the board, fsync the folder (same bytes, same durability).\n"
        "post  = from the call to its result (the new board in place), what the window\n"
        "        waits for; whole = to the call's return, the lock released and the old\n"
        "        board's copy removed after the result was told.\n"
        "Each size runs in a fresh child process: its peak memory (VmHWM) is that\n"
        "size's own, so memory that grew with the board would show as a larger peak.\n\n",
        qPrintable(folder), repetitions);
    std::printf("%8s %10s %10s %10s %10s %7s %7s %10s %12s\n", "posts", "board MiB", "post ms",
                "whole ms", "floor ms", "ratio", "whole", "peak MiB", "at start MiB");
    int failures = 0;
    for (const int posts : Sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, {QStringLiteral("--dir"), folder, QStringLiteral("--repetitions"),
                              QString::number(repetitions), QStringLiteral("--size"),
                              QString::number(posts)});
        const QList<QByteArray> fields = child.waitForFinished(-1) && child.exitCode() == 0
                                             ? child.readAllStandardOutput().trimmed().split(' ')
                                             : QList<QByteArray>{};
        if (fields.size() != 7) {
            std::printf("%8d  failed (child exit code %d)\n", posts, child.exitCode());
            ++failures;
            continue;
        }
        const double postMs = fields[2].toDouble();
        const double floorMs = fields[3].toDouble();
        const double wholeMs = fields[6].toDouble();
        std::printf("%8d %10.1f %10.2f %10.2f %10.2f %7.2f %7.2f %10.1f %12.1f\n", posts,
                    fields[1].toDouble() / (1024 * 1024), postMs, wholeMs, floorMs,
                    postMs / floorMs, wholeMs / floorMs, fields[4].toDouble() / 1024,
                    fields[5].toDouble() / 1024);
    }
    std::printf("\n");
    return failures;
}

// Where a board through the share's own protocol is measured.
struct LibraryShare
{
    QString url;          // smb://server:port/share
    QString serverFolder; // the share's folder on the server's own disk
    QString mountFolder;  // the same folder through a mount
    QString password;     // empty: guest
};

// The folders a poster opens: through the share's own protocol when `library` names a
// share (logged in with the password, else the chain's guest), else this computer's.
std::unique_ptr<board::BoardFolderOpener> openerFor(const LibraryShare &library)
{
    if (library.url.isEmpty())
        return std::make_unique<board::BoardFolderOpener>();
    auto logins = std::make_shared<platform::ShareLogins>();
    if (!library.password.isEmpty()) {
        const platform::ShareCredentials typed{platform::ShareCredentials::Source::Typed,
                                               QStringLiteral("nobody"), QStringLiteral("ZEPA"),
                                               library.password};
        static_cast<void>(
            platform::tryLogin(platform::parseShareName(library.url).address, typed, *logins, {}));
    }
    board::ShareOptions options;
    options.userName = QStringLiteral("bench-user");
    return std::make_unique<board::BoardFolderOpener>(logins, nullptr, options);
}

// One size through the library, in the child: prints "posts bytes told-ms whole-ms
// floor-ms post-bytes post-packets floor-bytes floor-packets peak-KiB".
// A board of `posts` posts in a folder of its own on the server's disk, open to the
// share's user.
bool buildBoardOnServer(const QTemporaryDir &dir, int posts)
{
    const QString boardPath = dir.filePath(QStringLiteral("BBS.htm"));
    return dir.isValid() && QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777))
           && buildBoard(boardPath, posts)
           && QFile::setPermissions(boardPath, QFileDevice::Permissions(0x6666));
}

// Times and SMB traffic of steps, each its median.
struct Measured
{
    std::vector<double> ms, whole, bytes, packets;
    // Runs `step` (told the timer, to note when its result was told), timed and counted.
    template <typename Step>
    bool add(Step step)
    {
        QElapsedTimer timer;
        qint64 toldNs = -1;
        const testing::Wire before;
        timer.start();
        if (!step(timer, toldNs))
            return false;
        whole.push_back(timer.nsecsElapsed() / 1e6);
        ms.push_back((toldNs < 0 ? timer.nsecsElapsed() : toldNs) / 1e6);
        const testing::Wire wire = before.since();
        bytes.push_back(double(wire.bytes));
        packets.push_back(double(wire.packets));
        return true;
    }
};

// One post to `logFolder` by another workstation: this program in a process of its own.
bool postFromAnotherWorkstation(const LibraryShare &share, const QString &logFolder)
{
    QTemporaryDir programFolder;
    const settings::SettingsStore store(programFolder.path());
    store.write(settings::LogFolder, logFolder);
    store.write(settings::UserName, QStringLiteral("Ito"));
    store.write(settings::Colour, QStringLiteral("Red"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--crowd-poster"), programFolder.path(), QStringLiteral("--posts"),
                 QStringLiteral("1"), QStringLiteral("--prefix"), QStringLiteral("ws-"),
                 QStringLiteral("--library"), share.url, QStringLiteral("--password"),
                 share.password});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    return fields.size() >= 2 && fields[1].toInt() == static_cast<int>(board::PostResult::Posted);
}

int runLibrarySize(const LibraryShare &share, int posts, int repetitions)
{
    QTemporaryDir dir(share.serverFolder + QStringLiteral("/bench_posting-XXXXXX"));
    if (!buildBoardOnServer(dir, posts))
        return 3;
    const QString name = QFileInfo(dir.path()).fileName();
    const QString logFolder = share.url + u'/' + name;
    const std::unique_ptr<board::BoardFolderOpener> folders = openerFor(share);
    int number = 0;
    const auto post = [&](const QElapsedTimer &timer, qint64 &toldNs) {
        board::PostDetails details;
        const board::Post post = board::makePost({QStringLiteral("Sato"), logFolder,
                                                  QStringLiteral("Blue"),
                                                  QStringLiteral("C:\\pics\\sato.gif"), {}, {}},
                                                 QStringLiteral("お昼にしましょう %1").arg(++number));
        return board::postMessage(post, {}, details,
                                  [&](board::PostResult) { toldNs = timer.nsecsElapsed(); },
                                  *folders)
               == board::PostResult::Posted;
    };
    const QString mounted = share.mountFolder + u'/' + name + QStringLiteral("/BBS.htm");
    const auto floor = [&](const QElapsedTimer &, qint64 &) { return copyFsyncRename(mounted); };
    Measured warmUp, own, floors, afterOther;
    if (!warmUp.add(post) || !warmUp.add(floor))
        return 4;
    // This workstation's posts in a row: each finds the board as the one before left it;
    // then the floor through the mount (another client's rewrite of the whole board); then
    // one post right after it, which reads the board to find and check its post area.
    for (int i = 0; i < repetitions; ++i) {
        // Nobody posts again within a tenth of a second of their own post.
        QThread::msleep(PauseBetweenPostsMs);
        if (!own.add(post))
            return 4;
    }
    // Another workstation's post (a process of its own, with its own memory), then ours:
    // the note it left tells where the post area is.
    Measured afterWorkstation;
    for (int i = 0; i < repetitions; ++i) {
        if (!postFromAnotherWorkstation(share, logFolder))
            return 6;
        QThread::msleep(PauseBetweenPostsMs);
        if (!afterWorkstation.add(post))
            return 4;
    }
    for (int i = 0; i < repetitions; ++i) {
        if (!floors.add(floor))
            return 5;
    }
    QThread::msleep(PauseBetweenPostsMs);
    if (!afterOther.add(post))
        return 4;
    std::printf("%d %lld %.3f %.3f %.3f %.0f %.0f %.0f %.0f %ld %.3f %.0f %.3f %.0f\n", posts,
                static_cast<long long>(QFileInfo(dir.filePath(QStringLiteral("BBS.htm"))).size()),
                median(own.ms), median(own.whole), median(floors.ms), median(own.bytes),
                median(own.packets), median(floors.bytes), median(floors.packets), peakMemoryKiB(),
                afterOther.ms.front(), afterOther.bytes.front(), median(afterWorkstation.ms),
                median(afterWorkstation.bytes));
    return 0;
}

int runLibraryTable(const QString &program, const LibraryShare &share, const QList<int> &sizes,
                    int repetitions)
{
    std::printf("Posting through the share's own protocol to %s, beside the floor through the\n"
                "mount %s; median of %d repetitions. told = from the call to its result,\n"
                "whole = to its return (lock released); wire = the loopback's sent bytes and\n"
                "packets around it (the share's traffic alone in a network namespace of its own).\n\n",
                qPrintable(share.url), qPrintable(share.mountFolder), repetitions);
    std::printf("own: posts in a row by this workstation (each finds the board as its last left\n"
                "it); after ws: a post right after another workstation's post (median);\n"
                "after other: one post right after another client rewrote the board.\n\n");
    std::printf("%8s %9s %9s %9s %10s %12s %8s %14s %9s %9s %12s %12s %14s %14s\n", "posts",
                "board MiB", "own told", "own whole", "floor ms", "own wire B", "packets",
                "floor wire B", "packets", "peak MiB", "ws told ms", "ws wire B", "other told ms",
                "other wire B");
    int failures = 0;
    for (const int posts : sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--library"), share.url,
                              QStringLiteral("--server-folder"), share.serverFolder,
                              QStringLiteral("--mount-folder"), share.mountFolder,
                              QStringLiteral("--repetitions"), QString::number(repetitions),
                              QStringLiteral("--size"), QString::number(posts)};
        if (!share.password.isEmpty())
            arguments << QStringLiteral("--password") << share.password;
        child.start(program, arguments);
        const QList<QByteArray> fields = child.waitForFinished(-1) && child.exitCode() == 0
                                             ? child.readAllStandardOutput().trimmed().split(' ')
                                             : QList<QByteArray>{};
        if (fields.size() != 14) {
            std::printf("%8d  failed (child exit code %d)\n", posts, child.exitCode());
            ++failures;
            continue;
        }
        std::printf("%8d %9.1f %9.2f %9.2f %10.2f %12lld %8lld %14lld %9lld %9.1f %12.2f %12lld "
                    "%14.2f %14lld\n",
                    posts, fields[1].toDouble() / (1024 * 1024), fields[2].toDouble(),
                    fields[3].toDouble(), fields[4].toDouble(), fields[5].toLongLong(),
                    fields[6].toLongLong(), fields[7].toLongLong(), fields[8].toLongLong(),
                    fields[9].toDouble() / 1024, fields[12].toDouble(), fields[13].toLongLong(),
                    fields[10].toDouble(), fields[11].toLongLong());
        std::fflush(stdout);
    }
    std::printf("\nTarget: a post to a 1,000,000-post board told within 0.5 s and under 64 KB of\n"
                "SMB traffic.\n");
    return failures;
}

// One poster of the crowd, in the child: prints each post's milliseconds and result.
int runCrowdPoster(const QString &programFolder, int posts, const QString &prefix,
                   const LibraryShare &library)
{
    const settings::SettingsStore store(programFolder);
    const std::unique_ptr<board::BoardFolderOpener> folders = openerFor(library);
    QElapsedTimer timer;
    for (int i = 1; i <= posts; ++i) {
        timer.start();
        board::PostDetails details;
        const board::PostResult result = board::postMessage(
            board::makePost(store.snapshot(), prefix + QString::number(i)), board::PostTimes{},
            details, [](board::PostResult) {}, *folders);
        std::printf("%.1f %d %lld\n", timer.nsecsElapsed() / 1e6, static_cast<int>(result),
                    static_cast<long long>(details.longestRefreshGap.count()));
        std::fflush(stdout);
    }
    return 0;
}

// What the crowd's posters told, read from their output.
struct CrowdTold
{
    std::vector<double> ms;
    QList<QPair<int, int>> refused; // poster, post
    long long longestGap = 0;
};

CrowdTold collectCrowd(const std::vector<std::unique_ptr<QProcess>> &children)
{
    CrowdTold told;
    for (int p = 0; p < static_cast<int>(children.size()); ++p) {
        children[p]->waitForFinished(-1);
        int post = 0;
        for (const QByteArray &line : children[p]->readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2)
                continue;
            ++post;
            if (fields.size() > 2)
                told.longestGap = std::max(told.longestGap, fields[2].toLongLong());
            told.ms.push_back(fields[0].toDouble());
            if (fields[1].toInt() != static_cast<int>(board::PostResult::Posted))
                told.refused << qMakePair(p, post);
        }
    }
    return told;
}

// Every post told as posted is on the board once, none told as failed is on it, and the
// old posts are there, whole, below the new ones.
void reportCrowd(const CrowdTold &told, const QByteArray &before, const QByteArray &board,
                 int posters, int posts)
{
    const auto onBoard = [&](int p, int i) {
        return board.count(QStringLiteral(" >p%1-%2\r\n").arg(p).arg(i).toUtf8());
    };
    int once = 0;
    for (int p = 0; p < posters; ++p) {
        for (int i = 1; i <= posts; ++i) // numbered as runCrowdPoster numbers them
            once += onBoard(p, i) == 1;
    }
    int falseRefusals = 0;
    for (const auto &[p, i] : told.refused)
        falseRefusals += onBoard(p, i) > 0;
    const int lost = static_cast<int>(told.ms.size()) - told.refused.size() - once + falseRefusals;
    // The old post area and footer, byte for byte, at the board's end.
    const QByteArray oldPosts = before.mid(int(sizeof "<HTML>\r\n<BODY>\r\n") - 1);
    const bool whole = board.startsWith("<HTML>\r\n<BODY>\r\n") && board.endsWith(oldPosts);
    std::printf("  posts told as posted and not on the board once: %d\n", lost);
    std::printf("  refusals: %lld, of them on the board after all: %d\n",
                static_cast<long long>(told.refused.size()), falseRefusals);
    std::printf("  the old posts whole at the board's end: %s\n", whole ? "yes" : "NO");
}

int runCrowd(const QString &program, QStringList folders, int posters, int posts,
             int boardPosts, const QString &readOnlyOnServer, const LibraryShare &library)
{
    QTemporaryDir dir(folders.first() + QStringLiteral("/bench_crowd-XXXXXX"));
    if (!dir.isValid())
        return 2;
    const QString name = QFileInfo(dir.path()).fileName();
    const QString boardPath = dir.filePath(QStringLiteral("BBS.htm"));
    if (!buildBoard(boardPath, boardPosts))
        return 3;
    // Read and closed at once: a share refuses to replace a board that a client holds open.
    const QByteArray before = [&] {
        QFile built(boardPath);
        return built.open(QIODevice::ReadOnly) ? built.readAll() : QByteArray();
    }();
    // The folder made read-only on the server, the board writable: no new entry there.
    const QByteArray serverFolder = QFile::encodeName(readOnlyOnServer + u'/' + name);
    if (!readOnlyOnServer.isEmpty() && ::chmod(serverFolder.constData(), 0555) != 0)
        return 4;
    if (!library.url.isEmpty()) {
        // Built on the server's own disk, posted to through the share's own protocol only.
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
        QFile::setPermissions(boardPath, QFileDevice::Permissions(0x6666));
        folders = QStringList{library.url};
    }
    std::vector<std::unique_ptr<QTemporaryDir>> programFolders;
    for (const QString &folder : folders) {
        programFolders.push_back(std::make_unique<QTemporaryDir>());
        const settings::SettingsStore store(programFolders.back()->path());
        store.write(settings::LogFolder, folder + QLatin1Char('/') + name);
        store.write(settings::UserName, QStringLiteral("Sato"));
        store.write(settings::Colour, QStringLiteral("Blue"));
    }
    std::vector<std::unique_ptr<QProcess>> children;
    QElapsedTimer wall;
    wall.start();
    for (int p = 0; p < posters; ++p) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--crowd-poster"),
                              programFolders[p % programFolders.size()]->path(),
                              QStringLiteral("--posts"), QString::number(posts),
                              QStringLiteral("--prefix"), QStringLiteral("p%1-").arg(p)};
        if (!library.url.isEmpty())
            arguments << QStringLiteral("--library") << library.url << QStringLiteral("--password")
                      << library.password;
        child->start(program, arguments);
        children.push_back(std::move(child));
    }
    const CrowdTold told = collectCrowd(children);
    const double seconds = wall.nsecsElapsed() / 1e9;
    QFile boardFile(boardPath);
    const QByteArray board = boardFile.open(QIODevice::ReadOnly) ? boardFile.readAll() : QByteArray();
    if (!readOnlyOnServer.isEmpty())
        ::chmod(serverFolder.constData(), 0777);
    const auto failures = told.refused.size();
    std::printf("%d posters x %d posts on a board of %d posts in %s%s:\n"
                "  %zu posts in %.1f s: %.2f posts/s, %lld failed, median post %.0f ms, "
                "longest %.0f ms\n"
                "  longest time between two refreshes of a held lock: %lld ms\n",
                posters, posts, boardPosts, qPrintable(folders.join(QStringLiteral(" + "))),
                readOnlyOnServer.isEmpty() ? "" : " (folder read-only on the server)",
                told.ms.size(), seconds, (told.ms.size() - failures) / seconds,
                static_cast<long long>(failures), told.ms.empty() ? 0.0 : median(told.ms),
                told.ms.empty() ? 0.0 : *std::max_element(told.ms.begin(), told.ms.end()),
                told.longestGap);
    reportCrowd(told, before, board, posters, posts);
    return static_cast<int>(told.ms.size()) == posters * posts ? 0 : 1;
}

int runBesideInPlaceWriter(const QStringList &folders, int runs, int posts, int boardPosts,
                           const LibraryShare &library)
{
    const QString ours = folders.value(0);
    const QString writers = folders.value(1, ours);
    const QString server = folders.value(2, ours);
    const std::unique_ptr<board::BoardFolderOpener> opener =
        library.url.isEmpty() ? nullptr : openerFor(library);
    std::printf("Beside an in-place writer: %d posts from each side onto %d old posts%s\n", posts,
                boardPosts, library.url.isEmpty() ? "" : ", ours through the share's own protocol");
    std::printf("%4s %12s %14s %11s %10s %9s %11s %8s\n", "run", "old missing", "writer missing",
                "ours posted", "ours there", "ours lost", "ours failed", "seconds");
    int faults = 0;
    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir folder(ours + QStringLiteral("/inplace-XXXXXX"));
        QTemporaryDir programFolder;
        if (!folder.isValid() || !programFolder.isValid())
            return 2;
        const QString name = QFileInfo(folder.path()).fileName();
        const settings::SettingsStore store(programFolder.path());
        store.write(settings::LogFolder,
                    library.url.isEmpty() ? folder.path() : library.url + u'/' + name);
        // Made on the server's disk: open to the share's user.
        if (!library.url.isEmpty())
            QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7777));
        store.write(settings::Colour, QStringLiteral("Blue"));
        store.write(settings::UserName, QStringLiteral("Sato"));
        QFile board(folder.filePath(QStringLiteral("BBS.htm")));
        if (!board.open(QIODevice::WriteOnly) || board.write(inplacerace::oldBoard(boardPosts)) < 0)
            return 2;
        board.close();
        if (!library.url.isEmpty())
            board.setPermissions(QFileDevice::Permissions(0x6666));
        QElapsedTimer timer;
        timer.start();
        const inplacerace::Race race = inplacerace::run(
            QStringLiteral(INPLACE_WRITER_PATH), writers + u'/' + name + QStringLiteral("/BBS.htm"),
            store, posts, board::PostTimes{}, 5, 5, opener.get());
        QFile result(server + u'/' + name + QStringLiteral("/BBS.htm"));
        if (race.writerRereads < 0 || !result.open(QIODevice::ReadOnly)) {
            std::printf("%4d the writer did not end as it should: %s\n", run,
                        race.writerOutput.constData());
            ++faults;
            continue;
        }
        const inplacerace::Count count =
            inplacerace::count(result.readAll(), boardPosts, posts, posts, race.oursFailed);
        const int posted = posts - static_cast<int>(race.oursFailed.size());
        std::printf("%4d %12d %14d %11d %10d %9d %11lld %8.1f\n", run, count.oldMissing,
                    count.writerMissing, posted, count.oursOnBoard, posted - count.oursOnBoard,
                    static_cast<long long>(race.oursFailed.size()), timer.elapsed() / 1000.0);
        if (count.oldMissing || count.writerMissing || count.duplicates || count.outOfOrder
            || count.oursFailedButThere || !count.wellFormed) {
            std::printf("     duplicates %d, out of order %d, told failed but there %d, "
                        "well formed %d\n",
                        count.duplicates, count.outOfOrder, count.oursFailedButThere,
                        count.wellFormed ? 1 : 0);
            ++faults;
        }
        std::fflush(stdout);
    }
    return faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QStringList folders;
    int repetitions = 9;
    int onlySize = 0;
    int crowd = 0;
    int inplaceRuns = 0;
    int posts = 10;
    int boardPosts = 50000;
    QString crowdPoster;
    QString prefix;
    QString readOnlyOnServer;
    LibraryShare library;
    QList<int> sizes(std::begin(Sizes), std::end(Sizes));
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--dir"))
            folders << args[i + 1];
        else if (args[i] == QLatin1String("--crowd"))
            crowd = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--inplace-writer"))
            inplaceRuns = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--posts"))
            posts = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--board-posts"))
            boardPosts = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--crowd-poster"))
            crowdPoster = args[i + 1];
        else if (args[i] == QLatin1String("--prefix"))
            prefix = args[i + 1];
        else if (args[i] == QLatin1String("--repetitions"))
            repetitions = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--size"))
            onlySize = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--read-only-on-server"))
            readOnlyOnServer = args[i + 1];
        else if (args[i] == QLatin1String("--library"))
            library.url = args[i + 1];
        else if (args[i] == QLatin1String("--server-folder"))
            library.serverFolder = args[i + 1];
        else if (args[i] == QLatin1String("--mount-folder"))
            library.mountFolder = args[i + 1];
        else if (args[i] == QLatin1String("--password"))
            library.password = args[i + 1];
        else if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString &size : args[i + 1].split(u','))
                sizes << size.toInt();
        }
    }
    if (!library.url.isEmpty() && crowd == 0 && crowdPoster.isEmpty() && inplaceRuns == 0) {
        if (onlySize > 0)
            return runLibrarySize(library, onlySize, repetitions);
        return runLibraryTable(app.applicationFilePath(), library, sizes, repetitions) == 0 ? 0 : 1;
    }
    if (!crowdPoster.isEmpty())
        return runCrowdPoster(crowdPoster, posts, prefix, library);
    if (folders.isEmpty())
        folders << QDir::tempPath();
    if (inplaceRuns > 0)
        return runBesideInPlaceWriter(folders, inplaceRuns,
                                      args.contains(QLatin1String("--posts")) ? posts : 50,
                                      boardPosts, library);
    if (crowd > 0)
        return runCrowd(app.applicationFilePath(), folders, crowd, posts, boardPosts,
                        readOnlyOnServer, library);
    if (onlySize > 0)
        return runOneSize(folders.first(), onlySize, repetitions);

    int failures = 0;
    for (const QString &folder : folders)
        failures += runTable(app.applicationFilePath(), folder, repetitions);
    std::printf("\nTarget: at 100000 posts a ratio of at most 1.30, and a peak that does not\n"
                "grow with the board.\n");
    return failures == 0 ? 0 : 1;
}
