// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the settings file, any bytes in it, through the profile functions and the
// settings store: a read gives one line's value, without blanks at its ends; the store's
// read holds at most the first 99 bytes of what the profile read gives (the paths, log
// folder and picture, all of it); a write changes
// the value it names and no other, or, when it fails, leaves the file as it was.
//
// Input: an unused byte (kept so that the seeds still mean what they did), section, key,
// value (each one byte, an index into the names below), a byte choosing the profile
// functions or the store, then the file's bytes.

#include "cp932.h"
#include "path_resolver.h"
#include "profile_file.h"
#include "settings_store.h"

#include "fuzz_check.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>

namespace {

// Names that differ only in letter case are the same name. No name holds "=" or "]",
// which the format cannot tell from the end of a name.
const std::array<QByteArray, 5> Sections{"a", "A", "b", "s p", QByteArray::fromHex("82c882dc82a6")};
const std::array<QByteArray, 5> Keys{"k", "K", "x", "k k", QByteArray::fromHex("8341")};
const std::array<QByteArray, 4> Values{"v", "new value", "a=b;c", QByteArray::fromHex("8e52939c")};
const std::array<settings::Key, 6> StoreKeys{settings::UserName, settings::LogFolder,
                                             settings::Colour,   settings::Picture,
                                             settings::Role,     settings::Host};
const std::array<QString, 3> StoreValues{QStringLiteral("z:\\share\\board"), QStringLiteral("山田"),
                                         QString(120, QLatin1Char('x'))};

const QByteArray Absent = "\x01(absent)";

// The paths are read whole, every other value up to 99 bytes.
qsizetype readLimit(const settings::Key &key)
{
    const auto same = [&key](const settings::Key &other) {
        return QStringView(key.section) == QStringView(other.section)
               && QStringView(key.name) == QStringView(other.name);
    };
    return same(settings::LogFolder) || same(settings::Picture) ? -1 : 99;
}

QByteArray readValue(const QString &path, const QByteArray &section, const QByteArray &key)
{
    return platform::readProfileValue(section, key, path).value_or(Absent);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("\x01(no file)");
}

void fuzzProfile(const QString &path, const uint8_t *choice)
{
    const QByteArray &section = Sections[choice[1] % Sections.size()];
    const QByteArray &key = Keys[choice[2] % Keys.size()];
    const QByteArray &value = Values[choice[3] % Values.size()];

    if (const std::optional<QByteArray> read = platform::readProfileValue(section, key, path)) {
        FUZZ_CHECK(!read->contains('\r') && !read->contains('\n'));
        for (const char blank : {' ', '\t'})
            FUZZ_CHECK(!read->startsWith(blank) && !read->endsWith(blank));
    }

    std::array<std::array<QByteArray, Keys.size()>, Sections.size()> before;
    for (size_t s = 0; s < Sections.size(); ++s)
        for (size_t k = 0; k < Keys.size(); ++k)
            before[s][k] = readValue(path, Sections[s], Keys[k]);
    const QByteArray bytesBefore = fileBytes(path);

    if (!platform::writeProfileValue(section, key, value, path)) {
        FUZZ_CHECK(fileBytes(path) == bytesBefore);
        return;
    }
    for (size_t s = 0; s < Sections.size(); ++s) {
        for (size_t k = 0; k < Keys.size(); ++k) {
            const bool written = Sections[s].compare(section, Qt::CaseInsensitive) == 0
                                 && Keys[k].compare(key, Qt::CaseInsensitive) == 0;
            FUZZ_CHECK(readValue(path, Sections[s], Keys[k]) == (written ? value : before[s][k]));
        }
    }
}

void fuzzStore(const QString &folder, const uint8_t *choice)
{
    const settings::SettingsStore store(folder);
    const settings::Key &key = StoreKeys[choice[1] % StoreKeys.size()];
    const QString &value = StoreValues[choice[3] % StoreValues.size()];
    const QString path = platform::resolvePath(store.filePath());
    std::array<QString, StoreKeys.size()> before;
    for (size_t k = 0; k < StoreKeys.size(); ++k) {
        before[k] = store.read(StoreKeys[k]);
        const QByteArray whole =
            platform::readProfileValue(
                platform::cp932::encode(QString::fromUtf16(StoreKeys[k].section)),
                platform::cp932::encode(QString::fromUtf16(StoreKeys[k].name)), path)
                .value_or(QByteArray());
        // Text that does not decode reads as U+FFFD, which encodes to one byte: the store's
        // read can only be shorter in bytes than the bytes it came from.
        if (readLimit(StoreKeys[k]) >= 0)
            FUZZ_CHECK(platform::cp932::encode(before[k]).size() <= readLimit(StoreKeys[k]));
        // The read is the start of the value. Only for text that decodes: in invalid bytes
        // the decoder finds its pairs again where it can, so a cut can pair them otherwise.
        const QString wholeText = platform::cp932::decode(whole);
        if (!wholeText.contains(QChar::ReplacementCharacter))
            FUZZ_CHECK(wholeText.startsWith(before[k]));
    }
    const QByteArray bytesBefore = fileBytes(path);

    if (store.write(key, value) == settings::SettingsStore::WriteResult::Failed) {
        FUZZ_CHECK(fileBytes(path) == bytesBefore);
        return;
    }
    for (size_t k = 0; k < StoreKeys.size(); ++k) {
        const bool written = &StoreKeys[k] == &key;
        // A read gives at most 99 bytes of the value, a path all of it.
        QByteArray stored = platform::cp932::encode(value);
        if (readLimit(StoreKeys[k]) >= 0)
            stored.truncate(readLimit(StoreKeys[k]));
        const QString expected = written ? platform::cp932::decode(stored) : before[k];
        FUZZ_CHECK(store.read(StoreKeys[k]) == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    if (size < 5)
        return 0;
    const bool throughStore = data[4] & 1;
    // The store names its file the way the program does; the file itself is found through
    // the same resolver.
    const QString path =
        throughStore ? platform::resolvePath(settings::SettingsStore(folder.path()).filePath())
                     : folder.filePath(QStringLiteral("profile.ini"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const auto length = static_cast<qsizetype>(size - 5);
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data + 5), length) == length);
    }
    if (throughStore)
        fuzzStore(folder.path(), data);
    else
        fuzzProfile(path, data);
    return 0;
}
