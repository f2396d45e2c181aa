// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings file "ZEPA" in the program folder, read and written one value at a time.
// Nothing is held in memory: every read goes to the file, so a value written anywhere is
// seen by the next read everywhere.

#include "settings_keys.h"

#include <QString>

namespace settings {

class SettingsStore
{
public:
    // `programFolder` as the platform reports it: no closing separator except at a root.
    explicit SettingsStore(QString programFolder);

    // The stored value: at most 99 bytes of it in code page 932, leading and trailing
    // spaces removed; the empty text when the file, the section or the key is missing.
    QString read(const QString &section, const QString &key) const;
    QString read(const Key &key) const;

    enum class WriteResult { Written, Failed };

    // Stores the value exactly as given. Most callers carry on after a failed write, and
    // later reads return whatever the file holds; the settings window tells the user.
    WriteResult write(const QString &section, const QString &key, const QString &value) const;
    WriteResult write(const Key &key, const QString &value) const;

    // The computer's name, or the empty text.
    static QString computerName();

    QString filePath() const;

private:
    QString m_programFolder;
};

} // namespace settings
