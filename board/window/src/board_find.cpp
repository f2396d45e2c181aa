// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_find.h"

#include "board_page.h"
#include "cp932.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <functional>

namespace board {
namespace {

// Reads the bytes [from, to) of the board.
using BoardReaderRange = std::function<std::optional<QByteArray>(qint64, qint64)>;

// What one thread of a find reads at a time, in whole blocks.
constexpr qint64 FindPiece = 1 << 20;

// Turns post and block numbers into byte offsets of the file. Posts and blocks both count from the
// oldest up while the file has the newest first, so a higher block lies nearer the file's top, and
// a block starts at its newest post and ends at its oldest.
struct Layout
{
    // Held by reference: the index must outlive the layout and the threads that use it.
    const BoardIndex &index;
    qsizetype olderPosts = 0;

    qsizetype blocks() const { return blockCount(olderPosts); }
    // The posts of `block`, the newest first as the file has them.
    qsizetype newestOf(qsizetype block) const
    {
        // The newest block may be part full. With 100 posts to a block and 250 older posts, block
        // 2 would run from post 249, not 299, down to post 200.
        return std::min<qsizetype>((block + 1) * PostsPerBlock, olderPosts) - 1;
    }
    qsizetype oldestOf(qsizetype block) const { return block * PostsPerBlock; }
    qint64 blockStart(qsizetype block) const { return index.postStart(newestOf(block)); }
    qint64 blockEnd(qsizetype block) const { return index.postEnd(oldestOf(block)); }
    // The posts outside the blocks end where the blocks begin.
    qint64 looseEnd() const
    {
        return olderPosts > 0 ? index.postStart(olderPosts - 1) : index.areaEnd();
    }
};

// The bytes of the posts of `block`, one piece each, from the block's bytes at `base`.
QList<QByteArray> postsOf(const Layout &layout, qsizetype block, const QByteArray &bytes,
                          qint64 base)
{
    QList<QByteArray> posts;
    for (qsizetype post = layout.newestOf(block); post >= layout.oldestOf(block); --post) {
        // The index gives offsets in the file, the bytes begin at `base`. That may be the start of
        // a newer block when several blocks were read together.
        const qint64 from = layout.index.postStart(post) - base;
        posts.append(bytes.sliced(from, layout.index.postEnd(post) - base - from));
    }
    return posts;
}

// The posts outside the blocks between the header and the footer, one piece each; the
// header is piece 0, the footer the last.
std::optional<QList<QByteArray>> looseRegion(const Layout &layout, const BoardReaderRange &read)
{
    const BoardIndex &index = layout.index;
    // Read from the file's first byte, so that the index's offsets fit these bytes without a base.
    const std::optional<QByteArray> top = read(0, layout.looseEnd());
    const std::optional<QByteArray> footer = read(index.areaEnd(), index.fileSize);
    if (!top || !footer)
        return std::nullopt;
    QList<QByteArray> pieces{top->first(index.headEnd())};
    for (qsizetype post = index.postCount() - 1; post >= layout.olderPosts; --post) {
        const qint64 from = index.postStart(post);
        pieces.append(top->sliced(from, index.postEnd(post) - from));
    }
    pieces.append(*footer);
    return pieces;
}

// Undoes the order in which looseRegion() lays out its pieces. With 10 posts, 6 of them older,
// pieces 1 to 4 are posts 9 to 6 and piece 5 is the footer; piece 4 gives 10 - 4 = 6.
qsizetype loosePost(const Layout &layout, qsizetype piece, qsizetype pieces)
{
    if (piece == 0)
        return BeforePosts;
    if (piece == pieces - 1)
        return AfterPosts;
    return layout.index.postCount() - piece;
}

// One thread's share of a find: a run of blocks, or (with no blocks) the rest of the page.
struct Share
{
    // The defaults make a loose share, which sharesOf() puts first.
    qsizetype newestBlock = -1;
    qsizetype oldestBlock = 0;
    bool loose() const { return newestBlock < 0; }
};

// The result of one share. A failed read is kept apart from a share without matches, since it
// voids the whole find.
struct Found
{
    bool ok = true;
    std::vector<BoardMatch> matches;
};

Found findInLoose(const Layout &layout, const BoardReaderRange &read, const QString &needle)
{
    Found found;
    const std::optional<QList<QByteArray>> pieces = looseRegion(layout, read);
    if (!pieces) {
        found.ok = false;
        return found;
    }
    // Parsed as one list, because a match's node number counts through the header, these posts and
    // the footer together.
    const QList<TextNode> nodes = textNodesOf(*pieces, HtmlContext::Document);
    for (const TextMatch &match : matchesIn(nodes, needle))
        found.matches.push_back(
            {loosePost(layout, nodes[match.node].piece, pieces->size()), match.node, match.offset});
    return found;
}

// Reads the share's blocks in one go, from the top of its newest to the end of its oldest, then
// parses them one at a time so that node numbers start at 0 in each block.
Found findInBlocks(const Layout &layout, const BoardReaderRange &read, const QString &needle,
                   const Share &share)
{
    Found found;
    const qint64 base = layout.blockStart(share.newestBlock);
    const std::optional<QByteArray> bytes = read(base, layout.blockEnd(share.oldestBlock));
    if (!bytes) {
        found.ok = false;
        return found;
    }
    for (qsizetype block = share.newestBlock; block >= share.oldestBlock; --block) {
        const QList<QByteArray> posts = postsOf(layout, block, *bytes, base);
        const bool may = std::any_of(posts.begin(), posts.end(), [&needle](const QByteArray &post) {
            return mayHold(platform::cp932::decode(post), needle);
        });
        if (!may)
            continue;
        const QList<TextNode> nodes = textNodesOf(posts, HtmlContext::Fragment);
        // Piece 0 is the block's newest post, so the piece number is taken off that post's number.
        for (const TextMatch &match : matchesIn(nodes, needle))
            found.matches.push_back(
                {layout.newestOf(block) - nodes[match.node].piece, match.node, match.offset});
    }
    return found;
}

// Groups neighbouring blocks, from the file's top down, as long as their bytes stay within
// FindPiece. Blocks of 400 KiB go in pairs: a third would make 1200 KiB, over the 1024 allowed. A
// block that is larger by itself still gets a share of its own.
std::vector<Share> sharesOf(const Layout &layout)
{
    std::vector<Share> shares{Share{}};
    for (qsizetype block = layout.blocks() - 1; block >= 0; --block) {
        const Share &last = shares.back();
        if (last.loose()
            || layout.blockEnd(block) - layout.blockStart(last.newestBlock) > FindPiece)
            shares.push_back({block, block});
        else
            shares.back().oldestBlock = block;
    }
    return shares;
}

} // namespace

std::optional<std::vector<BoardMatch>> findInBoard(const BoardIndex &index, const QString &realPath,
                                                   const QString &text, qsizetype olderPosts)
{
    return findInBoard(index, BoardFile::local(realPath), text, olderPosts);
}

std::optional<std::vector<BoardMatch>> findInBoard(const BoardIndex &index, const BoardFile &board,
                                                   const QString &text, qsizetype olderPosts)
{
    const Layout layout{index, olderPosts};
    // Folded once here; the shares compare against this form.
    const QString needle = foldCase(text);
    const BoardReaderRange read = [&board](qint64 from, qint64 to) {
        return readBoardRange(board, from, to);
    };
    // Blocks until every share is done, so the lambdas may refer to locals. The results keep the
    // order of the shares, which the joining below relies on. Each read opens the board anew, so
    // no file handle is shared between threads.
    const QList<Found> found =
        QtConcurrent::blockingMapped<QList<Found>>(sharesOf(layout), [&](const Share &share) {
            return share.loose() ? findInLoose(layout, read, needle)
                                 : findInBlocks(layout, read, needle, share);
        });
    // One unread share fails the whole find: a partial list would look like a complete one.
    for (const Found &share : found) {
        if (!share.ok)
            return std::nullopt;
    }
    // The file's order: the header and the newer posts, the blocks, the footer.
    std::vector<BoardMatch> matches;
    // The loose share comes first in sharesOf(), and its matches are split where the footer's
    // begin. Loose matches in posts 9, 7 and the footer with block matches in 5 and 2 come out as
    // 9, 7, 5, 2, footer.
    const std::vector<BoardMatch> &loose = found.front().matches;
    const auto footer = std::find_if(loose.begin(), loose.end(),
                                     [](const BoardMatch &m) { return m.post == AfterPosts; });
    matches.insert(matches.end(), loose.begin(), footer);
    for (qsizetype share = 1; share < found.size(); ++share)
        matches.insert(matches.end(), found[share].matches.begin(), found[share].matches.end());
    matches.insert(matches.end(), footer, loose.end());
    return matches;
}

// Reads and parses the match's region again, with the same pieces and HTML context as the find,
// since `match.node` is only a number in that list. `index` and `olderPosts` must be those of the
// find, or the number points to another node.
std::optional<MatchPlace> placeOfMatch(const BoardIndex &index, const BoardFile &board,
                                       qsizetype olderPosts, const BoardMatch &match)
{
    const Layout layout{index, olderPosts};
    const BoardReaderRange read = [&board](qint64 from, qint64 to) {
        return readBoardRange(board, from, to);
    };
    MatchPlace place;
    place.offset = match.offset;
    QList<TextNode> nodes;
    if (match.post >= 0 && match.post < olderPosts) {
        const qsizetype block = match.post / PostsPerBlock;
        const qint64 base = layout.blockStart(block);
        const std::optional<QByteArray> bytes = read(base, layout.blockEnd(block));
        if (!bytes)
            return std::nullopt;
        place.block = block;
        place.blockHtml = platform::cp932::decode(*bytes);
        nodes = textNodesOf(postsOf(layout, block, *bytes, base), HtmlContext::Fragment);
    } else {
        const std::optional<QList<QByteArray>> pieces = looseRegion(layout, read);
        if (!pieces)
            return std::nullopt;
        nodes = textNodesOf(*pieces, HtmlContext::Document);
    }
    // The number stems from an earlier read; when this read yields fewer nodes, there is no place
    // to give.
    if (match.node >= nodes.size())
        return std::nullopt;
    place.node = nodeByText(nodes, match.node);
    return place;
}

} // namespace board
