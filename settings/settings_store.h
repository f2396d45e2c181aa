#pragma once
// The settings file "ZEPA" in the program folder, read and written one value at a time.
// Nothing is held in memory: every read goes to the file, so a value written anywhere is
// seen by the next read everywhere.

#include "settings/settings_keys.h"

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

    // Stores the value exactly as given. A failed write reports nothing: later reads
    // return whatever the file holds.
    void write(const QString &section, const QString &key, const QString &value) const;
    void write(const Key &key, const QString &value) const;

    // The computer's name, or the empty text.
    static QString computerName();

    QString filePath() const;

private:
    QString m_programFolder;
};

} // namespace settings
