// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board window's web view. The board file is untrusted content: anyone who can write
// the shared folder writes it. The view shows a copy of it made for the engine
// (board_page_copy.h) as its prepared page, with none of the board's scripts running and no
// way for it to take the view elsewhere by itself. The board page's own script
// (board_view_script.js) runs in a world of its own: it puts new posts into the shown page
// and finds in the board.

#include "web_view.h"

#include <functional>

namespace board {

class BoardPageCopy;

class BoardView final : public platform::WebView
{
    Q_OBJECT
public:
    explicit BoardView(QWidget *parent = nullptr);

    // As navigate(), for the board file, which from now on is the page that gets the board
    // page's script.
    [[nodiscard]] platform::NavigateResult navigateToBoard(const QString &target);
    // Whether the shown page is the board file last opened with navigateToBoard; also while
    // the error page stands in for it, the board file being out of reach.
    bool showsBoard() const { return showsPreparedPage(); }

    // Puts the HTML of new posts above the first post of the shown board page, keeping
    // the reader's scroll position and selection. `done` learns later whether it was put
    // there; it is false on any other page.
    void insertNewPosts(const QString &html, const std::function<void(bool)> &done);

Q_SIGNALS:
    // insertNewPosts put its posts into the page.
    void newPostsInserted();

private:
    BoardPageCopy *m_boardCopy = nullptr;
};

} // namespace board
