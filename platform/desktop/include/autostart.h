// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Start at login, by the XDG autostart rules: a desktop entry named after the program's
// entry id in the autostart folder of the user's configuration folder, which takes
// precedence over one of the same name in the system's configuration folders. Turning it on
// writes the user's entry (an absolute Exec); turning it off removes it, or, where a system
// entry would still start the program, writes one that hides it.

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

class Autostart
{
public:
    // `configHome`: the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config);
    // `configDirs`: the system's ($XDG_CONFIG_DIRS, else /etc/xdg); `entryId`: the desktop
    // entry's id without ".desktop"; `program`: the absolute path that starts this copy.
    Autostart(const QString &configHome, const QStringList &configDirs, const QString &entryId,
              const QString &program);
    // The user's and the system's configuration folders as this session has them.
    static Autostart forSession(const QString &entryId, const QString &program);

    // Whether the desktop starts the program at login: by the user's entry where there is
    // one, else by the first system entry.
    [[nodiscard]] bool isOn() const;
    // False when the entry could not be written or removed (a read-only folder, a program
    // path that an Exec line cannot hold); isOn() then tells what holds.
    bool setOn(bool on);

    QString userEntryPath() const;
    // The Exec value that starts `program` with no arguments, quoted and escaped as a
    // desktop entry's string; nothing when the path holds a line break.
    static std::optional<QString> execValue(const QString &program);

private:
    QString systemEntryPath() const;

    QString m_configHome;
    QStringList m_configDirs;
    QString m_entryId;
    QString m_program;
};

} // namespace platform
