// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_store.h"

#include "settings_log.h"

#include "cp932.h"
#include "path_resolver.h"
#include "profile_file.h"
#include "spaces.h"
#include "system_info.h"

namespace settings {
namespace {

constexpr qsizetype ValueBytes = 99;

QString key16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// The value's bytes without a lead byte whose second half was cut off at the 99th byte.
QByteArray withoutLoneLeadByte(QByteArray bytes)
{
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (platform::cp932::isLeadByte(static_cast<unsigned char>(bytes[i]))) {
            if (i + 1 == bytes.size()) {
                bytes.chop(1);
                break;
            }
            i += 2;
        } else {
            ++i;
        }
    }
    return bytes;
}

} // namespace

SettingsStore::SettingsStore(QString programFolder) : m_programFolder(std::move(programFolder)) { }

QString SettingsStore::filePath() const
{
    return m_programFolder + QLatin1String("\\ZEPA");
}

QString SettingsStore::read(const QString &section, const QString &key) const
{
    QByteArray value = platform::readProfileValue(platform::cp932::encode(section),
                                                  platform::cp932::encode(key), filePath())
                           .value_or(QByteArray());
    // What a value buffer of 100 bytes holds: 99 bytes before its NUL, and nothing after
    // a NUL stored in the value itself.
    value.truncate(ValueBytes);
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value.truncate(nul);
    return platform::trimSpaces(platform::cp932::decode(withoutLoneLeadByte(value)));
}

QString SettingsStore::read(const Key &key) const
{
    return read(key16(key.section), key16(key.name));
}

SettingsStore::WriteResult SettingsStore::write(const QString &section, const QString &key,
                                                const QString &value) const
{
    if (platform::writeProfileValue(platform::cp932::encode(section), platform::cp932::encode(key),
                                    platform::cp932::encode(value), filePath()))
        return WriteResult::Written;
    // Most callers carry on: this line is the only trace of the lost value.
    qCWarning(settingsLog, "Storing [%s] %s in %s failed", qUtf8Printable(section),
              qUtf8Printable(key), qUtf8Printable(platform::resolvePath(filePath())));
    return WriteResult::Failed;
}

SettingsStore::WriteResult SettingsStore::write(const Key &key, const QString &value) const
{
    return write(key16(key.section), key16(key.name), value);
}

QString SettingsStore::computerName()
{
    return platform::trimSpaces(platform::computerName());
}

} // namespace settings
