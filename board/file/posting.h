#pragma once
// Posting a message to the board file: the old post area is kept, the file is rewritten
// with the new post on top.

#include <QObject>
#include <QString>

#include <chrono>

namespace settings {
class SettingsStore;
}

namespace board {
Q_NAMESPACE

enum class PostResult {
    Posted,
    NothingToPost, // empty message: nothing was read or written
    BoardMissing,  // the board file is missing or cannot be opened or read
    NoEndMarker,   // a start marker with no end marker after it
    BoardNotWritable,
    BoardBusy, // another workstation held the board's lock, or the board, too long
};
Q_ENUM_NS(PostResult)

// The times a post waits for other workstations. Passed in so that tests of them take
// milliseconds.
struct PostTimes
{
    // A lock older than this was left by a poster that crashed. Long enough that no live
    // post ever looks stale, short enough that a crash blocks the board a minute at most.
    std::chrono::milliseconds staleLock{60000};
    // How long a poster waits for the others before the post fails as busy.
    std::chrono::milliseconds lockTimeout{5000};
    // How long the final replace is retried while another workstation reads the board.
    std::chrono::milliseconds replaceTimeout{2000};
    // A share may show a file that another workstation has just replaced with its old
    // length, or not at all, for about a second: a read that comes back without the
    // board's end is tried once more after this pause.
    std::chrono::milliseconds rereadPause{1100};
};

// Reads the log folder, picture, colour and name from the settings at the moment of the
// post. Never throws and shows nothing; on any failure the board file is unchanged.
[[nodiscard]] PostResult postMessage(const settings::SettingsStore &settings,
                                     const QString &message, const PostTimes &times = {});

// Whether the board file (a path text as the settings give it) is there. A file that looks
// missing is looked for once more after the reread pause: a share shows a board that
// another workstation has just replaced as missing for about a second.
[[nodiscard]] bool boardFileIsThere(const QString &boardText, const PostTimes &times = {});

} // namespace board
