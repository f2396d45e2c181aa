// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the board shown in the web view in step with the board file: the file is looked at
// every little while, and when it only gained posts at its top the new posts are put
// into the shown page; any other change reloads the page. Only a whole read of the board
// counts: right after another workstation's post a share can hand back the file cut short
// or find it missing for a moment, and then the file is looked at again at the next look.
// Every read and comparison of the board runs on a pool thread; the page is changed here.

#include "board_format.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace platform {
class FileFollower;
} // namespace platform

namespace board {

class BoardView;

class BoardFollower : public QObject
{
    Q_OBJECT
public:
    BoardFollower(BoardView &view, std::chrono::milliseconds interval, QObject *parent = nullptr);

    // Opens the board file (a path text as the settings give it) and follows it.
    void show(const QString &boardText);
    // Follows nothing until the next show(); the shown page is left alone.
    void stop();
    // While minimised the file's length and time are still looked at, and new posts are
    // told of, but the page is left as it is until the window is shown again.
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
    // The bytes that the shown page was made from are known again: after a load has been
    // checked against the file, and after new posts were put into the page.
    void pageKnown();

private:
    // A read of the board on a pool thread, compared there with what was known before.
    struct Read
    {
        // The board file's bytes when the read is whole; otherwise nothing, and the file is
        // looked at again at the next look.
        std::optional<QByteArray> bytes;
        bool sameAsShown = false;
        std::optional<QByteArray> addedToShown;
        std::optional<QByteArray> addedToSeen;
    };
    [[nodiscard]] static Read readBoard(const QString &boardText,
                                        const std::optional<QByteArray> &shown,
                                        const std::optional<QByteArray> &seen);
    template <typename Done>
    void startRead(const std::optional<QByteArray> &shown, Done done);
    bool busy() const;
    void catchUp();
    void caughtUp(Read read, quint64 shows, quint64 page);
    void noticeArrivals(const Read &read);
    void reload();
    void loadStarted();
    void loadFinished(bool ok);
    void settleLoad();
    void settled(Read read, quint64 shows, quint64 page);
    void inserted(bool ok, const QByteArray &now, quint64 page);
    void goOnWhenBehind();

    BoardView &m_view;
    platform::FileFollower *m_follower = nullptr;
    QString m_boardText;
    bool m_following = false;
    bool m_minimised = false;
    // The bytes that the shown page was made from; nothing when that is not known.
    // Always a whole read.
    std::optional<QByteArray> m_shown;
    // The board as last read whole: new posts are told of against it, also while the
    // page is not changed.
    std::optional<QByteArray> m_seen;
    // The file as it was when the engine began to load it.
    std::optional<QByteArray> m_atLoadStart;
    bool m_loading = false;
    // From the load's end until the file has been read again.
    bool m_settling = false;
    // The read at the load's start is still on its way; the load has ended meanwhile.
    bool m_atLoadStartPending = false;
    bool m_loadEndPending = false;
    quint64 m_loadsStarted = 0;
    // Counts show(): a read of the board shown before is no news of the board shown now.
    quint64 m_shows = 0;
    bool m_reading = false;
    bool m_inserting = false;
    // The file changed while a load, a read or an insertion was under way.
    bool m_behind = false;
    QList<QByteArray> m_ownPosts;
};

} // namespace board
