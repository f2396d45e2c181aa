// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_file.h"

#include "atomic_file_writer.h"
#include "cp932.h"
#include "path_resolver.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace platform {
namespace {

QList<QByteArray> splitLines(const QByteArray &content)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(content.mid(start, i - start));
        if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < content.size())
        lines.append(content.mid(start));
    return lines;
}

QByteArray trimBlanks(const QByteArray &bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    return bytes.mid(begin, end - begin);
}

// ASCII letters to lower case, leaving the second byte of a double-byte character alone
// (it may fall in the ASCII letter range).
QByteArray foldCase(const QByteArray &bytes)
{
    QByteArray folded = bytes;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(folded[i]);
        if (platform::cp932::isLeadByte(byte)) {
            ++i;
            continue;
        }
        if (byte >= 'A' && byte <= 'Z')
            folded[i] = static_cast<char>(byte - 'A' + 'a');
    }
    return folded;
}

// "[name]", where anything after the last "]" (a comment, say) is ignored as Windows does.
std::optional<QByteArray> sectionName(const QByteArray &line)
{
    const QByteArray trimmed = trimBlanks(line);
    const qsizetype close = trimmed.lastIndexOf(']');
    if (!trimmed.startsWith('[') || close < 1)
        return std::nullopt;
    return trimBlanks(trimmed.mid(1, close - 1));
}

struct KeyLine
{
    QByteArray key;
    QByteArray value;
};

std::optional<KeyLine> keyLine(const QByteArray &line)
{
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    return KeyLine{trimBlanks(line.left(equals)), trimBlanks(line.mid(equals + 1))};
}

// Where a key stands in the file, or where it would go.
struct Place
{
    qsizetype sectionLine = -1; // the "[section]" line, -1 when the section is missing
    qsizetype keyLine = -1;     // the key's line, -1 when the key is missing
    qsizetype insertAt = -1;    // after the section's last non-blank line
};

Place findKey(const QList<QByteArray> &lines, const QByteArray &section, const QByteArray &key)
{
    const QByteArray wantedSection = foldCase(section);
    const QByteArray wantedKey = foldCase(key);
    Place place;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i])) {
            if (inSection)
                break; // only the first section of that name counts
            inSection = foldCase(*name) == wantedSection;
            if (inSection) {
                place.sectionLine = i;
                place.insertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!trimBlanks(lines[i]).isEmpty())
            place.insertAt = i + 1;
        if (const auto entry = keyLine(lines[i]); entry && foldCase(entry->key) == wantedKey) {
            place.keyLine = i;
            break;
        }
    }
    return place;
}

// The file's bytes; empty when there is no file, nullopt when it exists but cannot be read.
std::optional<QByteArray> readFile(const QString &realPath)
{
    QFile file(realPath);
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(realPath) ? std::nullopt : std::optional<QByteArray>(QByteArray());
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

} // namespace

std::optional<QList<QByteArray>> readProfileLines(const QString &realPath)
{
    const std::optional<QByteArray> content = readFile(realPath);
    if (!content)
        return std::nullopt;
    return splitLines(*content);
}

std::optional<QByteArray> profileValue(const QList<QByteArray> &lines, const QByteArray &section,
                                       const QByteArray &key)
{
    const Place place = findKey(lines, section, key);
    if (place.keyLine < 0)
        return std::nullopt;
    return keyLine(lines[place.keyLine])->value;
}

std::optional<QByteArray> readProfileValue(const QByteArray &section, const QByteArray &key,
                                           const QString &pathText)
{
    const std::optional<QList<QByteArray>> lines = readProfileLines(resolvePath(pathText));
    if (!lines)
        return std::nullopt;
    return profileValue(*lines, section, key);
}

bool writeProfileValue(const QByteArray &section, const QByteArray &key, const QByteArray &value,
                       const QString &pathText)
{
    const QString realPath = resolvePath(pathText);
    // A file that is there but cannot be read must not be replaced by one holding only
    // this key: that would lose every other setting.
    const std::optional<QByteArray> content = readFile(realPath);
    if (!content)
        return false;
    QList<QByteArray> lines = splitLines(*content);
    const Place place = findKey(lines, section, key);
    const QByteArray entry = key + '=' + value;
    if (place.keyLine >= 0) {
        lines[place.keyLine] = entry;
    } else if (place.sectionLine >= 0) {
        lines.insert(place.insertAt, entry);
    } else {
        lines.append('[' + section + ']');
        lines.append(entry);
    }

    AtomicFileWriter writer(realPath);
    if (!writer.open())
        return false;
    for (const QByteArray &line : std::as_const(lines)) {
        if (!writer.write(line) || !writer.write("\r\n", 2))
            return false;
    }
    return writer.commit();
}

} // namespace platform
