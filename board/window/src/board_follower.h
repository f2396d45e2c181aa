// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the board shown in the web view in step with the board file. The file's attributes
// are asked of its server (past the client's cache) every little while, and less often
// while the window is minimised. When they changed, the file is read from its top only as
// far as the newest post that the view's index knows (board_index.h), and its last bytes:
// when only posts came on top, they go into the index and the shown page; any other change
// (the board edited, replaced or shortened) reloads the page, which reads the whole file.
// The new posts' bytes that the follower read go into the page as they are: the file is
// not read for them again.
// A read that the share cuts short for a moment after another workstation's post is
// tried again at the next look. Every read runs on a pool thread; the page is changed here.
// A board on a share named in the settings is read through the share's own protocol, and
// looked at when the server tells of a change in its folder (only now and then besides);
// where the server does not tell, the share's watcher and this follower look as above.
// A board found missing is looked for once more after a pause, and put back from its
// recovery copy, before the page tells that it is missing; once it is there again the page
// is made anew.

#include "board_format.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace platform {
class FileFollower;
class SmbFolderWatcher;
} // namespace platform

namespace board {

class BoardFolderOpener;
class BoardView;
struct IndexUpdate;

class BoardFollower : public QObject
{
    Q_OBJECT
public:
    // `interval`: how often the file is looked at while the window is shown.
    BoardFollower(BoardView &view, std::chrono::milliseconds interval, QObject *parent = nullptr);

    // Looks at the file this much less often while the window is minimised.
    static constexpr int MinimisedSlowdown = 8;

    // While the share tells of its changes, the board is looked at only this often besides.
    static constexpr std::chrono::seconds ToldInterval{30};

    // Board texts written as share names are reached through `opener`'s folders and
    // followed through the share's change notification; without one, through the mounts.
    void setBoardOpener(std::shared_ptr<const BoardFolderOpener> opener);
    // Opens the board file (a path text as the settings give it) and follows it.
    void show(const QString &boardText);
    // Follows nothing until the next show(); the shown page is left alone.
    void stop();
    // While minimised the file is still looked at (less often), and new posts are told
    // of, but the page is left as it is until the window is shown again.
    enum class Shown { Normal, Minimised };
    void setShown(Shown shown);

    // The bytes of a post of this workstation that is on its way: its arrival is no
    // other workstation's post. Forgotten again when the post failed.
    void expectOwnPost(const QByteArray &post);
    void forgetOwnPost(const QByteArray &post);

    // After a post to `boardText`: the post shows at once when the file is the shown board
    // and only grew at its top; otherwise the page is reloaded.
    void catchUpAfterPost(const QString &boardText);

Q_SIGNALS:
    // Posts of other workstations came into the followed board; once per arrival, newest
    // first (a post with no text line of the usual form has an empty name and message).
    void othersPosted(const QList<board::PostText> &posts);
    // The shown page is known to hold the board as the file has it: after a load has been
    // checked against the file, and after new posts were put into the page.
    void pageKnown();

private:
    void catchUp();
    void caughtUp(const IndexUpdate &update, quint64 shows, quint64 page);
    void keepUnshown(const QList<QByteArray> &posts, quint64 page);
    void noticeArrivals(const QList<QByteArray> &posts);
    void showNewPosts();
    void reload();
    void loadFinished(bool ok);
    void afterLoad();
    void goOnWhenBehind();
    void followRealPath(const QString &realPath);
    void boardGone();
    void watchShare();
    void updateInterval();

    BoardView &m_view;
    platform::FileFollower *m_follower = nullptr;
    std::shared_ptr<const BoardFolderOpener> m_opener;
    // Tells of changes in the board's folder on a share; none for a board on this computer.
    platform::SmbFolderWatcher *m_watcher = nullptr;
    std::chrono::milliseconds m_interval;
    QString m_boardText;
    bool m_following = false;
    bool m_minimised = false;
    bool m_loading = false;
    // From a load's end until the file has been looked at again.
    bool m_settling = false;
    // Counts show(): a read of the board shown before is no news of the board shown now.
    quint64 m_shows = 0;
    bool m_reading = false;
    bool m_inserting = false;
    // The file changed while a load, a read or an insertion was under way.
    bool m_behind = false;
    QList<QByteArray> m_ownPosts;
    // The posts that the index knows and the page does not hold yet, as read: their
    // bytes (newest first), for which page, and how many posts lie below them.
    struct Unshown
    {
        quint64 page = 0;
        qsizetype below = 0;
        qsizetype count = 0;
        QByteArray bytes;
    };
    Unshown m_unshown;
    // The board was found missing and is being looked for once more (and put back from its
    // recovery copy) on a pool thread.
    bool m_lookingForBoard = false;
    static constexpr int FailedReadsBeforeReload = 8;
    int m_failedReads = 0;
};

} // namespace board
