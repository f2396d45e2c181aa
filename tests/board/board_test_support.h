// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Boards a test writes and reads back, as posting writes them: code page 932 lines that
// end in CR LF between the header and the footer, newest post first.

#include "cp932.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace testing {

inline const QByteArray Header = "<HTML>\r\n<BODY>\r\n";
inline const QByteArray Footer = "</BODY>\r\n</HTML>\r\n";

// Each line in code page 932, followed by CR LF.
inline QByteArray crlfLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += platform::cp932::encode(line) + "\r\n";
    return bytes;
}

// A post's lines; the picture cell only for a non-empty picture line.
inline QStringList postLines(const QString &pictureLine, const QString &textLine)
{
    QStringList lines{QStringLiteral("<TABLE WIDTH=100%>"), QStringLiteral("<TR>")};
    if (!pictureLine.isEmpty())
        lines << QStringLiteral("<TD width=25%>") << pictureLine << QStringLiteral("</TD>");
    return lines << QStringLiteral("<TD width=75%>") << textLine << QStringLiteral("</TD>")
                 << QStringLiteral("</TR>") << QStringLiteral("</TABLE>") << QStringLiteral("<HR>");
}

// A post without a picture, by `name` in `colour`.
inline QStringList postBy(const QString &name, const QString &colour, const QString &message)
{
    return postLines({}, QStringLiteral("<FONT COLOR=") + colour + QLatin1Char('>') + name
                             + QStringLiteral("</FONT> >") + message);
}

// A post's bytes from lines that are bytes already (markup a test plants, foreign bytes).
inline QByteArray postBytes(const QByteArray &pictureLine, const QByteArray &textLine)
{
    QByteArray bytes = "<TABLE WIDTH=100%>\r\n<TR>\r\n";
    if (!pictureLine.isEmpty())
        bytes += "<TD width=25%>\r\n" + pictureLine + "\r\n</TD>\r\n";
    return bytes + "<TD width=75%>\r\n" + textLine + "\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
}

// A board whose post area is these lines.
inline QByteArray boardOf(const QStringList &postArea)
{
    return Header + crlfLines(postArea) + Footer;
}

// Red Ito's posts "<prefix><count>" down to "<prefix>1", newest first.
inline QByteArray postArea(int count, const QString &prefix = QStringLiteral("書き込み"))
{
    QStringList lines;
    for (int i = count; i >= 1; --i)
        lines += postBy(QStringLiteral("伊藤"), QStringLiteral("Red"), prefix + QString::number(i));
    return crlfLines(lines);
}

// A board of `count` such posts.
inline QByteArray boardOfPosts(int count)
{
    return Header + postArea(count) + Footer;
}

// The board as a share hands it back right after another workstation replaced it: cut off
// in the middle of its post area. Padded to the whole board's size, so that a stat cannot
// tell the two apart.
inline QByteArray cutShort(const QByteArray &board)
{
    const qsizetype kept = board.size() / 2;
    return board.left(kept) + QByteArray(board.size() - kept, ' ');
}

// The file's bytes; "(missing)" when it cannot be read, so that it never equals a board.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(missing)";
    return file.readAll();
}

} // namespace testing
