// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_reader.h"

#include "board_folder.h"
#include "folder_file.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// For a stretch that starts a line and ends in LF: -1 when some line end in it is not
// CR LF, else where the first 64-byte chunk holding `key` begins (`size` when none).
// Written as fixed-length chunks so that the compiler turns it into vector code; the one
// pass over the bytes does both jobs.
qsizetype checkStretch(const char *stretch, qsizetype size, char key)
{
    const auto *s = reinterpret_cast<const unsigned char *>(stretch);
    const auto k = static_cast<unsigned char>(key);
    if (s[0] == '\n')
        return -1;
    qsizetype firstKey = size;
    // Byte i is CR exactly when byte i + 1 is LF.
    const qsizetype pairs = size - 1;
    constexpr qsizetype Chunk = 64;
    qsizetype i = 0;
    for (; i + Chunk <= pairs; i += Chunk) {
        unsigned char mismatch = 0;
        unsigned char keys = 0;
        for (qsizetype j = 0; j < Chunk; ++j) {
            mismatch |= static_cast<unsigned char>((s[i + j] == '\r') ^ (s[i + j + 1] == '\n'));
            keys |= static_cast<unsigned char>(s[i + j] == k);
        }
        if (mismatch)
            return -1;
        if (keys && firstKey == size)
            firstKey = i;
    }
    for (; i < pairs; ++i) {
        if ((s[i] == '\r') != (s[i + 1] == '\n'))
            return -1;
        if (s[i] == k && firstKey == size)
            firstKey = i;
    }
    return firstKey;
}

// The byte of the stop line that is rarest in a sample of the text, to search for.
qsizetype rarestByteIndex(QByteArrayView text, QByteArrayView stopLine)
{
    const QByteArrayView sample = text.first(std::min<qsizetype>(text.size(), 16 * 1024));
    qsizetype best = 0;
    qsizetype bestCount = -1;
    for (qsizetype i = 0; i < stopLine.size(); ++i) {
        const qsizetype count = sample.count(stopLine[i]);
        if (bestCount < 0 || count < bestCount) {
            best = i;
            bestCount = count;
        }
    }
    return best;
}

// In a stretch of whole lines that all end in CR LF: where the first line equal to the
// stop line starts, or -1.
qsizetype findStopLine(const char *stretch, qsizetype size, QByteArrayView stopLine,
                       qsizetype keyIndex, qsizetype from)
{
    const char key = stopLine[keyIndex];
    const qsizetype length = stopLine.size();
    from = std::max(from, keyIndex);
    while (from < size) {
        const void *hit = std::memchr(stretch + from, key, static_cast<size_t>(size - from));
        if (!hit)
            return -1;
        const qsizetype at = static_cast<const char *>(hit) - stretch;
        const qsizetype start = at - keyIndex;
        if (start + length < size && stretch[start + length] == '\r'
            && (start == 0 || stretch[start - 1] == '\n')
            && std::memcmp(stretch + start, stopLine.data(), static_cast<size_t>(length)) == 0)
            return start;
        from = at + 1;
    }
    return -1;
}

} // namespace

LineReader::LineReader(QString realPath, qsizetype bufferSize)
    : m_ownFolder(localBoardFolder(QFileInfo(realPath).absolutePath())),
      m_folder(m_ownFolder.get()), m_name(QFileInfo(realPath).fileName())
{
    m_buffer.resize(std::max<qsizetype>(bufferSize, 2));
}

LineReader::LineReader(BoardFolder &folder, QString name, qsizetype bufferSize)
    : m_folder(&folder), m_name(std::move(name))
{
    // Room for a CR and the byte after it, whatever the caller asks for.
    m_buffer.resize(std::max<qsizetype>(bufferSize, 2));
}

LineReader::~LineReader() = default;

void LineReader::close()
{
    m_file.reset();
}

