// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Why the board is not shown, and the page the view shows in its place: the program's own
// page, in Japanese, holding nothing of the board. The view keeps following the board
// meanwhile, so it shows again by itself once it is back.

#include <QByteArray>
#include <QString>

namespace platform {
class BoardFolder;
} // namespace platform

namespace board {

enum class BoardMissing {
    None,           // the board is shown
    Unreachable,    // no server answers, or the share went away
    LoginRefused,   // every credential was refused
    LoginCancelled, // the user cancelled the login box
    NoSuchShare,
    NoSuchFolder,
    NoBoardFile,
    NotReadable, // there, but no ordinary file of the folder, or it cannot be read
};

// The sentence that tells the user why.
[[nodiscard]] QString boardMissingReason(BoardMissing missing);

// The page shown in the board's place; `location` (where the board was looked for) is
// shown as text, escaped.
[[nodiscard]] QByteArray boardMissingPage(BoardMissing missing, const QString &location);

// Why the folder does not give the board `name`: asked of the folder (network work when
// the folder is on a share).
[[nodiscard]] BoardMissing whyBoardMissing(platform::BoardFolder &folder, const QString &name);

} // namespace board
