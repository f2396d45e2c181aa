#include "settings_store.h"

#include "settings_log.h"

#include "cp932.h"
#include "path_resolver.h"
#include "profile_file.h"
#include "spaces.h"
#include "system_info.h"

#include <algorithm>
#include <iterator>

namespace settings {
namespace {

constexpr int ValueBufferSize = 100;

QString key16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// The value's bytes up to the buffer's NUL, without a lead byte whose second half was
// cut off at the buffer's end.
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
    char buffer[ValueBufferSize];
    std::fill(std::begin(buffer), std::end(buffer), ' ');
    platform::getPrivateProfileString(platform::cp932::encode(section),
                                      platform::cp932::encode(key), QByteArray(), buffer,
                                      ValueBufferSize, filePath());
    const QByteArray value(buffer, static_cast<qsizetype>(qstrnlen(buffer, ValueBufferSize)));
    return platform::trimSpaces(platform::cp932::decode(withoutLoneLeadByte(value)));
}

QString SettingsStore::read(const Key &key) const
{
    return read(key16(key.section), key16(key.name));
}

SettingsStore::WriteResult SettingsStore::write(const QString &section, const QString &key,
                                                const QString &value) const
{
    if (platform::writePrivateProfileString(platform::cp932::encode(section),
                                            platform::cp932::encode(key),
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
