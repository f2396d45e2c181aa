// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file's length (and its other attributes) as its file system holds it at this moment.
// A network client caches a file's attributes for about a second: right after another
// client replaced the file, the cached length is the old one and reads stop there. Asking
// anew also makes the following reads go to the new length.

#include <QString>

#include <optional>
#include <sys/stat.h>

class QFile;

namespace platform {

// `realPath` is a path on this file system (see resolvePath).
[[nodiscard]] std::optional<qint64> currentFileSize(const QString &realPath);
// Of a file that is open.
[[nodiscard]] std::optional<qint64> currentFileSize(const QFile &file);
// The file's type, mode, owner, group, length and modification time the same way, `flags` as for fstatat
// (AT_SYMLINK_NOFOLLOW): 0, or -1 with errno.
[[nodiscard]] int currentAttributes(const QByteArray &path, int flags, struct stat &out);
// The same, of `name` in the folder open as `dirFd` (AT_EMPTY_PATH with "": of that file);
// the modification time and the file's number are filled in too.
[[nodiscard]] int currentAttributesAt(int dirFd, const char *name, int flags, struct stat &out);

} // namespace platform
