// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings file "ZEPA" in the program folder, read and written one value at a time,
// or all six values at once. Every read looks at the file, so a value written anywhere is
// seen by the next read everywhere; the file is read again only when it has changed.

#include "settings_keys.h"

#include <QString>

#include <memory>

namespace settings {

class SettingsFileCache;

// All six values from one look at the file, each as read() gives it: what one post (or one
// hotline connection) works with from start to end, however the file changes meanwhile.
struct SettingsSnapshot
{
    QString userName;
    QString logFolder;
    QString colour;
    QString picture;
    QString role;
    QString host;
};

class SettingsStore
{
public:
    // `programFolder` as the platform reports it: no closing separator except at a root.
    explicit SettingsStore(QString programFolder);

    // The stored value, leading and trailing spaces removed; the empty text when the file,
    // the section or the key is missing. At most 99 bytes of it in code page 932, except
    // for the log folder and the picture, which are paths and read whole.
    QString read(const QString &section, const QString &key) const;
    QString read(const Key &key) const;
    SettingsSnapshot snapshot() const;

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
    // Shared by copies: they read one file. Its own lock makes it safe from any thread.
    std::shared_ptr<SettingsFileCache> m_cache;
};

} // namespace settings
