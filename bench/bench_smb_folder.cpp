// SPDX-License-Identifier: GPL-3.0-or-later
// The board folder through Samba's client library on the test share: the new board's
// old posts copied by the server (SMB2 copy-chunk) against streamed through this computer,
// the time of a post-sized write and replace, an idle watcher's traffic and the delay
// from another client's post to the watcher's word.
//
//   unshare -n bash -c 'ip link set lo up; tools/smb-share.sh run --no-gvfs -- \
//       build/bench/bench_smb_folder [MEGABYTES] [RUNS] [IDLE_SECONDS]'
//
// The board (default 181 MB, about 1,000,000 posts) is written on the server's disk
// directly. In a network namespace of its own the loopback's counters carry only the
// share's traffic (the server, this process and the two idle smbnetfs mounts of the
// fixture): "wire" is the loopback's sent bytes and packets around the step (each packet
// counted once). Outside one they count everything on the machine's loopback.
#include "loopback_counters.h"
#include "share_connector.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"
#include "smb_folder_watcher.h"

#include <QEventLoop>
#include <QTimer>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

QString stateText(const QString &name)
{
    QFile file(qEnvironmentVariable("ZEPA_SHARE_STATE") + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

qint64 socketBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:") || line.startsWith("wchar:"))
            total += line.mid(6).trimmed().toLongLong();
    return total;
}

using testing::Wire;

struct Figure
{
    double seconds = 0;
    qint64 bytes = 0;
    Wire wire{0, 0};
    bool ok = false;
};

Figure newBoard(platform::BoardFolder &folder, qint64 boardSize)
{
    Figure figure;
    const qint64 before = socketBytes();
    const Wire wire;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<platform::FolderFileHandle> file;
    qint64 copied = 0;
    figure.ok = folder.createNew(u"BBS.htm.new"_qs, file)
                && file->write(QByteArray("<HTML>\r\n<BODY>\r\n") + QByteArray(180, 'p') + "\r\n")
                && folder.appendCopy(*file, u"BBS.htm"_qs, 16, -1, copied) && file->close()
                && copied == boardSize - 16;
    figure.seconds = double(timer.nsecsElapsed()) / 1e9;
    figure.bytes = socketBytes() - before;
    figure.wire = wire.since();
    static_cast<void>(folder.remove(u"BBS.htm.new"_qs));
    return figure;
}

Figure postSizedWrite(platform::BoardFolder &folder)
{
    Figure figure;
    const qint64 before = socketBytes();
    const Wire wire;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<platform::FolderFileHandle> file;
    figure.ok = folder.createNew(u"small.new"_qs, file) && file->write(QByteArray(300, 'p'))
                && file->close()
                && folder.rename(u"small.new"_qs, u"small.htm"_qs,
                                 platform::BoardFolder::Replacing::Yes);
    figure.seconds = double(timer.nsecsElapsed()) / 1e9;
    figure.bytes = socketBytes() - before;
    figure.wire = wire.since();
    return figure;
}

// An idle watcher on the board's folder: the share's traffic a second.
void idleWatcher(const platform::ShareAddress &address,
                 const std::shared_ptr<platform::ShareLogins> &logins, int seconds)
{
    platform::SmbFolderWatcher watcher(address, logins, {});
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit); // settled
    loop.exec();
    const Wire wire;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const Wire used = wire.since();
    std::printf("idle watcher (%s), %d s: %.1f bytes/s, %.2f packets/s on the wire\n",
                watcher.mode() == platform::SmbFolderWatcher::Mode::Notified ? "notified"
                                                                              : "polling",
                seconds, double(used.bytes) / seconds, double(used.packets) / seconds);
}

