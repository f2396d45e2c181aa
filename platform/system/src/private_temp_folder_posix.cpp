// SPDX-License-Identifier: GPL-3.0-or-later
#include "private_temp_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

const char LockName[] = ".owner";
// The lock file is made under this name, locked, and only then renamed to LockName: a
// sweep never sees a lock file that is not locked yet.
const char LockBeingMade[] = ".owner-new";

} // namespace

QString PrivateTempFolder::lockFileName()
{
    return QString::fromLatin1(LockName);
}

PrivateTempFolder::PrivateTempFolder(const QString &parent, const QString &prefix)
{
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    const QByteArray made = pattern;
    const QByteArray beingMade = made + '/' + LockBeingMade;
    const int fd = ::open(beingMade.constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::rmdir(made.constData());
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::rename(beingMade.constData(), (made + '/' + LockName).constData()) != 0) {
        ::close(fd);
        ::unlink(beingMade.constData());
        ::rmdir(made.constData());
        return;
    }
    m_lockFd = fd;
    m_path = QFile::decodeName(made);
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (m_path.isEmpty())
        return;
    // Removed while still locked, so no sweep of another process works on it meanwhile.
    QDir(m_path).removeRecursively();
    ::close(m_lockFd);
}

QString PrivateTempFolder::filePath(const QString &name) const
{
    return m_path.isEmpty() ? QString() : m_path + QLatin1Char('/') + name;
}

int PrivateTempFolder::removeLeftovers(const QString &parent, const QString &prefix)
{
    const QDir folder(parent);
    const QStringList names =
        folder.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks
                                                          | QDir::NoDotAndDotDot
                                                          | QDir::CaseSensitive);
    int removed = 0;
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat seen = {};
        if (::lstat(encoded.constData(), &seen) != 0 || !S_ISDIR(seen.st_mode)
            || seen.st_uid != ::geteuid())
            continue;
        const int fd = ::open((encoded + '/' + LockName).constData(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held: a live process's folder. Taken: its process has ended.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (QDir(path).removeRecursively())
                ++removed;
        }
        ::close(fd);
    }
    return removed;
}

} // namespace platform
