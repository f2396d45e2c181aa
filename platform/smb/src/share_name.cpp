// SPDX-License-Identifier: GPL-3.0-or-later
// Share names: their two spellings, and the library's URL of a name in them.
//
// The text is hostile (it comes from the settings file, which anyone may edit): every part
// must be a plain name. Refused: an empty part (`\\server\\share`, a doubled separator
// inside the path), "." and "..", NUL and other control characters, the characters Windows
// forbids in names (`<>:"|?*`, so no stream names), a user or password in the address
// (`user@server`: a password would end up in the settings and the log), and in the smb:
// form a broken percent-escape or one that decodes to a separator, a control character or
// invalid UTF-8. `%` in the `\\` form is an ordinary character. One closing separator is
// allowed (a folder picker's root).
#include "share_name.h"

#include <QUrl>

namespace platform {
namespace {

ShareNameParse invalid(const QString &reason)
{
    ShareNameParse parse;
    parse.status = ShareNameStatus::Invalid;
    parse.reason = reason;
    return parse;
}

bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

// Why `part` cannot be a share, folder or server name part, or "" when it can.
QString refusalOfPart(const QString &part)
{
    if (part.isEmpty())
        return QStringLiteral("an empty part");
    if (part == u"." || part == u"..")
        return QStringLiteral("a part \"%1\"").arg(part);
    for (const QChar c : part) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("a control character");
        if (QStringView(u"<>:\"|?*").contains(c))
            return QStringLiteral("the character '%1'").arg(c);
    }
    if (part.endsWith(u' ') || part.endsWith(u'.'))
        return QStringLiteral("a part ending in a space or a dot");
    return {};
}

// Host names and addresses; a bracketed IPv6 address in the smb: form.
QString refusalOfServer(const QString &server)
{
    if (server.isEmpty())
        return QStringLiteral("no server");
    if (server.startsWith(u'[') && server.endsWith(u']')) {
        for (const QChar c : QStringView(server).mid(1, server.size() - 2))
            if (!(c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f') || c == u':'
                  || c == u'.'))
                return QStringLiteral("a broken IPv6 address");
        return {};
    }
    for (const QChar c : server) {
        const bool ok = c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_';
        if (!ok)
            return c == u'@' ? QStringLiteral("a user or password in the address")
                             : QStringLiteral("the character '%1' in the server name").arg(c);
    }
    return {};
}

// Splits "share/dir/dir" (one closing separator allowed) into its parts.
bool splitPath(const QString &path, QStringList &parts, QString &reason)
{
    QString rest = path;
    if (!rest.isEmpty() && isSeparator(rest.back()))
        rest.chop(1);
    QString part;
    for (const QChar c : rest) {
        if (isSeparator(c)) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part;
    for (const QString &p : parts) {
        if (const QString why = refusalOfPart(p); !why.isEmpty()) {
            reason = why;
            return false;
        }
    }
    return true;
}

ShareNameParse fromParts(const QString &server, int port, const QString &path)
{
    if (const QString why = refusalOfServer(server); !why.isEmpty())
        return invalid(why);
    if (path.isEmpty())
        return invalid(QStringLiteral("no share"));
    QStringList parts;
    QString reason;
    if (!splitPath(path, parts, reason))
        return invalid(reason);
    ShareNameParse parse;
    parse.status = ShareNameStatus::Valid;
    parse.address.server = server;
    parse.address.port = port;
    parse.address.share = parts.takeFirst();
    parse.address.folders = parts;
    return parse;
}

// `\\server\share\path`, `//server/share/path`.
ShareNameParse parseUncName(const QString &text)
{
    const QString rest = text.mid(2);
    qsizetype end = 0;
    while (end < rest.size() && !isSeparator(rest[end]))
        ++end;
    if (end == rest.size())
        return invalid(QStringLiteral("no share"));
    return fromParts(rest.left(end), 0, rest.mid(end + 1));
}

// Decodes the percent-escapes of one smb: address, refusing broken ones.
bool decodePercent(const QString &text, QString &decoded, QString &reason)
{
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        const auto isHex = [](char c) { return QByteArrayView("0123456789abcdefABCDEF").contains(c); };
        if (i + 2 >= utf8.size() || !isHex(utf8[i + 1]) || !isHex(utf8[i + 2])) {
            reason = QStringLiteral("a broken percent-escape");
            return false;
        }
        const int value = utf8.mid(i + 1, 2).toInt(nullptr, 16);
        // A separator that arrives escaped would join two parts behind the check's back.
        if (value == '/' || value == '\\' || value < 0x20 || value == 0x7f) {
            reason = QStringLiteral("an escaped separator or control character");
            return false;
        }
        bytes += char(value);
        i += 2;
    }
    decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() != bytes) {
        reason = QStringLiteral("an escape that is not UTF-8");
        return false;
    }
    return true;
}