// Another client's post (a new board renamed over the old one, on a thread and context of
// its own): from being told as posted to the watcher's word of the rename (the first word
// after the rename began; 0 when it came before the poster heard back).
void postDelay(platform::BoardFolder &other, const platform::ShareAddress &address,
               const std::shared_ptr<platform::ShareLogins> &logins, int posts)
{
    using Clock = std::chrono::steady_clock;
    platform::SmbFolderWatcher watcher(address, logins, {});
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    QList<Clock::time_point> words;
    QObject::connect(&watcher, &platform::SmbFolderWatcher::changed, &loop,
                     [&] { words << Clock::now(); });
    QList<double> delays;
    for (int i = 0; i < posts; ++i) {
        Clock::time_point renameStart;
        Clock::time_point told;
        std::atomic<bool> done{false};
        std::thread poster([&] {
            std::unique_ptr<platform::FolderFileHandle> file;
            if (other.createNew(u"small.new"_qs, file) && file->write(QByteArray(300, 'p'))
                && file->close()) {
                renameStart = Clock::now();
                if (other.rename(u"small.new"_qs, u"BBS.htm"_qs,
                                 platform::BoardFolder::Replacing::Yes))
                    told = Clock::now();
            }
            done = true;
        });
        words.clear();
        QElapsedTimer waited;
        waited.start();
        // Until the poster is done and a word after its rename came, or 5 s.
        const auto heard = [&] {
            for (const Clock::time_point word : words)
                if (word >= renameStart)
                    return true;
            return false;
        };
        while (waited.elapsed() < 5000 && !(done && heard()))
            loop.processEvents(QEventLoop::WaitForMoreEvents, 10);
        poster.join();
        for (const Clock::time_point word : words) {
            if (word < renameStart || told == Clock::time_point())
                continue;
            delays << std::max(0.0, std::chrono::duration<double, std::milli>(word - told).count());
            break;
        }
        QTimer::singleShot(200, &loop, &QEventLoop::quit); // the rest of its news
        loop.exec();
    }
    std::sort(delays.begin(), delays.end());
    if (delays.isEmpty()) {
        std::printf("another client's post: never told\n");
        return;
    }
    std::printf("another client's post told after: median %.1f ms, worst %.1f ms (%lld of %d)\n",
                delays[delays.size() / 2], delays.last(), qlonglong(delays.size()), posts);
}

// A board of `megabytes` MB of posts, straight onto the server's disk.
bool writeBoardOnServer(const QString &path, qint64 megabytes)
{
    QFile board(path);
    if (!board.open(QIODevice::WriteOnly))
        return false;
    const QByteArray post = "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n"
                            "<FONT COLOR=Blue>Sato</FONT> >message\r\n</TD>\r\n</TR>\r\n"
                            "</TABLE>\r\n<HR>\r\n";
    QByteArray block;
    while (block.size() < (1 << 20))
        block += post;
    block.truncate(1 << 20);
    for (qint64 i = 0; i < megabytes; ++i) {
        if (board.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 181;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    const int idleSeconds = args.size() > 3 ? args[3].toInt() : 60;
    if (stateText(u"port"_qs).isEmpty()) {
        std::fprintf(stderr, "no test share: run through tools/smb-share.sh run --no-gvfs --\n");
        return 2;
    }
    if (!writeBoardOnServer(stateText(u"export"_qs) + u"/BBS.htm"_qs, megabytes))
        return 2;
    const qint64 boardSize = megabytes << 20;
    const auto address =
        platform::parseShareName(u"smb://127.0.0.1:%1/share"_qs.arg(stateText(u"port"_qs))).address;
    auto logins = std::make_shared<platform::ShareLogins>();
    const platform::ShareCredentials typed{platform::ShareCredentials::Source::Typed,
                                           u"nobody"_qs, u"ZEPA"_qs, stateText(u"password"_qs)};
    if (platform::tryLogin(address, typed, *logins, {}).access != platform::ShareAccess::Reached)
        return 2;
    using Copy = platform::SmbFolderOptions::Copy;
    const auto onServer = platform::smbBoardFolder(address, logins, {30000, Copy::OnServer});
    const auto streaming = platform::smbBoardFolder(address, logins, {30000, Copy::Streaming});

    std::printf("board %lld MB (%lld bytes), %d runs\n", megabytes, boardSize, runs);
    for (int run = 1; run <= runs; ++run) {
        for (const auto &[name, folder] : {std::pair{"copied on the server", onServer.get()},
                                           std::pair{"streamed", streaming.get()}}) {
            const Figure figure = newBoard(*folder, boardSize);
            std::printf("run %d  new board, old posts %-20s %7.3f s  %11lld bytes on the socket"
                        "  wire %11lld bytes %7lld packets%s\n",
                        run, name, figure.seconds, figure.bytes, figure.wire.bytes,
                        figure.wire.packets, figure.ok ? "" : "  FAILED");
        }
        const Figure post = postSizedWrite(*onServer);
        std::printf("run %d  post-sized write and replace        %7.4f s  %11lld bytes on the socket"
                    "  wire %11lld bytes %7lld packets%s\n",
                    run, post.seconds, post.bytes, post.wire.bytes, post.wire.packets,
                    post.ok ? "" : "  FAILED");
    }
    static_cast<void>(onServer->remove(u"BBS.htm"_qs)); // the delay's posts are small
    postDelay(*onServer, address, logins, 20);
    if (idleSeconds > 0)
        idleWatcher(address, logins, idleSeconds);
    return 0;
}
