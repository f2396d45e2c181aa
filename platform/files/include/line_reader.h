// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads a text file line by line as raw bytes, in large blocks, without decoding and
// without one allocation per line, so a file of any size is read in fixed memory.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include "folder_file.h"

#include <memory>
#include <optional>

namespace platform {

class BoardFolder;
class FolderFileHandle;

class LineReader
{
public:
    // How the line ended in the file.
    enum class LineEnd {
        CrLf,
        Cr,
        Lf,
        None, // the file's last line with no line end, or a piece of a line (see `more`)
    };

    struct Line
    {
        QByteArrayView bytes;   // the line without its line end
        QByteArrayView withEnd; // the same bytes followed by the line end as it was read
        LineEnd end = LineEnd::None;
        // Pieces: a line longer than the buffer comes in several pieces; all but the last
        // have `more` set, all but the first have `continued` set.
        bool continued = false;
        bool more = false;

        bool isWhole() const { return !continued && !more; }
    };

    enum class Status {
        Line,
        EndOfFile,
        ReadFailed,
    };

    enum class CopyResult {
        StopLineFound,
        EndOfFile,
        ReadFailed,
        SinkFailed,
    };

    // Where copyLinesUntil puts the bytes.
    class Sink
    {
    public:
        [[nodiscard]] virtual bool write(const char *data, qsizetype size) = 0;

    protected:
        ~Sink() = default;
    };

    static constexpr qsizetype DefaultBufferSize = 1024 * 1024;

    // `realPath` is a path on this file system (see resolvePath).
    explicit LineReader(QString realPath, qsizetype bufferSize = DefaultBufferSize);
    // The file `name` of `folder`, which outlives the reader.
    LineReader(BoardFolder &folder, QString name, qsizetype bufferSize = DefaultBufferSize);
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    enum class Length {
        Ask,          // asks the server for the file's current length first
        AskedJustNow, // the caller just did (an AtomicFileWriter of it opened: a round trip less)
    };
    // Opens the file itself: a symbolic link in its place is refused (see folder_file.h).
    [[nodiscard]] bool open(Length length = Length::Ask);
    // Whether the last open() found a link or no ordinary file in the file's place.
    bool wasRefused() const { return m_refused; }
    // The file's state as the server gave it right after the open (Length::Ask), for a
    // caller that tells whether the file changed while it was read.
    const std::optional<FileState> &stateAtOpen() const { return m_stateAtOpen; }
    void close();
    // A read that ends before the file's current length (a network client's stale
    // length) ends in ReadFailed, not EndOfFile.
    // The views in `line()` stay valid until the next call.
    Status next();
    const Line &line() const { return m_line; }
    // Where in the file the last line that next() handed out began, or the stop line that
    // copyLinesUntil found.
    qint64 lastLineStart() const { return m_lastLineStart; }

    // Passes on the following lines, each ending in CR LF whatever its end in the file,
    // up to a whole line equal to `stopLine`, which is read but not passed on. Lines
    // that already end in CR LF go to the sink in runs straight from the buffer, so a
    // large file costs few calls.
    [[nodiscard]] CopyResult copyLinesUntil(QByteArrayView stopLine, Sink &sink);

private:
    // Where the next line (or piece of one) ends, without reading more.
    struct Found
    {
        qsizetype lineEnd = 0;
        qsizetype afterEnd = 0;
        LineEnd end = LineEnd::None;
        bool more = false;
    };
    enum class Scan {
        Found,
        NeedMore,
        EndOfFile,
    };

    Scan scan(Found &found);
    // Takes the buffered whole lines at once when every one of them ends in CR LF, which is
    // what the program writes: where the stop line starts among them (the reader then
    // after it), or -1 (the reader after the lines taken, or where it was).
    qsizetype skipCrLfStretch(QByteArrayView stopLine, qsizetype &keyIndex);
    [[nodiscard]] bool refill();
    qsizetype findLineEnd();
    // The file offset of a place in the buffer.
    qint64 offsetOf(qsizetype index) const { return m_bytesRead - (m_end - index); }

    std::unique_ptr<BoardFolder> m_ownFolder; // for a reader of a path
    BoardFolder *m_folder = nullptr;
    QString m_name;
    std::unique_ptr<FolderFileHandle> m_file;
    std::optional<FileState> m_stateAtOpen;
    bool m_refused = false;
    QByteArray m_buffer;
    qsizetype m_begin = 0; // first byte not yet handed out
    qsizetype m_end = 0;   // end of the bytes read
    qint64 m_bytesRead = 0;
    qint64 m_lastLineStart = 0;
    // Where the next CR and LF at or after m_begin lie; m_end when none is buffered.
    qsizetype m_nextCr = -1;
    qsizetype m_nextLf = -1;
    bool m_atEnd = false;
    bool m_inLongLine = false;
    Line m_line;
};

} // namespace platform