bool LineReader::open(Length length)
{
    m_bytesRead = 0;
    m_stateAtOpen.reset();
    m_file.reset();
    m_begin = m_end = 0;
    m_nextCr = m_nextLf = -1;
    m_atEnd = m_inLongLine = false;
    // Asked of the server first, so that a share's client reads up to the current length
    // and not what it cached; the caller that just asked knows the state from its own look.
    if (length == Length::Ask) {
        EntryState state;
        if (m_folder->describe(m_name, state) && state.isOrdinaryFile())
            m_stateAtOpen = FileState{state.size, state.modifiedNs, state.number};
    }
    // The name is the file itself, never a link put in its place since it was resolved.
    const FolderResult opened = m_folder->openForReading(m_name, 0, m_file);
    m_refused = opened.error == FolderError::NotOrdinary;
    return opened.ok();
}

bool LineReader::refill()
{
    char *data = m_buffer.data();
    if (m_begin > 0) {
        std::memmove(data, data + m_begin, static_cast<size_t>(m_end - m_begin));
        m_end -= m_begin;
        m_begin = 0;
    }
    m_nextCr = -1;
    m_nextLf = -1;
    if (!m_file)
        return false;
    const qint64 read = m_file->read(data + m_end, m_buffer.size() - m_end);
    if (read < 0)
        return false;
    if (read == 0) {
        const std::optional<EntryState> state = m_file->describe();
        if (state && state->size != m_bytesRead)
            return false; // cut short, or changed while it was read
        m_atEnd = true;
    }
    m_bytesRead += read;
    m_end += read;
    return true;
}

qsizetype LineReader::findLineEnd()
{
    // Each of the two searches walks a stretch of the buffer once, however the lines end.
    const char *data = m_buffer.constData();
    const auto search = [&](char byte) {
        const void *found = std::memchr(data + m_begin, byte, static_cast<size_t>(m_end - m_begin));
        return found ? static_cast<const char *>(found) - data : m_end;
    };
    if (m_nextCr < m_begin)
        m_nextCr = search('\r');
    if (m_nextLf < m_begin)
        m_nextLf = search('\n');
    return std::min(m_nextCr, m_nextLf);
}

LineReader::Scan LineReader::scan(Found &found)
{
    const char *data = m_buffer.constData();
    const qsizetype at = findLineEnd();
    const bool bufferFull = m_begin == 0 && m_end == m_buffer.size();
    const auto done = [&](qsizetype lineEnd, qsizetype afterEnd, LineEnd end, bool more) {
        found = {lineEnd, afterEnd, end, more};
        return Scan::Found;
    };
    if (at < m_end) {
        if (data[at] == '\n')
            return done(at, at + 1, LineEnd::Lf, false);
        if (at + 1 < m_end)
            return data[at + 1] == '\n' ? done(at, at + 2, LineEnd::CrLf, false)
                                        : done(at, at + 1, LineEnd::Cr, false);
        if (m_atEnd)
            return done(at, at + 1, LineEnd::Cr, false);
        // A CR at the end of the buffer: only the next byte tells CR LF from CR.
        if (bufferFull && at > 0)
            return done(at, at, LineEnd::None, true);
        return Scan::NeedMore;
    }
    if (m_atEnd) {
        if (m_begin == m_end && !m_inLongLine)
            return Scan::EndOfFile;
        return done(m_end, m_end, LineEnd::None, false);
    }
    if (bufferFull)
        return done(m_end, m_end, LineEnd::None, true);
    return Scan::NeedMore;
}

LineReader::Status LineReader::next()
{
    for (;;) {
        Found found;
        switch (scan(found)) {
        case Scan::Found: {
            const char *data = m_buffer.constData();
            m_line.bytes = QByteArrayView(data + m_begin, found.lineEnd - m_begin);
            m_line.withEnd = QByteArrayView(data + m_begin, found.afterEnd - m_begin);
            m_line.end = found.end;
            m_line.continued = m_inLongLine;
            m_line.more = found.more;
            m_inLongLine = found.more;
            m_lastLineStart = offsetOf(m_begin);
            m_begin = found.afterEnd;
            return Status::Line;
        }
        case Scan::EndOfFile:
            return Status::EndOfFile;
        case Scan::NeedMore:
            if (!refill())
                return Status::ReadFailed;
            break;
        }
    }
}

