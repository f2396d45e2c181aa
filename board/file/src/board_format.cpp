// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_format.h"

#include "cp932.h"

namespace board {
namespace {

// Makes one pass over the original characters, so the "&" that begins a replacement is never
// escaped a second time. An empty view from `replacement` means the character stays as it is.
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

// The shared default of both escapers. A raw break in a name, message or attribute would split the
// line that postTextOf has to find whole, so breaks are written as references and come back in
// plainText.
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

// Only narrows the view; the bytes it points into are neither copied nor changed.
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

// Leaves `bytes` untouched when the suffix is not there, so a caller may go on using the view
// after a false.
bool chopSuffix(QByteArrayView &bytes, QByteArrayView suffix)
{
    if (!bytes.endsWith(suffix))
        return false;
    bytes.chop(suffix.size());
    return true;
}

// `html` as a reader sees its text: tags out, the common references resolved.
QString plainText(QStringView html)
{
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html.at(i);
        if (c == u'<') {
            const qsizetype close = html.indexOf(u'>', i + 1);
            if (close < 0)
                break; // a tag cut off at the line's end shows nothing
            i = close + 1;
            continue;
        }
        if (c == u'&') {
            // Without a semicolon the name stays empty, matches nothing below, and the "&" is kept
            // as plain text.
            const qsizetype semicolon = html.indexOf(u';', i + 1);
            const QStringView name =
                semicolon < 0 ? QStringView() : html.sliced(i + 1, semicolon - i - 1);
            char32_t code = 0;
            if (name == u"amp")
                code = u'&';
            else if (name == u"lt")
                code = u'<';
            else if (name == u"gt")
                code = u'>';
            else if (name == u"quot")
                code = u'"';
            else if (name.size() > 1 && name.size() <= 8 && name.front() == u'#') {
                // Both "#65" and "#x41" give "A". The size limit of 8 just fits the highest code
                // point in either form, "#1114111" and "#x10FFFF". A bare "#x" leaves no digits,
                // so the conversion fails.
                const bool hex = name.at(1) == u'x' || name.at(1) == u'X';
                bool ok = false;
                const uint value = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
                // Zero, surrogates and values past the last code point are no characters. They
                // leave `code` at 0, which below means that the reference is shown as it was
                // written.
                const bool character = ok && value > 0 && value <= 0x10FFFF
                                       && !(value >= 0xD800 && value <= 0xDFFF);
                code = character ? char32_t(value) : 0;
            }
            if (code != 0) {
                out += QString::fromUcs4(&code, 1);
                // Goes on after the semicolon, so a resolved character is not read again:
                // "&amp;lt;" becomes "&lt;" and not "<". An unknown reference gives up only its
                // "&", so "&&lt;" still becomes "&<".
                i = semicolon + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

// Takes the first line that has the whole name and message pattern, which is the topmost post,
// since new posts go on top. Lines with only part of the pattern are passed over; with no full
// match the result is empty.
std::optional<PostText> postTextOf(QByteArrayView post)
{
    const QByteArrayView nameStart(NameStart);
    const QByteArray separator = QByteArray(NameEnd) + MessageStart;
    qsizetype from = 0;
    while (from < post.size()) {
        qsizetype end = post.indexOf('\n', from);
        if (end < 0)
            end = post.size();
        QByteArrayView line = post.sliced(from, end - from);
        // For a last line without a line feed this lands one past the size, which ends the loop.
        from = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith(nameStart))
            continue;
        // The colour is written with its ">" as a reference, so the first ">" ends it.
        const qsizetype colourEnd = line.indexOf(NameColourEnd[0], nameStart.size());
        const qsizetype nameEnd =
            colourEnd < 0 ? -1 : line.indexOf(QByteArrayView(separator), colourEnd + 1);
        if (nameEnd < 0)
            continue;
        // The reverse of the order in headerAndNewPost: decoded first, then references resolved,
        // so that characters the code page lacks come back too.
        const QString name =
            platform::cp932::decode(
                line.sliced(colourEnd + 1, nameEnd - colourEnd - 1).toByteArray());
        const QString message = platform::cp932::decode(line.sliced(nameEnd + separator.size()).toByteArray());
        return PostText{.name = plainText(name), .message = plainText(message)};
    }
    return std::nullopt;
}

// For text between tags; "a<b" becomes "a&lt;b", and plainText turns it back.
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
    // Without a picture the whole cell is left out, so the row then has the text cell alone.
    if (!values.picture.isEmpty()) {
        appendLine(out, PictureCellStart);
        out += PictureStart;
        out += encode(escapeAttribute(values.picture));
        appendLine(out, PictureEnd);
        appendLine(out, CellEnd);
    }
    appendLine(out, TextCellStart);
    // From here to the LineEnd after the message all goes on one line, in the order in which
    // postTextOf looks for the pieces. A line end added in between would hide the post from it.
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

// Compares two states of the board: `now` must be the header, something new, and then all that
// followed the header in `shown`. A change further down, such as a removed old post, gives no
// result.
std::optional<QByteArray> postsAddedOnTop(QByteArrayView shown, QByteArrayView now)
{
    // Only the header that posting writes is known to put the post area first in the
    // body; a board with any other header gets it with its next post.
    const QByteArrayView header(Header);
    // `now` must be strictly longer, which also keeps the header and the common tail from
    // overlapping in it.
    if (!shown.startsWith(header) || !now.startsWith(header) || now.size() <= shown.size())
        return std::nullopt;
    if (!now.endsWith(shown.sliced(header.size())))
        return std::nullopt;
    // With a header of 100 bytes, `shown` of 500 and `now` of 620, the last 400 bytes must agree
    // and the 120 bytes from offset 100 are the addition.
    const QByteArrayView added = now.sliced(header.size(), now.size() - shown.size());
    const QByteArray postStart = QByteArray(StartMarker) + LineEnd;
    const QByteArray postEnd = QByteArray(Rule) + LineEnd;
    // Only the two ends are checked, so several posts added since `shown` come back together as
    // one piece.
    if (!added.startsWith(postStart) || !added.endsWith(postEnd))
        return std::nullopt;
    return added.toByteArray();
}

// Works from the back: blanks, the document end, blanks again, then the end marker. Blanks and
// line breaks around the document end therefore do not matter, while a file cut off before it
// fails.
bool endsLikeWholeBoard(QByteArrayView bytes)
{
    // An empty file has no end that could be cut off, so it counts as whole.
    if (bytes.isEmpty())
        return true;
    QByteArrayView rest = withoutTrailingBlanks(bytes);
    if (!chopSuffix(rest, DocumentEnd))
        return false;
    rest = withoutTrailingBlanks(rest);
    return chopSuffix(rest, EndMarker);
}

} // namespace board
