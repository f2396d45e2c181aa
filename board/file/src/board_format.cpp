// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_format.h"

#include "cp932.h"

namespace board {
namespace {

// Works in one pass over UTF-16 units, so the "&" of an inserted reference is never looked at
// again. An empty view from `replacement` means "keep this character", so a replacement cannot
// delete one. The views must outlive the call; here they all point at string literals.
QString replaceEach(const QString &text, QStringView (*replacement)(QChar))
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const QStringView instead = replacement(c);
        if (instead.isEmpty())
            out += c;
        else
            out += instead;
    }
    return out;
}

// Both escapers fall back to this, which keeps a value on its own line: "a\r\nb" becomes
// "a&#13;&#10;b".
QStringView lineBreakReference(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
        return u"&#13;";
    case u'\n':
        return u"&#10;";
    default:
        return {};
    }
}

void appendLine(QByteArray &out, const char *line)
{
    out += line;
    out += LineEnd;
}

QByteArrayView withoutTrailingBlanks(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const char last = bytes.back();
        if (last != ' ' && last != '\t' && last != '\r' && last != '\n')
            break;
        bytes.chop(1);
    }
    return bytes;
}

// Leaves `bytes` untouched when the suffix does not match.
bool chopSuffix(QByteArrayView &bytes, QByteArrayView suffix)
{
    if (!bytes.endsWith(suffix))
        return false;
    bytes.chop(suffix.size());
    return true;
}

} // namespace

// For example, "a<b&c" becomes "a&lt;b&amp;c".
QString escapeText(const QString &text)
{
    return replaceEach(text, [](QChar c) -> QStringView {
        switch (c.unicode()) {
        case u'&':
            return u"&amp;";
        case u'<':
            return u"&lt;";
        case u'>':
            return u"&gt;";
        case u'"':
            return u"&quot;";
        default:
            return lineBreakReference(c);
        }
    });
}

QString escapeAttribute(const QString &value)
{
    // What ends an unquoted attribute value (HTML's blanks and ">"), what a parser
    // treats as an error there, and "&", which would start a reference of its own.
    return replaceEach(value, [](QChar c) -> QStringView {
        switch (c.unicode()) {
        case u' ':
            return u"&#32;";
        case u'\t':
            return u"&#9;";
        case u'\f':
            return u"&#12;";
        case u'"':
            return u"&#34;";
        case u'\'':
            return u"&#39;";
        case u'<':
            return u"&#60;";
        case u'>':
            return u"&#62;";
        case u'`':
            return u"&#96;";
        case u'=':
            return u"&#61;";
        case u'&':
            return u"&#38;";
        default:
            return lineBreakReference(c);
        }
    });
}

QByteArray headerAndNewPost(const PostValues &values)
{
    // Escape first, then encode: a character code page 932 lacks becomes a reference
    // that the escaping must not touch again.
    const auto encode = [](const QString &text) {
        return platform::cp932::encode(text, platform::cp932::Unmappable::CharacterReference);
    };

    QByteArray out = Header;
    appendLine(out, StartMarker);
    appendLine(out, RowStart);
    // An empty picture leaves out the whole cell, so the row then holds only the text cell.
    if (!values.picture.isEmpty()) {
        appendLine(out, PictureCellStart);
        out += PictureStart;
        out += encode(escapeAttribute(values.picture));
        appendLine(out, PictureEnd);
        appendLine(out, CellEnd);
    }
    appendLine(out, TextCellStart);
    // With colour Red, name A and message hi, the line becomes "<FONT COLOR=Red>A</FONT> >hi". The
    // colour sits inside the tag and needs the attribute escaping; name and message are text
    // between tags.
    out += NameStart;
    out += encode(escapeAttribute(values.colour));
    out += NameColourEnd;
    out += encode(escapeText(values.name));
    out += NameEnd;
    out += MessageStart;
    out += encode(escapeText(values.message));
    out += LineEnd;
    appendLine(out, CellEnd);
    appendLine(out, RowEnd);
    appendLine(out, TableEnd);
    appendLine(out, Rule);
    return out;
}

std::optional<QByteArray> postsAddedOnTop(QByteArrayView shown, QByteArrayView now)
{
    // Only the header that posting writes is known to put the post area first in the
    // body; a board with any other header gets it with its next post.
    const QByteArrayView header(Header);
    // The size check also keeps the length taken for `added` below positive. An empty file lacks
    // the header, so its first post gives nothing here.
    if (!shown.startsWith(header) || !now.startsWith(header) || now.size() <= shown.size())
        return std::nullopt;
    // The old board without its header must be the exact tail of the new one; one changed byte in
    // an old post or the footer fails this.
    if (!now.endsWith(shown.sliced(header.size())))
        return std::nullopt;
    // The header is 16 bytes. If `shown` has 1000 bytes and `now` 1200, the old tail is the last
    // 984, and the 200 bytes from offset 16 are new.
    const QByteArrayView added = now.sliced(header.size(), now.size() - shown.size());
    const QByteArray postStart = QByteArray(StartMarker) + LineEnd;
    const QByteArray postEnd = QByteArray(Rule) + LineEnd;
    // Only the outer ends are checked, so several posts added since `shown` come back as one run,
    // newest first.
    if (!added.startsWith(postStart) || !added.endsWith(postEnd))
        return std::nullopt;
    return added.toByteArray();
}

bool endsLikeWholeBoard(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return true;
    // Works from the end backwards: blanks, the document's end, blanks, the end marker. What
    // stands before that is not examined.
    QByteArrayView rest = withoutTrailingBlanks(bytes);
    if (!chopSuffix(rest, DocumentEnd))
        return false;
    rest = withoutTrailingBlanks(rest);
    return chopSuffix(rest, EndMarker);
}

} // namespace board
