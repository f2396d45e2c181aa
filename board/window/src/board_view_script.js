// SPDX-License-Identifier: GPL-3.0-or-later
// The board page's script, run in a world of its own from the creation of the document
// on the board's pages only. The page's own scripts do not run; this one does, but its
// timers (setTimeout, setInterval) never fire while the page's scripts are off: animation
// frames, promises and mutation observers do.
//
// It offers zepaBoard.insertPosts(html) for posts that arrived at the top of the file
// while the page is shown, and, on a page in blocks (board_page.h), tells the view which
// blocks of older posts it wants (wanted), takes them (fill) and shows a match that the
// view found in the file (mark). A block's bytes go into the page as they are in the
// file, as the engine would parse them in the whole page; the page's scripts stay off. "@BOARD_URL@" is replaced by the address of the board's page:
// on every other page the script does nothing.
(function () {
    'use strict';
    if (location.href !== '@BOARD_URL@')
        return;

    let found = null; // the board's own find: its text, its matches and the active one
    document.addEventListener('DOMContentLoaded', () => {
        found = null;
    });

    // The blocks of older posts: empty elements of about their height until the view fills
    // them (board_page.h), in the page from the start or put there by layout(). Found once
    // the document is there; the board's own markup cannot add to them later.
    let blocks = [];
    let page = '';
    let laidOut = false;
    // The engine lays out no page much taller than this (board_page.h).
    const MaxStandInHeight = 30000000;

    // The stand-ins' height from the posts on the first screen, as drawn.
    function sizeBlocks() {
        const first = document.querySelector('table');
        if (blocks.length === 0 || !first)
            return;
        const tables = document.querySelectorAll('table').length;
        const drawn = blocks[0].getBoundingClientRect().top - first.getBoundingClientRect().top;
        let perPost = tables > 0 ? drawn / tables : 0;
        let posts = 0;
        for (const block of blocks)
            posts += Number(block.dataset.zepaPosts);
        perPost = Math.min(perPost, MaxStandInHeight / Math.max(posts, 1));
        if (perPost <= 0)
            return;
        for (const block of blocks) {
            if (!block.zepaFilled)
                block.style.height = Math.floor(block.dataset.zepaPosts * perPost) + 'px';
        }
    }

    document.addEventListener('DOMContentLoaded', () => {
        const number = document.querySelector('meta[name="zepa-page"]');
        page = number ? number.content : '';
        blocks = [...document.querySelectorAll('body > div[data-zepa-block]')];
        laidOut = blocks.length > 0;
        sizeBlocks();
    });
    let marked = false; // a match that the view found in the file is selected
    const filled = new Set();
    const asked = new Set();
    // Blocks within this many screens of the viewport are wanted; filled ones beyond
    // KeepScreens are emptied again, keeping their height, so that the page stays small.
    const WantScreens = 1.5;
    const KeepScreens = 6;

    function blockNumber(block) {
        return Number(block.dataset.zepaBlock);
    }

    // The first block whose bottom is below `y` (page coordinates of the viewport).
    function firstBelow(y) {
        let low = 0;
        let high = blocks.length;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (blocks[middle].getBoundingClientRect().bottom < y)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    function atBottom(scroller) {
        return scroller.scrollTop + innerHeight >= scroller.scrollHeight - 2;
    }

    function empty(block) {
        block.style.height = block.getBoundingClientRect().height + 'px';
        block.textContent = '';
        block.zepaFilled = false;
        filled.delete(block);
    }

    function fillBlock(block, html) {
        const scroller = document.scrollingElement;
        const bottom = atBottom(scroller) && scroller.scrollTop > 0;
        block.textContent = '';
        block.insertAdjacentHTML('afterbegin', html);
        block.style.height = '';
        block.zepaFilled = true;
        filled.add(block);
        asked.delete(blockNumber(block));
        // The reader who went to the end stays at the end.
        if (bottom)
            scroller.scrollTop = scroller.scrollHeight;
    }

    function blockOf(number) {
        // Numbered from the oldest, the oldest last in the page.
        const block = blocks[blocks.length - 1 - number];
        return block && blockNumber(block) === number ? block : null;
    }

    // The elements whose text is not looked at, as the view's find in the file leaves it
    // out (post_text.h).
    const hiddenText = '@HIDDEN_TEXT@';

    // The text nodes under `root` that the find looks at, in the document's order; with
    // `skipBlocks` none inside a block.
    function textNodesOf(root, skipBlocks) {
        const nodes = [];
        if (!root)
            return nodes;
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const parent = node.parentElement;
            const hidden = parent && parent.closest(hiddenText);
            if (hidden && root.contains(hidden))
                continue;
            if (skipBlocks && parent && parent.closest('div[data-zepa-block]'))
                continue;
            nodes.push(node);
        }
        return nodes;
    }

    // Letter case folded one character for one character, so that places stay where they are.
    function fold(text) {
        let folded = '';
        for (const c of text) {
            const lower = c.toLowerCase();
            folded += lower.length === c.length ? lower : c;
        }
        return folded;
    }

    function select(node, at, length) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + length);
        const selection = getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
    }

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

        // A big board's stand-ins, once the view has its index: `older` posts in blocks
        // of `perBlock`, then the rest of the file (`footer`).
        layout(ofPage, older, perBlock, footer) {
            if (ofPage !== page || laidOut || !document.body || document.readyState === 'loading')
                return false;
            laidOut = true;
            const count = Math.ceil(older / perBlock);
            const made = document.createDocumentFragment();
            for (let number = count - 1; number >= 0; --number) {
                const block = document.createElement('div');
                block.dataset.zepaBlock = number;
                block.dataset.zepaPosts = Math.min(perBlock, older - number * perBlock);
                block.style.height = '1px';
                made.append(block);
                blocks.push(block);
            }
            document.body.append(made);
            document.body.insertAdjacentHTML('beforeend', footer);
            sizeBlocks();
            return true;
        },

        // The blocks near the screen that are neither there nor asked for, nearest first,
        // as [page, block numbers]. Empties the blocks far from the screen.
        wanted() {
            if (blocks.length === 0 || document.readyState === 'loading')
                return [page, []];
            const screen = innerHeight;
            const from = firstBelow(-WantScreens * screen);
            const want = [];
            for (let i = from; i < blocks.length; ++i) {
                const box = blocks[i].getBoundingClientRect();
                if (box.top > (1 + WantScreens) * screen)
                    break;
                const number = blockNumber(blocks[i]);
                if (!blocks[i].zepaFilled && !asked.has(number))
                    want.push([Math.abs(box.top + box.height / 2 - screen / 2), number]);
            }
            want.sort((a, b) => a[0] - b[0]);
            // The oldest block is kept at hand, so that the end of the board (Ctrl+End)
            // shows at once.
            const oldest = blockOf(0);
            if (oldest && !oldest.zepaFilled && !asked.has(0) && !want.some((w) => w[1] === 0))
                want.push([Infinity, 0]);
            for (const block of [...filled]) {
                const box = block.getBoundingClientRect();
                if (block === oldest)
                    continue;
                if (box.bottom < -KeepScreens * screen || box.top > (1 + KeepScreens) * screen)
                    empty(block);
            }
            const numbers = want.map((w) => w[1]);
            for (const number of numbers)
                asked.add(number);
            return [page, numbers];
        },

        // A block's bytes, asked for by wanted(); false when it is not of this page.
        fill(ofPage, number, html) {
            const block = ofPage === page ? blockOf(number) : null;
            if (!block)
                return false;
            if (!block.zepaFilled)
                fillBlock(block, html);
            return true;
        },

        // The block's request failed: it may be asked for again.
        forget(ofPage, number) {
            if (ofPage === page)
                asked.delete(number);
        },

        // Shows the match that the view found in the board's file, in block `number`
        // (filled with `html` when it is not there), or with `number` null among the posts
        // outside the blocks: `length` characters from `at` in the `ordinal`th text node
        // (from 0) whose text is `nodeText`. False, and nothing selected, when the page
        // holds no such node.
        mark(ofPage, number, html, nodeText, ordinal, at, length) {
            let region = document.body;
            if (number !== null) {
                region = ofPage === page ? blockOf(number) : null;
                if (!region)
                    return false;
                if (!region.zepaFilled)
                    fillBlock(region, html);
            }
            let seen = 0;
            for (const node of textNodesOf(region, number === null)) {
                if (node.data !== nodeText || seen++ !== ordinal)
                    continue;
                if (at + length > node.data.length)
                    break;
                select(node, at, length);
                marked = true;
                // Scrolled by hand: scrollIntoView went astray on a page as tall as
                // the stand-ins of a million posts make it.
                const scroller = document.scrollingElement;
                const box = node.parentElement.getBoundingClientRect();
                scroller.scrollTop += box.top + box.height / 2 - innerHeight / 2;
                return true;
            }
            getSelection().removeAllRanges();
            return false;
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
                const needle = fold(text);
                for (const node of textNodesOf(page, false)) {
                    const haystack = fold(node.data);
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
            select(node, at, text.length);
            node.parentElement.scrollIntoView({ block: 'center' });
            return [found.active + 1, count];
        },

        stopFinding() {
            if (found || marked)
                getSelection().removeAllRanges();
            found = null;
            marked = false;
        },
    };
})();
