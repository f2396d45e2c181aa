// SPDX-License-Identifier: GPL-3.0-or-later
#include "system_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool sameFile(const QString &a, const char *b)
{
    struct stat first = {};
    struct stat second = {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(b, &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

QString computerName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    QString name = QString::fromLocal8Bit(buffer);
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    return name.trimmed();
}

QString programFolder()
{
    // The folder of the path the program was started by, with links kept: a user's own
    // folder holding a link to the installed program then holds that user's settings file.
    // Qt's answer comes from /proc/self/exe, which resolves links. A start path that does
    // not lead to this very program (a changed working folder, a made-up name) is not used.
    const QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) {
        const QString &started = arguments.constFirst();
        if (started.contains(QLatin1Char('/')) && sameFile(started, "/proc/self/exe"))
            return QFileInfo(started).absolutePath();
    }
    return QCoreApplication::applicationDirPath();
}

QString loginName()
{
    struct passwd entry
    {
    };
    struct passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

qint64 processId()
{
    return ::getpid();
}

std::optional<quint64> processStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold blanks and parentheses: the fields follow the last
    // ")". Field 22 of the line, the start time, is the 20th after it.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    bool ok = false;
    const quint64 start = fields.value(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

} // namespace platform
