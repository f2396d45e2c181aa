#pragma once
// Reads a text file line by line as raw bytes, in large blocks, without decoding and
// without one allocation per line, so a file of any size is read in fixed memory.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace platform {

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

    static constexpr qsizetype DefaultBufferSize = 256 * 1024;

    // `realPath` is a path on this file system (see resolvePath).
    explicit LineReader(QString realPath, qsizetype bufferSize = DefaultBufferSize);

    bool open();
    void close() { m_file.close(); }
    // The views in `line()` stay valid until the next call.
    Status next();
    const Line &line() const { return m_line; }

private:
    bool refill();
    qsizetype findLineEnd();

    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_begin = 0; // first byte not yet handed out
    qsizetype m_end = 0;   // end of the bytes read
    // Where the next CR and LF at or after m_begin lie; m_end when none is buffered.
    qsizetype m_nextCr = -1;
    qsizetype m_nextLf = -1;
    bool m_atEnd = false;
    bool m_inLongLine = false;
    Line m_line;
};

} // namespace platform
