// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the board rewrite: any old board and any post values, read through a small line
// buffer so that lines fall across its edges. The rewrite must not crash; the new post's
// values must stay on their own lines; and a written board must hold the old post area's
// bytes unchanged (only the line ends made CR LF) between the new post and the footer.
//
// Input: picture, colour, name and message as UTF-8, each ended by a NUL byte, then one
// byte choosing the buffer size, then the old board's bytes.

#include "board_format.h"
#include "line_reader.h"

#include "fuzz_check.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

struct MemoryWriter
{
    QByteArray bytes;
    bool write(const char *data, qsizetype size)
    {
        bytes.append(data, size);
        return true;
    }
    bool write(const QByteArray &data)
    {
        bytes += data;
        return true;
    }
};

// The file's lines as the format defines them: a line ends at CR LF, CR or LF.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            lines.append(bytes.mid(start, i - start));
            i += (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < bytes.size())
        lines.append(bytes.mid(start));
    return lines;
}

enum class Expected { Written, NoEndMarker };

// What the rewrite must produce, worked out from the whole file at once.
Expected expectedBoard(const QByteArray &oldBoard, const QByteArray &headerAndPost,
                       QByteArray &newBoard)
{
    const QList<QByteArray> lines = linesOf(oldBoard);
    const qsizetype start = lines.indexOf(QByteArray(board::StartMarker));
    newBoard = headerAndPost;
    if (start >= 0) {
        qsizetype end = start + 1;
        while (end < lines.size() && lines[end] != board::EndMarker)
            ++end;
        if (end == lines.size())
            return Expected::NoEndMarker;
        for (qsizetype i = start; i < end; ++i)
            newBoard += lines[i] + board::LineEnd;
    }
    newBoard += board::Footer;
    return Expected::Written;
}

QString takeValue(const uint8_t *&data, size_t &size)
{
    size_t length = 0;
    while (length < size && data[length] != 0)
        ++length;
    const QString value =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(length));
    const size_t used = length < size ? length + 1 : length;
    data += used;
    size -= used;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    board::PostValues values;
    values.picture = takeValue(data, size);
    values.colour = takeValue(data, size);
    values.name = takeValue(data, size);
    values.message = takeValue(data, size);
    if (size == 0)
        return 0;
    // At least room for the longer marker and its line end.
    const qsizetype bufferSize = 24 + data[0] % 64;
    const QByteArray oldBoard(reinterpret_cast<const char *>(data + 1),
                              static_cast<qsizetype>(size - 1));

    const QByteArray headerAndPost = board::headerAndNewPost(values);
    // Values never split their line: every line end is CR LF, and the count is fixed.
    const qsizetype lineEnds = headerAndPost.count(board::LineEnd);
    FUZZ_CHECK(headerAndPost.count('\r') == lineEnds && headerAndPost.count('\n') == lineEnds);
    FUZZ_CHECK(lineEnds == (values.picture.isEmpty() ? 10 : 13));
    FUZZ_CHECK(headerAndPost.endsWith(board::LineEnd));

    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(oldBoard) == oldBoard.size());
    }
    platform::LineReader reader(path, bufferSize);
    FUZZ_CHECK(reader.open());
    MemoryWriter writer;
    const board::BoardWrite result = board::writeBoard(reader, writer, headerAndPost);

    QByteArray expected;
    switch (expectedBoard(oldBoard, headerAndPost, expected)) {
    case Expected::Written:
        FUZZ_CHECK(result == board::BoardWrite::Written);
        FUZZ_CHECK(writer.bytes == expected);
        break;
    case Expected::NoEndMarker:
        FUZZ_CHECK(result == board::BoardWrite::NoEndMarker);
        break;
    }
    return 0;
}
