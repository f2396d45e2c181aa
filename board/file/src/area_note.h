// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A note beside the board ("." + the board's name + ".area") that the last poster through a
// folder that copies on the server leaves: the board's state (size, time, number) just
// after its replace, and where the post area lies in it. A poster on another workstation
// that finds the board in exactly that state copies the area on the server without
// reading it again to find its end: no writer changed a byte of it since the area was
// checked, or the board's state would differ.
//
// The note is read like the board, as something anyone may have written: it is taken only
// where the board's first bytes are the header and a start marker and its last bytes the
// line end of a post and the footer, so that a wrong note cannot make a post leave out a
// line of the board (at most keep a line a read would have dropped). Read and written
// only under the board's lock.

#include "lockless_writers.h"

#include <QString>

#include <optional>

namespace platform {
class BoardFolder;
} // namespace platform

namespace board {

QString areaNoteName(const QString &boardName);

// The area the note names, when the board stands in `now` and its head and end are those
// of a board this program wrote.
[[nodiscard]] std::optional<PosterMemory::CheckedArea>
notedArea(platform::BoardFolder &folder, const QString &boardName, const platform::FileState &now);

// Leaves the note for `area`; a failure only costs the next poster one read of the area.
void noteArea(platform::BoardFolder &folder, const QString &boardName,
              const PosterMemory::CheckedArea &area);

} // namespace board
