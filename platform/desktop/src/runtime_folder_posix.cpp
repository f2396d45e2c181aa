// SPDX-License-Identifier: GPL-3.0-or-later
#include "single_instance.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString userRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    // Another user could make this name first: it counts only if it is ours and closed.
    const QString own = QDir::tempPath() + QStringLiteral("/zepachat-runtime-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(own);
    ::mkdir(path.constData(), 0700);
    struct stat seen{};
    if (::lstat(path.constData(), &seen) != 0 || !S_ISDIR(seen.st_mode)
        || seen.st_uid != ::getuid() || (seen.st_mode & 0077) != 0)
        return {};
    return own;
}

} // namespace platform
