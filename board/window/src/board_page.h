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

} // namespace board
