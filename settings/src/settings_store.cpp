// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_store.h"

#include "settings_cache.h"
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

// Paths are read whole: a mount's path with a few Japanese letters is longer than 99
// bytes, and a cut path names another folder.
bool isReadWhole(const QString &section, const QString &key)
{
    for (const Key &path : {LogFolder, Picture}) {
        if (section == key16(path.section) && key == key16(path.name))
            return true;
    }
    return false;
}

QString valueIn(const std::optional<QList<QByteArray>> &lines, const QString &section,
                const QString &key)
{
    if (!lines)
        return QString();
    QByteArray value = platform::profileValue(*lines, platform::cp932::encode(section),
                                              platform::cp932::encode(key))
                           .value_or(QByteArray());
    // What a value buffer of 100 bytes holds: 99 bytes before its NUL, and nothing after
    // a NUL stored in the value itself.
    if (!isReadWhole(section, key))
        value.truncate(ValueBytes);
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value.truncate(nul);
    return platform::trimSpaces(platform::cp932::decode(withoutLoneLeadByte(value)));
}

QString valueIn(const std::optional<QList<QByteArray>> &lines, const Key &key)
{
    return valueIn(lines, key16(key.section), key16(key.name));
}

} // namespace

SettingsStore::SettingsStore(QString programFolder)
    : m_programFolder(std::move(programFolder)), m_cache(std::make_shared<SettingsFileCache>())
{
}

QString SettingsStore::filePath() const
{
    return m_programFolder + QLatin1String("\\ZEPA");
}

QString SettingsStore::read(const QString &section, const QString &key) const
{
    return valueIn(m_cache->lines(platform::resolvePath(filePath())), section, key);
}

QString SettingsStore::read(const Key &key) const
{
    return read(key16(key.section), key16(key.name));
}

SettingsSnapshot SettingsStore::snapshot() const
{
    const std::optional<QList<QByteArray>> lines =
        m_cache->lines(platform::resolvePath(filePath()));
    return SettingsSnapshot{.userName = valueIn(lines, UserName),
                            .logFolder = valueIn(lines, LogFolder),
                            .colour = valueIn(lines, Colour),
                            .picture = valueIn(lines, Picture),
                            .role = valueIn(lines, Role),
                            .host = valueIn(lines, Host)};
}

SettingsStore::WriteResult SettingsStore::write(const QString &section, const QString &key,
                                                const QString &value) const
{
    const bool written =
        platform::writeProfileValue(platform::cp932::encode(section), platform::cp932::encode(key),
                                    platform::cp932::encode(value), filePath());
    m_cache->forget();
    if (written)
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
