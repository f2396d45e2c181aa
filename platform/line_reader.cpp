#include "line_reader.h"

#include <algorithm>
#include <cstring>

namespace platform {

LineReader::LineReader(QString realPath, qsizetype bufferSize) : m_file(std::move(realPath))
{
    // Room for a CR and the byte after it, whatever the caller asks for.
    m_buffer.resize(std::max<qsizetype>(bufferSize, 2));
}

bool LineReader::open()
{
    // Unbuffered: this class is the buffer, so the bytes are copied once.
    return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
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
    const qint64 read = m_file.read(data + m_end, m_buffer.size() - m_end);
    if (read < 0)
        return false;
    if (read == 0)
        m_atEnd = true;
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

LineReader::Status LineReader::next()
{
    const char *data = m_buffer.constData();
    const auto handOut = [&](qsizetype lineEnd, qsizetype afterEnd, LineEnd end, bool more) {
        m_line.bytes = QByteArrayView(data + m_begin, lineEnd - m_begin);
        m_line.withEnd = QByteArrayView(data + m_begin, afterEnd - m_begin);
        m_line.end = end;
        m_line.continued = m_inLongLine;
        m_line.more = more;
        m_inLongLine = more;
        m_begin = afterEnd;
        return Status::Line;
    };

    for (;;) {
        data = m_buffer.constData();
        const qsizetype at = findLineEnd();
        const bool bufferFull = m_begin == 0 && m_end == m_buffer.size();
        if (at < m_end) {
            if (data[at] == '\n')
                return handOut(at, at + 1, LineEnd::Lf, false);
            if (at + 1 < m_end)
                return data[at + 1] == '\n' ? handOut(at, at + 2, LineEnd::CrLf, false)
                                            : handOut(at, at + 1, LineEnd::Cr, false);
            if (m_atEnd)
                return handOut(at, at + 1, LineEnd::Cr, false);
            // A CR at the end of the buffer: only the next byte tells CR LF from CR.
            if (bufferFull && at > 0)
                return handOut(at, at, LineEnd::None, true);
        } else if (m_atEnd) {
            if (m_begin == m_end && !m_inLongLine)
                return Status::EndOfFile;
            return handOut(m_end, m_end, LineEnd::None, false);
        } else if (bufferFull) {
            return handOut(m_end, m_end, LineEnd::None, true);
        }
        if (!refill())
            return Status::ReadFailed;
    }
}

} // namespace platform
