// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page that the web engine gets for the board file.

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>

namespace board {

// The page that the engine gets for a board file's bytes:
// - first (after a document type declaration, should the file begin with one) the
//   charset of code page 932 (unless the file declares one of its own), a content
//   security policy that lets no script of the page run, and a base address of the
//   board's folder as a file: address, so that relative picture paths and links resolve
//   as they did when the file itself was opened;
// - after the first 50 posts, every run of 50 posts inside a block that the engine lays
//   out only when it comes near the viewport (content-visibility: auto). In the parsed
//   HTML these blocks cost the engine little; made by script while the page loads they
//   cost most of a big board's load.
// Posts are found by their start marker lines inside the post area.
QByteArray servedBoardPage(QByteArrayView board, const QUrl &folder);

// The page of a board in the posting format, holding only its newest posts: the same
// beginning as above and the page's number (a meta element named "zepa-page"), then the file's bytes up to its older posts (`head`), then for each
// block of older posts an empty element of about their height that the page's script
// fills with the block's bytes when it comes near the screen, then the file's bytes from
// the post area's end on (`footer`). Blocks are numbered from the oldest (0), PostsPerBlock
// posts each, the newest block possibly short; `page` tells the page's script which page
// it is, so that it never fills a page with the blocks of another.
inline constexpr int PostsPerBlock = 100;
inline constexpr int HeadPosts = 100;
inline constexpr int EstimatedPostHeight = 48;
// The engine lays out no page much taller than this (its lengths are fixed-point numbers):
// the stand-ins of a board that would be taller share it.
inline constexpr qint64 MaxStandInHeight = 30000000;
QByteArray windowedBoardPage(QByteArrayView head, qsizetype olderPosts, QByteArrayView footer,
                             const QUrl &folder, quint64 page);
// The number of blocks that `olderPosts` make.
constexpr qsizetype blockCount(qsizetype olderPosts)
{
    return (olderPosts + PostsPerBlock - 1) / PostsPerBlock;
}

// Stands in for a page the engine could not hold.
QByteArray tooBigNotice();

} // namespace board