qsizetype LineReader::skipCrLfStretch(QByteArrayView stopLine, qsizetype &keyIndex)
{
    const char *data = m_buffer.constData();
    qsizetype stretchEnd = m_end;
    while (stretchEnd > m_begin && data[stretchEnd - 1] != '\n')
        --stretchEnd;
    const qsizetype size = stretchEnd - m_begin;
    if (size > 0 && keyIndex < 0)
        keyIndex = rarestByteIndex(QByteArrayView(data + m_begin, size), stopLine);
    const qsizetype firstKey = size > 0 ? checkStretch(data + m_begin, size, stopLine[keyIndex]) : -1;
    if (firstKey < 0)
        return -1;
    const qsizetype stop = findStopLine(data + m_begin, size, stopLine, keyIndex, firstKey);
    if (stop < 0) {
        m_begin = stretchEnd;
        return -1;
    }
    const qsizetype lineStart = m_begin + stop;
    m_begin = lineStart + stopLine.size() + 2;
    return lineStart;
}

LineReader::CopyResult LineReader::copyLinesUntil(QByteArrayView stopLine, Sink &sink)
{
    Q_ASSERT_X(!stopLine.isEmpty(), "LineReader", "an empty stop line");
    // The run: bytes from runStart to m_begin, whole lines that end in CR LF, not yet
    // passed on. It is passed on before the buffer moves and before any other line end.
    qsizetype runStart = m_begin;
    // Once after every refill, the buffered whole lines are taken in one go when all of
    // them end in CR LF, which is what the program writes: no work per line then.
    bool tryWholeStretch = true;
    qsizetype keyIndex = -1;
    const auto passRun = [&](qsizetype upTo) {
        const bool ok =
            upTo == runStart || sink.write(m_buffer.constData() + runStart, upTo - runStart);
        runStart = upTo;
        return ok;
    };
    for (;;) {
        if (tryWholeStretch && !m_inLongLine) {
            tryWholeStretch = false;
            const qsizetype stop = skipCrLfStretch(stopLine, keyIndex);
            if (stop >= 0) {
                m_lastLineStart = offsetOf(stop);
                return passRun(stop) ? CopyResult::StopLineFound : CopyResult::SinkFailed;
            }
        }
        Found found;
        switch (scan(found)) {
        case Scan::Found:
            break;
        case Scan::EndOfFile:
            return passRun(m_begin) ? CopyResult::EndOfFile : CopyResult::SinkFailed;
        case Scan::NeedMore:
            if (!passRun(m_begin))
                return CopyResult::SinkFailed;
            if (!refill())
                return CopyResult::ReadFailed;
            runStart = m_begin;
            tryWholeStretch = true;
            continue;
        }
        const qsizetype lineStart = m_begin;
        const bool whole = !m_inLongLine && !found.more;
        m_begin = found.afterEnd;
        m_inLongLine = found.more;
        if (whole && found.lineEnd - lineStart == stopLine.size()
            && QByteArrayView(m_buffer.constData() + lineStart, stopLine.size()) == stopLine) {
            m_lastLineStart = offsetOf(lineStart);
            return passRun(lineStart) ? CopyResult::StopLineFound : CopyResult::SinkFailed;
        }
        if (found.end == LineEnd::CrLf)
            continue;
        if (!passRun(found.lineEnd))
            return CopyResult::SinkFailed;
        runStart = found.afterEnd;
        if (!found.more && !sink.write("\r\n", 2))
            return CopyResult::SinkFailed;
    }
}

} // namespace platform
