// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What tells one version of the settings file from another without reading it: which file
// it is (a replace makes a new one), its length and its times.

#include <QString>

#include <optional>

namespace settings {

struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    qint64 changedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

// Nothing when the file is not there or cannot be looked at. `realPath` is a path on this
// file system (see resolvePath).
[[nodiscard]] std::optional<FileStamp> fileStamp(const QString &realPath);

} // namespace settings
