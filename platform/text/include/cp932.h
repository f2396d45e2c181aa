// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Conversion between the program's text and Windows code page 932 (Shift_JIS), the
// encoding of everything that leaves the program: settings file, board file, hotline bytes.

#include <QByteArray>
#include <QString>

namespace platform::cp932 {

// What becomes of a character that code page 932 cannot hold.
enum class Unmappable {
    QuestionMark,       // "?" in its place, as Windows' own conversion does
    CharacterReference, // "&#NNNNN;", for text that ends up in HTML
};

// Whether the C library converts code page 932 both ways. Without it every character
// would silently become "?" on disk and on the wire, so the program checks it at start-up.
[[nodiscard]] bool isAvailable();

QByteArray encode(const QString &text, Unmappable unmappable = Unmappable::QuestionMark);

// Bytes that are no valid code page 932 become U+FFFD; a lone lead byte at the end too.
QString decode(const QByteArray &bytes);

// Whether code page 932 holds every character of the text.
[[nodiscard]] bool canEncode(const QString &text);

// Decodes a stream that arrives in chunks into the same text as decode() gives for all
// the bytes at once, however they are cut: a chunk ending in the first byte of a
// double-byte character keeps that byte back for the next chunk.
class StreamDecoder
{
public:
    QString decode(const QByteArray &chunk);
    bool hasPendingByte() const { return !m_pending.isEmpty(); }

private:
    QByteArray m_pending;
};

// Lead bytes of double-byte characters: 81-9F and E0-FC.
constexpr bool isLeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

} // namespace platform::cp932
