// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What only the tests ask of a lock: a refresh when they say so, whether it was found lost,
// and its holder files' names, to plant another holder's lock.

#include "directory_lock.h"

namespace platform {

class DirectoryLockProbe
{
public:
    static bool refresh(DirectoryLock &lock) { return lock.refresh(); }
    static bool isLost(const DirectoryLock &lock) { return lock.isLost(); }
    static QByteArray holderFileName(const LockHolder &holder, const QByteArray &token,
                                     quint64 count)
    {
        return DirectoryLock::holderFileName(holder, token, count);
    }
    static std::optional<HolderFile> parseHolderFile(const QByteArray &name)
    {
        return DirectoryLock::parseHolderFile(name);
    }
};

} // namespace platform
