// SPDX-License-Identifier: GPL-3.0-or-later
// The board folder through Samba's client library on the test share: the new board's
// old posts copied by the server (SMB2 copy-chunk) against streamed through this computer,
// and the time of a post-sized write and replace.
//
//   tools/smb-share.sh run --no-gvfs -- build/bench/bench_smb_folder [MEGABYTES] [RUNS]
//
// The board (default 181 MB, about 1,000,000 posts) is written on the server's disk
// directly. Bytes on the wire are this process's socket reads and writes (/proc/self/io
// rchar + wchar around the step, which touches no local file).
#include "share_connector.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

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

struct Figure
{
    double seconds = 0;
    qint64 bytes = 0;
    bool ok = false;
};

Figure newBoard(platform::BoardFolder &folder, qint64 boardSize)
{
    Figure figure;
    const qint64 before = socketBytes();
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
    static_cast<void>(folder.remove(u"BBS.htm.new"_qs));
    return figure;
}

Figure postSizedWrite(platform::BoardFolder &folder)
{
    Figure figure;
    const qint64 before = socketBytes();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<platform::FolderFileHandle> file;
    figure.ok = folder.createNew(u"small.new"_qs, file) && file->write(QByteArray(300, 'p'))
                && file->close()
                && folder.rename(u"small.new"_qs, u"small.htm"_qs,
                                 platform::BoardFolder::Replacing::Yes);
    figure.seconds = double(timer.nsecsElapsed()) / 1e9;
    figure.bytes = socketBytes() - before;
    return figure;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 181;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    if (stateText(u"port"_qs).isEmpty()) {
        std::fprintf(stderr, "no test share: run through tools/smb-share.sh run --no-gvfs --\n");
        return 2;
    }
    const QString exportFolder = stateText(u"export"_qs);
    {
        QFile board(exportFolder + u"/BBS.htm"_qs);
        if (!board.open(QIODevice::WriteOnly))
            return 2;
        const QByteArray post = "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n"
                                "<FONT COLOR=Blue>Sato</FONT> >message\r\n</TD>\r\n</TR>\r\n"
                                "</TABLE>\r\n<HR>\r\n";
        QByteArray block;
        while (block.size() < (1 << 20))
            block += post;
        block.truncate(1 << 20);
        for (qint64 i = 0; i < megabytes; ++i)
            board.write(block);
    }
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
            std::printf("run %d  new board, old posts %-20s %7.3f s  %11lld bytes on the socket%s\n",
                        run, name, figure.seconds, figure.bytes, figure.ok ? "" : "  FAILED");
        }
        const Figure post = postSizedWrite(*onServer);
        std::printf("run %d  post-sized write and replace        %7.4f s  %11lld bytes on the socket%s\n",
                    run, post.seconds, post.bytes, post.ok ? "" : "  FAILED");
    }
    return 0;
}
