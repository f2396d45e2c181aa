// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This program posting beside a workstation that posts without the lock and rewrites the
// board in place (inplace_writer): the race run and the count of what the board holds at
// its end. Shared by the test and the benchmark of it.

#include "board_folder_opener.h"
#include "posting.h"
#include "settings_store.h"

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QThread>

namespace inplacerace {

inline const QByteArray TextStart = "<FONT COLOR=Blue>Sato</FONT> >";

inline QByteArray post(const QByteArray &message)
{
    return "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n" + TextStart + message
           + "\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
}

// A board of `posts` old posts, "old-<posts>" (the newest) down to "old-1".
inline QByteArray oldBoard(int posts)
{
    QByteArray board = "<HTML>\r\n<BODY>\r\n";
    board.reserve(posts * 110 + 64);
    for (int n = posts; n >= 1; --n)
        board += post("old-" + QByteArray::number(n));
    return board + "</BODY>\r\n</HTML>\r\n";
}

// What the board holds at the end.
struct Count
{
    int oldMissing = 0;
    int writerMissing = 0;
    int oursOnBoard = 0;
    int oursFailedButThere = 0; // told as failed, found on the board
    int duplicates = 0;
    int outOfOrder = 0; // the old posts, or one poster's posts, not newest first
    bool wellFormed = false;
};

inline Count count(const QByteArray &board, int oldPosts, int writerPosts, int ourPosts,
                   const QList<int> &oursFailed)
{
    Count c;
    const QByteArray header = "<HTML>\r\n<BODY>\r\n";
    const QByteArray footer = "</BODY>\r\n</HTML>\r\n";
    c.wellFormed = board.startsWith(header) && board.endsWith(footer);
    QHash<QByteArray, int> seen;
    QHash<QByteArray, int> lastOf;
    for (qsizetype at = board.indexOf(TextStart); at >= 0; at = board.indexOf(TextStart, at + 1)) {
        const qsizetype start = at + TextStart.size();
        const QByteArray message = board.mid(start, board.indexOf('\r', start) - start);
        if (++seen[message] > 1) {
            ++c.duplicates;
            qInfo("twice on the board: %s", message.constData());
        }
        const qsizetype dash = message.indexOf('-');
        const QByteArray poster = message.left(dash);
        const int number = message.mid(dash + 1).toInt();
        if (lastOf.contains(poster) && number >= lastOf.value(poster))
            ++c.outOfOrder;
        lastOf[poster] = number;
    }
    for (int n = 1; n <= oldPosts; ++n)
        c.oldMissing += seen.contains("old-" + QByteArray::number(n)) ? 0 : 1;
    for (int n = 1; n <= writerPosts; ++n)
        c.writerMissing += seen.contains("w-" + QByteArray::number(n)) ? 0 : 1;
    for (int n = 1; n <= ourPosts; ++n) {
        const bool there = seen.contains("z-" + QByteArray::number(n));
        if (oursFailed.contains(n))
            c.oursFailedButThere += there ? 1 : 0;
        else
            c.oursOnBoard += there ? 1 : 0;
    }
    return c;
}

// One race: the writer posts "w-1" ... at `writerBoard` while this program posts "z-1" ...
// through `ours`, both `posts` times; through `folders` where given (a log folder written
// as a share name, through the library).
struct Race
{
    QList<int> oursFailed;   // the numbers of our posts told as failed
    QHash<int, int> results; // PostResult → how many
    int writerRereads = -1;  // -1: the writer did not end as it should
    QByteArray writerOutput;
};

inline Race run(const QString &writerProgram, const QString &writerBoard,
                const settings::SettingsStore &ours, int posts, const board::PostTimes &times,
                int writerPauseMs = 5, unsigned long ourPauseMs = 5,
                const board::BoardFolderOpener *folders = nullptr)
{
    Race race;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(writerProgram, {writerBoard, QStringLiteral("w-"), QString::number(posts),
                                 QString::number(writerPauseMs)});
    if (!writer.waitForStarted() || !writer.waitForReadyRead(10000))
        return race;
    writer.readLine(); // "ready"
    for (int n = 1; n <= posts; ++n) {
        const QString message = QStringLiteral("z-%1").arg(n);
        board::PostDetails details;
        const board::PostResult result = folders ? board::postMessage(
                                             board::makePost(ours.snapshot(), message), times,
                                             details, [](board::PostResult) {}, *folders)
                                                 : board::postMessage(ours, message, times);
        ++race.results[static_cast<int>(result)];
        if (result != board::PostResult::Posted)
            race.oursFailed << n;
        QThread::msleep(ourPauseMs);
    }
    if (!writer.waitForFinished(600000) || writer.exitCode() != 0)
        return race;
    race.writerOutput = writer.readAll();
    if (race.writerOutput.startsWith("done "))
        race.writerRereads = race.writerOutput.mid(5).trimmed().toInt();
    return race;
}

} // namespace inplacerace
