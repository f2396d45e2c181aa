// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the shown board lies: a share name is reached through the share's own protocol
// (board_folder_opener.h), with no mount; anything else is a file of this computer's file
// system. The page copy, the follower's looks, the index, the blocks and find then all
// read it through the folder found here.

#include "board_index.h"
#include "board_missing.h"
#include "share_name.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace board {

class BoardFolderOpener;

// Where the board that a page is asked for lies, as its folder holds it, or why there is
// none to be had.
struct BoardOpening
{
    BoardFile board; // without a folder: missing for `missing`
    QString location; // for the user and the log; the same text for the same board
    QUrl folderUrl;   // what relative addresses in the board resolve against
    BoardMissing missing = BoardMissing::None;
};

// The board at `realPath`, a path on this computer's file system.
[[nodiscard]] BoardOpening localBoardOpening(const QString &realPath);

// The board of a board path text written as a share name, through `opener`: network work
// (and perhaps the login box, asked from the event loop), so from a worker thread only.
[[nodiscard]] BoardOpening shareBoardOpening(const BoardFolderOpener &opener,
                                             const QString &boardText);

// The log folder of a board path text written as a share name; nothing for any other text.
[[nodiscard]] std::optional<platform::ShareAddress> boardShareFolder(const QString &boardText);

// How a board path text written as a share name is shown as the page's address.
[[nodiscard]] QUrl shareBoardUrl(const QString &boardText);

} // namespace board