// `smb://server[:port]/share/path`; the scheme in any case (the start-up upper-cases
// the folder).
ShareNameParse parseSmbUrl(const QString &text)
{
    QString rest = text.mid(6);
    if (rest.contains(u'?') || rest.contains(u'#'))
        return invalid(QStringLiteral("a query or fragment in the address"));
    qsizetype end = 0;
    while (end < rest.size() && !isSeparator(rest[end]))
        ++end;
    if (end == rest.size())
        return invalid(QStringLiteral("no share"));
    QString authority = rest.left(end);
    int port = 0;
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0 && !authority.mid(colon).contains(u']')) {
        const QString digits = authority.mid(colon + 1);
        bool ok = !digits.isEmpty() && digits.size() <= 5;
        for (const QChar c : digits)
            ok = ok && c >= u'0' && c <= u'9';
        port = ok ? digits.toInt() : 0;
        if (port < 1 || port > 65535)
            return invalid(QStringLiteral("a broken port"));
        authority.truncate(colon);
    }
    QString server;
    QString path;
    QString reason;
    if (!decodePercent(authority, server, reason) || !decodePercent(rest.mid(end + 1), path, reason))
        return invalid(reason);
    return fromParts(server, port, path);
}

QByteArray escaped(const QString &part)
{
    return QUrl::toPercentEncoding(part);
}

} // namespace

ShareNameParse parseShareName(const QString &text)
{
    if (text.contains(QChar(0)))
        return invalid(QStringLiteral("a NUL character"));
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1]))
        return parseUncName(text);
    if (text.startsWith(u"smb://", Qt::CaseInsensitive))
        return parseSmbUrl(text);
    if (text.startsWith(u"smb:", Qt::CaseInsensitive))
        return invalid(QStringLiteral("smb: without //server"));
    return {};
}

QString ShareAddress::serverKey() const
{
    return port == 0 ? server.toLower() : server.toLower() + u':' + QString::number(port);
}

QByteArray ShareAddress::shareUrl() const
{
    QByteArray url = "smb://" + escaped(server);
    if (server.startsWith(u'['))
        url = "smb://" + server.toLatin1();
    if (port != 0)
        url += ':' + QByteArray::number(port);
    return url + '/' + escaped(share) + '/';
}

QByteArray ShareAddress::libraryUrl(const QString &name) const
{
    QByteArray url = shareUrl();
    for (const QString &folder : folders)
        url += escaped(folder) + '/';
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    // A folder below the share without its closing slash: the library lists
    // "smb://server/share/folder/" as empty.
    if (parts.isEmpty() && !folders.isEmpty())
        url.chop(1);
    for (qsizetype i = 0; i < parts.size(); ++i)
        url += (i > 0 ? "/" : "") + escaped(parts[i]);
    return url;
}

QString ShareAddress::displayUrl(const QString &name) const
{
    QString url = u"smb://"_qs + server;
    if (port != 0)
        url += u':' + QString::number(port);
    url += u'/' + share;
    for (const QString &folder : folders)
        url += u'/' + folder;
    return name.isEmpty() ? url : url + u'/' + name;
}

} // namespace platform
