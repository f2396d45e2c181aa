/*
 * Answers independent questions about host and process from system calls and Qt, keeping no state.
 */
#include "system_info.h"

#include <QCoreApplication>

#include <climits>
#include <unistd.h>

namespace platform {

QString computerName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so a cut name still ends.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    QString name = QString::fromLocal8Bit(buffer);
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    return name.trimmed();
}

QString programFolder()
{
    // Needs the application object to exist already.
    return QCoreApplication::applicationDirPath();
}

bool runsAsRoot()
{
    // The effective id counts, so a set-user-ID start qualifies.
    return ::geteuid() == 0;
}

} // namespace platform
