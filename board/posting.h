#pragma once
// Posting a message to the board file: the old post area is kept, the file is rewritten
// with the new post on top.

#include <QString>

namespace settings {
class SettingsStore;
}

namespace board {

enum class PostResult {
    Posted,
    NothingToPost,   // empty message: nothing was read or written
    BoardMissing,    // the board file is missing or cannot be opened or read
    NoEndMarker,     // a start marker with no end marker after it
    BoardNotWritable,
    BoardBusy,       // another workstation held the board's lock too long
};

// Reads the log folder, picture, colour and name from the settings at the moment of the
// post. Never throws and shows nothing; on any failure the board file is unchanged.
PostResult postMessage(const settings::SettingsStore &settings, const QString &message);

} // namespace board
