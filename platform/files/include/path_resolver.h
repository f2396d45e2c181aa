// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns the program's path texts into real paths on this file system.
//
// The program builds every path by joining texts with "\" (log folder + "\BBS.htm",
// program folder + "\ZEPA") and expects letter case not to matter. Here "\" and "/" both
// separate components, repeated separators count as one, every text is taken from the
// root, and a component that does not exist as written is matched case-insensitively
// against its directory (an exact match wins; of several matches the first in code-point
// order). A component that matches nothing, and all after it, stay as written, so a new
// file can be created under its own name. The texts themselves are never changed.

#include <QString>

namespace platform {

QString resolvePath(const QString &pathText);

// The directory lookup: whether the text names an ordinary file (not a folder, not a
// hidden file).
[[nodiscard]] bool isOrdinaryFile(const QString &pathText);

} // namespace platform
