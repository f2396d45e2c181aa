// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the benchmarks that watch the real program on a private display share: the big
// board they show it, a grab of part of the screen, and xdotool.

#include "cp932.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QThread>

namespace bench {

// A board of `posts` posts, a third of them with a picture; the oldest, last in the file,
// has `oldestText` in the place of the others' name and message, so it can be told apart
// on the screen.
inline bool writeGeneratedBoard(const QString &path, int posts, const QString &oldestText)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray start = "<TABLE WIDTH=100%>\r\n<TR>\r\n";
    const QByteArray picture = "<TD width=25%>\r\n<IMG SRC=\\\\server\\pics\\ito.gif>\r\n</TD>\r\n";
    const QByteArray text = platform::cp932::encode(
        QStringLiteral("<TD width=75%>\r\n<FONT COLOR=Red>伊藤</FONT> "
                       ">会議は十五時からです、資料は共有フォルダに置きました #"));
    const QByteArray end = "\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
    const QByteArray last =
        platform::cp932::encode(QStringLiteral("<TD width=75%>\r\n") + oldestText);
    QByteArray bytes = "<HTML>\r\n<BODY>\r\n";
    for (int i = posts; i >= 1; --i) {
        bytes += start + (i % 3 == 0 ? picture : QByteArray()) + (i == 1 ? last : text)
                 + QByteArray::number(i) + end;
        if (bytes.size() > (1 << 20)) {
            if (file.write(bytes) != bytes.size())
                return false;
            bytes.clear();
        }
    }
    bytes += "</BODY>\r\n</HTML>\r\n";
    return file.write(bytes) == bytes.size() && file.flush();
}

inline QImage grab(const QRect &area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

inline void xdotool(const QStringList &arguments)
{
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

inline void pause(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
    QCoreApplication::processEvents();
}

} // namespace bench
