// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board window's web view. The board file is untrusted content: anyone who can write
// the shared folder writes it. The view shows a copy of it made for the engine
// (board_page_copy.h) as its prepared page, with none of the board's scripts running and no
// way for it to take the view elsewhere by itself. The board page's own script
// (board_view_script.js) runs in a world of its own: it asks for the blocks of older posts
// as the reader comes near them, which the view reads from the board file through its
// index and hands over as they are; it puts new posts into the shown page; and it shows
// the matches that the view finds in the board file.

#include "board_find.h"
#include "board_index.h"
#include "web_view.h"

#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace board {

class BoardFolderOpener;
class BoardPageCopy;
struct BoardPageState;

class BoardView final : public platform::WebView
{
    Q_OBJECT
public:
    explicit BoardView(QWidget *parent = nullptr);

    // Board texts written as share names are read through `opener`'s folders (the engine
    // reads no share: it shows the page copy alone); without one, through the mounts.
    void setBoardOpener(std::shared_ptr<const BoardFolderOpener> opener);
    // As navigate(), for the board file, which from now on is the page that gets the board
    // page's script.
    [[nodiscard]] platform::NavigateResult navigateToBoard(const QString &target);
    // Whether the shown page is the board file last opened with navigateToBoard; also while
    // the error page stands in for it, the board file being out of reach.
    bool showsBoard() const { return showsPreparedPage(); }

    // What the shown board page was made from, and the index that serves its blocks.
    const BoardPageState &pageState() const;
    // The follower read posts on top of the board: `index` knows them. The page gets them
    // with showNewPosts().
    void setBoardIndex(std::shared_ptr<const BoardIndex> index);
    // Puts `posts`, the bytes of the posts that the index knows and the shown page does not
    // yet hold (the page's posts then come to `postsNow`), above its first post, keeping the
    // reader's place. `done` learns later whether they went in; false on any other page,
    // or when the page is not in blocks.
    void showNewPosts(const QByteArray &posts, qsizetype postsNow,
                      const std::function<void(bool)> &done);

    // Puts the HTML of new posts above the first post of the shown board page, keeping
    // the reader's scroll position and selection. `done` learns later whether it was put
    // there; it is false on any other page.
    void insertNewPosts(const QString &html, const std::function<void(bool)> &done);

    // Finds in the board file rather than in the page, when the board page is in blocks;
    // as findText() otherwise. textFound() tells the outcome.
    void findInBoard(const QString &text, platform::FindDirection direction);
    void stopFindingInBoard();

Q_SIGNALS:
    // insertNewPosts put its posts into the page.
    void newPostsInserted();
    // A block of older posts went into the page.
    void blockShown(qsizetype block);
    // The index of a big board, made after its newest posts were shown, is there.
    void boardIndexed();

private:
    void layOut();
    void askForBlocks();
    void serveBlocks(const QString &page, const QList<qsizetype> &blocks);
    std::pair<qint64, qint64> blockRange(qsizetype block) const;
    // Asks the page to show the active match: the find in the file tells it which text
    // node holds it (board_find.h); the page looks for no text of its own.
    void showMatch();

    BoardPageCopy *m_boardCopy = nullptr;
    std::shared_ptr<const BoardFolderOpener> m_opener;
    bool m_asking = false;
    bool m_askAgain = false;

    struct Find
    {
        QString text;
        std::shared_ptr<const BoardIndex> index;
        quint64 page = 0;
        std::vector<BoardMatch> matches;
        int active = -1;
    };
    Find m_find;
    quint64 m_findRequests = 0;
};

} // namespace board
