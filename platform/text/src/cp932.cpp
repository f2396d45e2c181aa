// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 932 through the C library's iconv.
#include "cp932.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace platform::cp932 {
namespace {

// One iconv descriptor per direction, opened on first use; everything runs on the GUI
// thread except the posting helpers, so each thread gets its own.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) { }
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

enum class Stop {
    Done,       // all input converted
    Invalid,    // at a sequence that is no character
    Incomplete, // at the start of a character that the input ends inside
};

// Converts as much as iconv takes; at the first input it refuses it stops and leaves
// `in`/`inLeft` pointing there.
Stop convert(Converter &converter, char *&in, size_t &inLeft, QByteArray &out)
{
    char buffer[4096];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(converter.handle(), &in, &inLeft, &outPtr, &outLeft);
        const int error = rc == static_cast<size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
        if (error == EINVAL)
            return Stop::Incomplete;
        if (error != 0 && error != E2BIG)
            return Stop::Invalid;
    }
    return Stop::Done;
}

constexpr char ReplacementUtf8[] = "\xEF\xBF\xBD";

// What becomes of a character that the input ends inside.
enum class AtTheEnd {
    Replace, // its first byte is replaced like an invalid one
    Keep,    // it is left in `in`
};

// Decodes into UTF-8. Each byte that begins no character becomes one U+FFFD and decoding
// goes on at the next byte.
void decodeInto(char *&in, size_t &inLeft, QByteArray &utf8, AtTheEnd atTheEnd)
{
    Converter &converter = decoder();
    converter.reset();
    for (;;) {
        const Stop stop = convert(converter, in, inLeft, utf8);
        if (stop == Stop::Done || (stop == Stop::Incomplete && atTheEnd == AtTheEnd::Keep))
            return;
        utf8.append(ReplacementUtf8);
        ++in;
        --inLeft;
        converter.reset();
    }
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
    while (convert(converter, in, inLeft, out) != Stop::Done) {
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
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    decodeInto(in, inLeft, utf8, AtTheEnd::Replace);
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
    return convert(converter, in, inLeft, out) == Stop::Done;
}

QString StreamDecoder::decode(const QByteArray &chunk)
{
    // The same walk as decode(), so that an invalid byte resynchronises at the same place
    // however the stream is cut; only a character cut by the chunk's end waits.
    QByteArray bytes = m_pending + chunk;
    QByteArray utf8;
    utf8.reserve(bytes.size() * 3 / 2);
    char *in = bytes.data();
    size_t inLeft = static_cast<size_t>(bytes.size());
    decodeInto(in, inLeft, utf8, AtTheEnd::Keep);
    m_pending = QByteArray(in, static_cast<qsizetype>(inLeft));
    return QString::fromUtf8(utf8);
}

} // namespace platform::cp932
