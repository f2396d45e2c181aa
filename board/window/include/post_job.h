// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A post on its way to the board file, run on a thread of its own. It belongs to no window:
// a window that closes meanwhile lets it finish or fail within its bounded time, and the
// program waits for every post at its end, so a normal exit leaves no lock folder and no
// temporary file behind.

#include "posting.h"

#include <QObject>

#include <memory>

namespace board {

class BoardFolderOpener;

class PostJob final : public QObject
{
    Q_OBJECT
public:
    // Writes `post` as it was built: what the window expects on the board is what is
    // written. In the folder `folders` opens (a share through its own protocol, asking for
    // a login from the event loop), or, without one, on this computer's file system.
    static PostJob *start(const Post &post, const PostTimes &times,
                          std::shared_ptr<const BoardFolderOpener> folders = {});

    // Blocks until every post under way has ended. For the program's end, when no window is
    // left to keep answering.
    static void waitForAll();

Q_SIGNALS:
    // The post has ended, `ownPost` being what it put (or was to put) on top of the
    // board's posts; the job deletes itself afterwards.
    void finished(board::PostResult result, const QByteArray &ownPost);

private:
    PostJob() = default;
};

} // namespace board
