// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder of the process's own in the temporary folder, removed with this object, that a
// later start can tell from a live process's when the program was killed and could not
// remove it: it holds a lock file that the process keeps locked (flock) as long as the
// folder lives. The system drops that lock when the process ends, however it ends, and a
// later process that gets the same id does not hold it.

#include <QString>

namespace platform {

class PrivateTempFolder
{
public:
    // Makes `parent`/`prefix`XXXXXX (six random characters), readable by this user alone.
    PrivateTempFolder(const QString &parent, const QString &prefix);
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder &) = delete;
    PrivateTempFolder &operator=(const PrivateTempFolder &) = delete;

    // Whether the folder was made and its lock taken; otherwise there is no folder.
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const;

    // Removes every folder `parent`/`prefix`* of this user whose lock no live process
    // holds; returns how many. Folders without the lock file (being made at this moment,
    // or left by a program that kept none) and anything that is not a folder of this user
    // are left alone. The check takes the lock itself, so it cannot mistake a live
    // process's folder for a leftover.
    static int removeLeftovers(const QString &parent, const QString &prefix);

    // The lock file's name inside the folder.
    static QString lockFileName();

private:
    QString m_path;
    int m_lockFd = -1;
};

} // namespace platform
