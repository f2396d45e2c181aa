// SPDX-License-Identifier: GPL-3.0-or-later
#include "path_resolver.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace platform {
namespace {

// Turns a path written with slashes or backslashes into an absolute one, matching letter case to
// what exists on disk. The walk starts at the root, so "a\b" gives "/a/b", and a directory is
// listed only when the exact name is missing there.
QString matchInDirectory(const QString &directory, const QString &component)
{
    const QStringList entries = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString best;
    for (const QString &entry : entries) {
        if (entry.compare(component, Qt::CaseInsensitive) != 0)
            continue;
        // With both "Data" and "DATA" present, "DATA" wins by character code, whatever order the
        // listing has.
        if (best.isEmpty() || entry < best)
            best = entry;
    }
    return best;
}

} // namespace

QString resolvePath(const QString &pathText)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]+"));
    const QStringList components = pathText.split(separators, Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    bool lookingUp = true;
    for (const QString &component : components) {
        QString name = component;
        if (lookingUp && component != QLatin1String(".") && component != QLatin1String("..")
            && !QFileInfo::exists(resolved + component)) {
            const QString match = matchInDirectory(resolved, component);
            // Nothing can exist below a missing component, so the remaining ones are kept as
            // typed.
            if (match.isEmpty())
                lookingUp = false;
            else
                name = match;
        }
        resolved += name + QLatin1Char('/');
    }
    // Drops the closing separator, but leaves the lone "/" that an empty text yields.
    if (resolved.size() > 1)
        resolved.chop(1);
    return resolved;
}

bool isOrdinaryFile(const QString &pathText)
{
    const QFileInfo info(resolvePath(pathText));
    return info.isFile() && !info.fileName().startsWith(QLatin1Char('.'));
}

} // namespace platform
