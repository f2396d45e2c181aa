// The board page's script, run in a world of its own from the creation of the document
// on the board's pages only. The page's own scripts do not run; this one does, but its
// timers (setTimeout, setInterval) never fire while the page's scripts are off: animation
// frames, promises and mutation observers do.
//
// It offers zepaBoard.insertPosts(html) for posts that arrived at the top of the file
// while the page is shown. "@BOARD_URL@" is replaced by the address of the board's page:
// on every other page the script does nothing.
(function () {
    'use strict';
    if (location.href !== '@BOARD_URL@')
        return;

    // New posts go above the first post, as the file has them. A reader who scrolled down
    // keeps seeing what was read; a reader at the top sees the new posts.
    window.zepaBoard = {
        insertPosts(html) {
            const page = document.body;
            if (!page)
                return false;
            const scroller = document.scrollingElement;
            const top = scroller.scrollTop;
            const heightBefore = scroller.scrollHeight;
            page.insertAdjacentHTML('afterbegin', html);
            scroller.scrollTop = top > 0 ? top + (scroller.scrollHeight - heightBefore) : 0;
            return true;
        },
    };
})();
