// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file's length as its file system holds it at this moment. A network client caches
// a file's attributes for about a second: right after another client replaced the file,
// the cached length is the old one and reads stop there. Asking anew also makes the
// following reads go to the new length.

#include <QString>

#include <optional>

class QFile;

namespace platform {

// `realPath` is a path on this file system (see resolvePath).
[[nodiscard]] std::optional<qint64> currentFileSize(const QString &realPath);
// Of a file that is open.
[[nodiscard]] std::optional<qint64> currentFileSize(const QFile &file);

} // namespace platform
