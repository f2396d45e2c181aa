// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the benchmarks that watch the real program on a private display share: the big
// board they show it, a grab of part of the screen and what it shows, xdotool, and the
// program's processes.

#include "cp932.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>
#include <vector>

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

// Dark text on a light page: the bare screen (black) and an empty view (white) are not.
inline bool showsText(const QImage &image)
{
    qint64 dark = 0;
    qint64 light = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int gray = qGray(line[x]);
            dark += gray < 100;
            light += gray > 200;
        }
    }
    return dark > 50 && light > qint64(image.width()) * image.height() / 2;
}

inline int parentOf(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toInt();
}

// The program and its descendants (the web engine's processes).
inline std::vector<int> processTree(int root)
{
    std::map<int, int> parents;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        parents[pid] = parentOf(pid);
    }
    std::vector<int> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto &[pid, parent] : parents) {
            if (parent == tree[i])
                tree.push_back(pid);
        }
    }
    return tree;
}

inline long treeCpuTicks(int root)
{
    long sum = 0;
    for (const int pid : processTree(root)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        sum += fields.value(11).toLong() + fields.value(12).toLong();
    }
    return sum;
}

// Until the program and the engine have used (almost) no processor for half a second.
inline void waitIdle(int root, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    long before = treeCpuTicks(root);
    while (clock.elapsed() < timeoutMs) {
        pause(500);
        const long now = treeCpuTicks(root);
        if (now - before <= 2)
            return;
        before = now;
    }
}

// What a process tree holds in memory: RSS counts a page shared by several of its processes
// (the engine's libraries, the zygotes' copy-on-write pages) once in each of them; PSS
// divides such a page among them, so the sum over the tree counts it once.
struct TreeMemory
{
    long rssKiB = 0;
    long pssKiB = 0;
    long distinctKiB = 0; // treeDistinctKiB
};

inline long smapsField(const QByteArray &text, const char *field)
{
    const int at = text.indexOf(field);
    if (at < 0)
        return 0;
    return text.mid(at + int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
}

// The engine's role of a process (its --type=), or "program". The engine's renderers are
// forked by a zygote and keep its command line.
inline QByteArray processRole(int pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return "?";
    QByteArray role = "program";
    QByteArray subtype;
    for (const QByteArray &argument : cmdline.readAll().split('\0')) {
        if (argument.startsWith("--type="))
            role = argument.mid(7);
        else if (argument.startsWith("--utility-sub-type="))
            subtype = argument.mid(19);
    }
    if (role == "zygote" && pid > 1 && processRole(parentOf(pid)) == "zygote")
        return "renderer";
    return subtype.isEmpty() ? role : role + '(' + subtype + ')';
}

// The physical pages that the tree's processes hold, each counted once however many of
// them map it (from /proc/PID/pagemap; as root). Unlike PSS it does not depend on what
// other programs on the machine map the same libraries.
inline long treeDistinctKiB(int root)
{
    std::unordered_set<quint64> frames;
    std::vector<quint64> entries;
    for (const int pid : processTree(root)) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
        if (!maps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2 || fields[1].startsWith("---"))
                continue;
            const QList<QByteArray> range = fields[0].split('-');
            const quint64 from = range.value(0).toULongLong(nullptr, 16) / 4096;
            const quint64 to = range.value(1).toULongLong(nullptr, 16) / 4096;
            for (quint64 page = from; page < to;) {
                const quint64 count = std::min<quint64>(to - page, 1 << 16);
                entries.resize(count);
                if (!pagemap.seek(qint64(page * 8))
                    || pagemap.read(reinterpret_cast<char *>(entries.data()), qint64(count * 8))
                           != qint64(count * 8))
                    break;
                for (const quint64 entry : entries) {
                    if (entry >> 63) // present
                        frames.insert(entry & ((quint64(1) << 55) - 1));
                }
                page += count;
            }
        }
    }
    return long(frames.size()) * 4;
}

// The tree's memory from /proc/PID/smaps_rollup; with `label`, each process's on stderr.
inline TreeMemory treeMemory(int root, const char *label = nullptr)
{
    TreeMemory sum;
    for (const int pid : processTree(root)) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = rollup.readAll();
        const long rss = smapsField(text, "\nRss:");
        const long pss = smapsField(text, "\nPss:");
        sum.rssKiB += rss;
        sum.pssKiB += pss;
        if (label) {
            const long own = smapsField(text, "\nPrivate_Clean:") + smapsField(text, "\nPrivate_Dirty:");
            std::fprintf(stderr, "    %s %-22s rss %4ld MB  pss %4ld MB  private %4ld MB\n", label,
                         processRole(pid).constData(), rss / 1024, pss / 1024, own / 1024);
        }
    }
    sum.distinctKiB = treeDistinctKiB(root);
    if (label)
        std::fprintf(stderr, "    %s tree: rss %ld MB  pss %ld MB  distinct pages %ld MB\n", label,
                     sum.rssKiB / 1024, sum.pssKiB / 1024, sum.distinctKiB / 1024);
    return sum;
}

// Asks the program to end, and ends it when it does not within 10 s.
inline void endProgram(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0)
        return -1;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace bench
