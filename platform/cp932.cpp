// Code page 932 through the C library's iconv.
#include "cp932.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace cp932 {
namespace {

// One iconv descriptor per direction, opened on first use; everything runs on the GUI
// thread except the posting helpers, so each thread gets its own.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool isValid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_cd; }
    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

Converter &encoder()
{
    thread_local Converter converter("CP932", "UTF-8");
    Q_ASSERT_X(converter.isValid(), "cp932", "iconv has no CP932");
    return converter;
}

Converter &decoder()
{
    thread_local Converter converter("UTF-8", "CP932");
    Q_ASSERT_X(converter.isValid(), "cp932", "iconv has no CP932");
    return converter;
}

// Converts as much as iconv takes; returns false at the first input it refuses and
// leaves `in`/`inLeft` pointing at it.
bool convert(Converter &converter, char *&in, size_t &inLeft, QByteArray &out)
{
    char buffer[4096];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(converter.handle(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG)
            return false;
    }
    return true;
}

} // namespace

bool isAvailable()
{
    // Descriptors of its own: the shared ones assert that they opened.
    const Converter encoding("CP932", "UTF-8");
    const Converter decoding("UTF-8", "CP932");
    return encoding.isValid() && decoding.isValid();
}

QByteArray encode(const QString &text, Unmappable unmappable)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    const QByteArray utf8 = text.toUtf8();
    Converter &converter = encoder();
    converter.reset();
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = static_cast<size_t>(utf8.size());
    while (!convert(converter, in, inLeft, out)) {
        // `in` stands at a character iconv refused: replace that one character.
        const auto *start = reinterpret_cast<const unsigned char *>(in);
        int length = 1;
        if (start[0] >= 0xF0)
            length = 4;
        else if (start[0] >= 0xE0)
            length = 3;
        else if (start[0] >= 0xC0)
            length = 2;
        length = std::min<int>(length, static_cast<int>(inLeft));
        const QList<uint> ucs4 = QString::fromUtf8(in, length).toUcs4();
        if (unmappable == Unmappable::CharacterReference && !ucs4.isEmpty())
            out.append("&#" + QByteArray::number(ucs4.first()) + ';');
        else
            out.append('?');
        in += length;
        inLeft -= static_cast<size_t>(length);
        converter.reset();
    }
    return out;
}

QString decode(const QByteArray &bytes)
{
    QByteArray utf8;
    utf8.reserve(bytes.size() * 3 / 2);
    Converter &converter = decoder();
    converter.reset();
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    while (!convert(converter, in, inLeft, utf8)) {
        // One invalid byte (or an incomplete pair at the end) becomes one U+FFFD.
        utf8.append("\xEF\xBF\xBD");
        ++in;
        --inLeft;
        converter.reset();
    }
    return QString::fromUtf8(utf8);
}

bool canEncode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    Converter &converter = encoder();
    converter.reset();
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = static_cast<size_t>(utf8.size());
    return convert(converter, in, inLeft, out);
}

QString StreamDecoder::decode(const QByteArray &chunk)
{
    QByteArray bytes = m_pending + chunk;
    m_pending.clear();
    // Walk the pairs from the start: only that tells whether the last byte is a lead byte
    // or the second half of a pair.
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (isLeadByte(static_cast<unsigned char>(bytes[i]))) {
            if (i + 1 == bytes.size()) {
                m_pending = bytes.right(1);
                bytes.chop(1);
                break;
            }
            i += 2;
        } else {
            ++i;
        }
    }
    return cp932::decode(bytes);
}

} // namespace cp932
