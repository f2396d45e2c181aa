// The board page's script, run in a world of its own from the creation of the document.
//
// The engine lays out a board of thousands of post tables in a few long tasks that freeze
// the view. Runs of posts beyond the first screen are therefore gathered, as the parser
// delivers them, into blocks that the engine lays out only when they come near the
// viewport (content-visibility: auto). The first posts stay where the parser put them, so
// the first screen is drawn exactly as before; find-in-page and scrolling reach every
// post, hidden blocks included.
//
// It also offers zepaBoard.insertPosts(html) for posts that arrived at the top of the file
// while the page is shown. "@BOARD_URL@" is replaced by the board file's address: on every
// other page the script does nothing.
(function () {
    'use strict';
    if (location.href !== '@BOARD_URL@')
        return;

    const FirstScreenPosts = 50;
    const PostsPerBlock = 50;
    // Until the first posts have been measured.
    const FallbackPostHeight = 40;

    let body = null;
    let lastKept = null;   // the last body child already looked at
    let lastKeptElement = null;
    let postsSeen = 0;
    let block = null;
    let postsInBlock = 0;
    let blockHeight = 0;
    let found = null; // the board's own find: its text, its matches and the active one

    const isPost = node => node.nodeType === Node.ELEMENT_NODE && node.tagName === 'TABLE';

    function measureBlockHeight() {
        // Measured once, on the untouched first posts; 'auto' then keeps each block's real
        // size once it has been drawn.
        const top = body.getBoundingClientRect().top;
        const bottom = lastKeptElement ? lastKeptElement.getBoundingClientRect().bottom : top;
        const perPost = postsSeen > 0 ? (bottom - top) / postsSeen : 0;
        return Math.ceil((perPost > 0 ? perPost : FallbackPostHeight) * PostsPerBlock);
    }

    function newBlock(before) {
        if (blockHeight === 0)
            blockHeight = measureBlockHeight();
        const made = document.createElement('div');
        made.style.contentVisibility = 'auto';
        made.style.containIntrinsicSize = 'auto ' + blockHeight + 'px';
        body.insertBefore(made, before);
        postsInBlock = 0;
        return made;
    }

    function gather() {
        let node = lastKept ? lastKept.nextSibling : body.firstChild;
        while (node) {
            const next = node.nextSibling;
            const post = isPost(node);
            if (post)
                ++postsSeen;
            if (postsSeen <= FirstScreenPosts) {
                lastKept = node;
                if (node.nodeType === Node.ELEMENT_NODE)
                    lastKeptElement = node;
            } else {
                // A block begins with a post, so each holds whole posts, rule included.
                if (!block || (post && postsInBlock >= PostsPerBlock))
                    block = newBlock(node);
                block.appendChild(node);
                if (post)
                    ++postsInBlock;
                lastKept = block;
            }
            node = next;
        }
    }

    const bodyWatch = new MutationObserver(() => gather());
    const rootWatch = new MutationObserver(() => {
        if (!body && document.body) {
            body = document.body;
            rootWatch.disconnect();
            bodyWatch.observe(body, { childList: true });
            gather();
        } else if (document.documentElement) {
            rootWatch.observe(document.documentElement, { childList: true });
        }
    });
    rootWatch.observe(document, { childList: true });
    document.addEventListener('DOMContentLoaded', () => {
        found = null;
        if (body) {
            gather();
            bodyWatch.disconnect();
        }
        rootWatch.disconnect();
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
