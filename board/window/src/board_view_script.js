// SPDX-License-Identifier: GPL-3.0-or-later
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

    let found = null; // the board's own find: its text, its matches and the active one
    document.addEventListener('DOMContentLoaded', () => {
        found = null;
    });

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
            found = null;
            scroller.scrollTop = top > 0 ? top + (scroller.scrollHeight - heightBefore) : 0;
            return true;
        },

        // Find in the board: the engine's own find lays out every block before it searches,
        // which on a board of 100,000 posts takes many seconds. Reading the posts' text
        // needs no layout, and only the block that holds the match is laid out to show it.
        // A new text starts at its first match; the same text again steps by `step` (1 or
        // -1), wrapping at the ends. The match is shown selected. Answers
        // [active match from 1, number of matches].
        find(text, step) {
            const page = document.body;
            if (!page)
                return [0, 0];
            // While the page still loads, posts keep coming: the matches are counted anew.
            if (!found || found.text !== text || found.page !== page
                || document.readyState === 'loading') {
                found = { text, page, matches: [], active: -1 };
                const needle = text.toLowerCase();
                const walker = document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
                for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                    const haystack = node.data.toLowerCase();
                    for (let at = haystack.indexOf(needle); at >= 0;
                         at = haystack.indexOf(needle, at + needle.length))
                        found.matches.push([node, at]);
                }
                step = 0;
            }
            const count = found.matches.length;
            if (count === 0) {
                getSelection().removeAllRanges();
                return [0, 0];
            }
            found.active = found.active < 0 ? 0 : (found.active + step + count) % count;
            const [node, at] = found.matches[found.active];
            const range = document.createRange();
            range.setStart(node, at);
            range.setEnd(node, at + text.length);
            const selection = getSelection();
            selection.removeAllRanges();
            selection.addRange(range);
            node.parentElement.scrollIntoView({ block: 'center' });
            return [found.active + 1, count];
        },

        stopFinding() {
            if (found)
                getSelection().removeAllRanges();
            found = null;
        },
    };
})();
