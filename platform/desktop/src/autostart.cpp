// SPDX-License-Identifier: GPL-3.0-or-later
// The entry is a freedesktop desktop entry: "[Desktop Entry]" and key=value lines in UTF-8.
// Exec's argument is quoted when it holds a reserved character, with `"`, `` ` ``, `$` and
// `\` escaped by a backslash inside the quotes; the value as a whole then escapes each `\`
// once more, and a literal `%` is written `%%`. An entry with Hidden=true, or with
// X-GNOME-Autostart-enabled=false, starts nothing.
#include "autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {
namespace {

const QString AutostartFolder = QStringLiteral("autostart");
const QString Suffix = QStringLiteral(".desktop");
const QString Name = QStringLiteral("ゼパチャット");
const QString Comment = QStringLiteral("ログイン時にゼパチャットを起動します");
const QString IconName = QStringLiteral("zepachat");
const QString ReservedInExec = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// Whether the entry at `path` starts the program: it does unless it hides itself.
bool startsAtLogin(const QString &path)
{
    QFile entry(path);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMainGroup = false;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.first(equals).trimmed();
        const QString value = line.sliced(equals + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    return true;
}

bool writeEntry(const QString &path, const QByteArray &text)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

} // namespace

Autostart::Autostart(const QString &configHome, const QStringList &configDirs,
                     const QString &entryId, const QString &program)
    : m_configHome(configHome), m_configDirs(configDirs), m_entryId(entryId), m_program(program)
{
}

Autostart Autostart::forSession(const QString &entryId, const QString &program)
{
    // The first is the user's own ($XDG_CONFIG_HOME or ~/.config), the rest the system's.
    QStringList configDirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    const QString configHome = configDirs.isEmpty() ? QString() : configDirs.takeFirst();
    return Autostart(configHome, configDirs, entryId, program);
}

QString Autostart::userEntryPath() const
{
    return QDir(m_configHome).filePath(AutostartFolder + u'/' + m_entryId + Suffix);
}

QString Autostart::systemEntryPath() const
{
    for (const QString &folder : m_configDirs) {
        const QString path = QDir(folder).filePath(AutostartFolder + u'/' + m_entryId + Suffix);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

bool Autostart::isOn() const
{
    if (QFileInfo::exists(userEntryPath()))
        return startsAtLogin(userEntryPath());
    const QString system = systemEntryPath();
    return !system.isEmpty() && startsAtLogin(system);
}

std::optional<QString> Autostart::execValue(const QString &program)
{
    if (program.contains(u'\n') || program.contains(u'\r'))
        return std::nullopt;
    QString argument;
    const bool quoted = std::any_of(program.cbegin(), program.cend(),
                                    [](QChar c) { return ReservedInExec.contains(c); });
    for (const QChar c : program) {
        if (quoted && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            argument += u'\\';
        argument += c;
    }
    if (quoted)
        argument = u'"' + argument + u'"';
    // The string type's own escapes, then the field codes'.
    argument.replace(u'\\', QStringLiteral("\\\\"));
    argument.replace(u'%', QStringLiteral("%%"));
    return argument;
}

bool Autostart::setOn(bool on)
{
    const QString user = userEntryPath();
    if (!on) {
        const QString system = systemEntryPath();
        if (!system.isEmpty() && startsAtLogin(system)) {
            // Removing ours would leave the system's to start it: ours hides it instead.
            return writeEntry(user, QByteArrayLiteral("[Desktop Entry]\nType=Application\n")
                                        + "Name=" + Name.toUtf8() + "\nHidden=true\n");
        }
        return !QFileInfo::exists(user) || QFile::remove(user);
    }
    const std::optional<QString> exec = execValue(QFileInfo(m_program).absoluteFilePath());
    if (!exec)
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Comment=%2\n"
                                        "Exec=%3\n"
                                        "Icon=%4\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(Name, Comment, *exec, IconName);
    return writeEntry(user, text.toUtf8());
}

} // namespace platform
