// SPDX-License-Identifier: GPL-3.0-or-later
#include "area_note.h"

#include "board_folder.h"
#include "board_format.h"
#include "board_log.h"
#include "new_board.h"

#include <QByteArrayList>

#include <array>
#include <cstring>
#include <memory>

namespace board {
namespace {

using platform::FolderError;
using platform::FolderResult;

// The note's one line: a tag and version, then size, time, number, area start, length.
constexpr char Tag[] = "zepachat-area-1";
constexpr qsizetype FieldCount = 6;
// Longer than any note this program writes; a bigger file is not a note of ours.
constexpr qsizetype MaxNoteSize = 160;

constexpr qint64 HeaderSize = sizeof Header - 1;
constexpr qint64 FooterSize = sizeof Footer - 1;
constexpr qint64 StartLineSize = sizeof StartMarker - 1 + sizeof LineEnd - 1;

QByteArray noteText(const PosterMemory::CheckedArea &area)
{
    return QByteArray(Tag) + ' ' + QByteArray::number(area.board.size) + ' '
           + QByteArray::number(area.board.modifiedNs) + ' ' + QByteArray::number(area.board.number)
           + ' ' + QByteArray::number(area.start) + ' ' + QByteArray::number(area.length) + '\n';
}

std::optional<PosterMemory::CheckedArea> parseNote(const QByteArray &text)
{
    if (!text.endsWith('\n'))
        return std::nullopt;
    const QByteArrayList fields = text.chopped(1).split(' ');
    if (fields.size() != FieldCount || fields[0] != Tag)
        return std::nullopt;
    std::array<qint64, FieldCount - 1> numbers{};
    for (qsizetype i = 1; i < FieldCount; ++i) {
        bool ok = false;
        numbers[i - 1] = fields[i].toLongLong(&ok);
        // Digits only: no sign, no blanks, nothing a number reading lets through.
        if (!ok || fields[i].isEmpty() || fields[i].front() < '0' || fields[i].front() > '9')
            return std::nullopt;
    }
    PosterMemory::CheckedArea area;
    area.board = {numbers[0], numbers[1], quint64(numbers[2])};
    area.start = numbers[3];
    area.length = numbers[4];
    return area;
}

std::optional<QByteArray> readNote(platform::BoardFolder &folder, const QString &name)
{
    std::unique_ptr<platform::FolderFileHandle> file;
    if (!folder.openForReading(name, 0, file))
        return std::nullopt;
    QByteArray text(MaxNoteSize + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < text.size()) {
        const qint64 read = file->read(text.data() + got, text.size() - got);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        got += read;
    }
    static_cast<void>(file->close());
    if (got > MaxNoteSize)
        return std::nullopt;
    text.truncate(got);
    return text;
}

// The board begins with the header and a start marker line where the area begins, and
// ends with a post's line end and the footer where the area ends.
bool boardFramesArea(platform::BoardFolder &folder, const QString &boardName,
                     const PosterMemory::CheckedArea &area)
{
    if (area.start != HeaderSize || area.length < StartLineSize
        || area.start + area.length + FooterSize != area.board.size)
        return false;
    std::unique_ptr<platform::FolderFileHandle> board;
    if (!folder.openForReading(boardName, 0, board))
        return false;
    QByteArray head(HeaderSize + StartLineSize, Qt::Uninitialized);
    QByteArray end(qsizetype(sizeof LineEnd - 1 + FooterSize), Qt::Uninitialized);
    const bool read = readExactly(*board, 0, head)
                      && readExactly(*board, area.board.size - end.size(), end);
    static_cast<void>(board->close());
    return read && head == QByteArray(Header) + StartMarker + LineEnd
           && end == QByteArray(LineEnd) + Footer;
}

} // namespace

QString areaNoteName(const QString &boardName)
{
    return u'.' + boardName + QLatin1String(".area");
}

std::optional<PosterMemory::CheckedArea>
notedArea(platform::BoardFolder &folder, const QString &boardName, const platform::FileState &now)
{
    const std::optional<QByteArray> text = readNote(folder, areaNoteName(boardName));
    if (!text)
        return std::nullopt;
    const std::optional<PosterMemory::CheckedArea> area = parseNote(*text);
    if (!area || !(area->board == now) || !boardFramesArea(folder, boardName, *area))
        return std::nullopt;
    return area;
}

void noteArea(platform::BoardFolder &folder, const QString &boardName,
              const PosterMemory::CheckedArea &area)
{
    // Removed and made anew: a note cut short by a failure does not parse, and one that
    // names an older state of the board is not taken.
    const QString name = areaNoteName(boardName);
    if (const FolderResult removed = folder.remove(name);
        !removed && removed.error != FolderError::Missing)
        return;
    std::unique_ptr<platform::FolderFileHandle> file;
    FolderResult result = folder.createNew(name, file);
    if (result)
        result = file->write(noteText(area));
    if (file) {
        const FolderResult closed = file->close();
        if (result)
            result = closed;
    }
    if (!result)
        qCInfo(boardLog, "Leaving the post area's note %s failed: %s",
               qUtf8Printable(folder.location(name)), std::strerror(result.systemError));
}

} // namespace board
