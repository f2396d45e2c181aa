// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds a text in the board file as the page shows it (post_text.h), on all cores, and
// tells the page where a match is. The file is parsed as the page parses it: each block of
// older posts (board_page.h) on its own, as the page's script puts it into its stand-in;
// the rest (the header, the posts outside the blocks, the footer) as one page. A block is
// parsed only when one of its posts may hold the text.

#include "board_index.h"
#include "post_text.h"

#include <QString>

#include <optional>
#include <vector>

namespace board {

struct BoardMatch
{
    // The post counted from the oldest (0) in which the match's text node begins;
    // BeforePosts for the header, AfterPosts for the footer.
    qsizetype post = BeforePosts;
    // The text node among those of the match's region (its block, or the posts outside
    // the blocks with the header and the footer), and the place in it.
    qsizetype node = 0;
    qsizetype offset = 0;
};

// Finds `text` (letter case ignored) in the board whose posts below `olderPosts` are in
// blocks; in the file's order. Nothing when the file could not be read as the index knows it.
[[nodiscard]] std::optional<std::vector<BoardMatch>> findInBoard(const BoardIndex &index,
                                                                 const BoardFile &board,
                                                                 const QString &text,
                                                                 qsizetype olderPosts);
// The same for the file at `realPath` (tests and benchmarks).
[[nodiscard]] std::optional<std::vector<BoardMatch>> findInBoard(const BoardIndex &index,
                                                                 const QString &realPath,
                                                                 const QString &text,
                                                                 qsizetype olderPosts);

// Where the page finds a match: in which block (none: outside the blocks), the block's
// posts for a page that does not hold them, and the match's text node by its text.
struct MatchPlace
{
    std::optional<qsizetype> block;
    QString blockHtml;
    NodeByText node;
    qsizetype offset = 0;
};
[[nodiscard]] std::optional<MatchPlace> placeOfMatch(const BoardIndex &index,
                                                     const BoardFile &board, qsizetype olderPosts,
                                                     const BoardMatch &match);

} // namespace board
