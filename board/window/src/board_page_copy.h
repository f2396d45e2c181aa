// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page that the engine gets for the board (board_page.h), written into a private
// folder of the board's view: the engine opens that copy, never the board file itself, whose bytes
// are never changed. The board is read and the copy written on a worker thread.
//
// For a board in the posting format the copy holds only the newest posts and a stand-in
// for each block of older ones: the board's posts are indexed (board_index.h) in one
// streaming pass, and the view fetches the blocks from the file through that index as the
// reader comes near them. A big board's copy is written from its top alone, before the
// index; the stand-ins and the footer go into the page once the index is there, so that
// the first posts show as soon as for a small board. So the page the engine parses and
// lays out stays small at any board size. A board with no posts (no start marker:
// an empty or hand-made page) is copied whole, up to a size beyond which a notice stands
// in for it.
//
// The folder is locked for the process's life (private_temp_folder.h): the first copy
// made in a process removes the folders that killed programs of this user left behind.

#include "board_index.h"
#include "board_missing.h"
#include "board_place.h"
#include "page_preparer.h"
#include "private_temp_folder.h"

#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>

namespace board {

// What the shown page was made from.
struct BoardPageState
{
    // The file the copy was made of; empty before the first copy. The page's reads of the
    // board go through `board`, its folder.
    QString realPath;
    BoardFile board;
    // Counts the copies written.
    quint64 page = 0;
    // The board's index as the follower last saw the file; nothing when the board could
    // not be read whole, or has no posts.
    std::shared_ptr<const BoardIndex> index;
    // Whether the copy is in blocks: the posts numbered below olderPosts are fetched.
    bool windowed = false;
    qsizetype olderPosts = 0;
    // The number of posts (the oldest first) that the page holds.
    qsizetype pagePosts = 0;
    // The index is still being made; the copy holds the newest posts only.
    bool indexPending = false;
    // Whether the page has its stand-ins for the blocks: in the copy, or put there by the
    // view; until then `footer` is what follows them.
    bool laidOut = false;
    QByteArray footer;
    // Why the page is the program's own page in the board's place (board_missing.h).
    BoardMissing missing = BoardMissing::None;
};

// Runs on the copy's worker thread: it may ask a share.
using BoardOpener = std::function<BoardOpening(const QString &source)>;

class BoardPageCopy final : public QObject, public platform::PagePreparer
{
    Q_OBJECT
public:
    // Beyond this a board with no posts is not handed to the engine whole.
    static constexpr qint64 WholePageLimit = 32 << 20;
    // Up to this a board is indexed before its copy is written.
    static constexpr qint64 IndexFirstLimit = 4 << 20;

    explicit BoardPageCopy(QObject *parent = nullptr);
    ~BoardPageCopy() override;

    // The copy's file: address; empty when no private folder could be made.
    QUrl pageUrl() const override;

    // Reads the board at `realPath` (a path on this file system) and writes its page as the
    // copy; `done` runs on this object's thread afterwards, unless this object is gone by
    // then. When the board cannot be read there is no copy, and the engine shows its own
    // page for a missing file. Writes run one after the other, in the order asked.
    void prepare(const QString &realPath, const std::function<void()> &done) override;

    // Of the copy last written.
    const BoardPageState &state() const { return m_state; }
    // The follower found posts on top of the board: blocks are now found through `index`.
    void setIndex(std::shared_ptr<const BoardIndex> index) { m_state.index = std::move(index); }
    // The page now holds the posts up to `posts`.
    void setPagePosts(qsizetype posts) { m_state.pagePosts = posts; }
    void setLaidOut() { m_state.laidOut = true; }
    // How the board of a source text is reached; local paths until set.
    void setOpener(BoardOpener opener) { m_opener = std::move(opener); }

Q_SIGNALS:
    // The index of a big board's copy is there (state().indexPending is over).
    void indexed();

private:
    platform::PrivateTempFolder m_folder;
    QString m_path;
    QThreadPool m_writer;
    quint64 m_pagesAsked = 0;
    BoardPageState m_state;
    BoardOpener m_opener = localBoardOpening;
};

} // namespace board
