// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the board window's find bar: how long after typing a word that only the
// oldest post holds the window shows that post, on generated boards (default 10,000, 100,000 and 1,000,000
// posts). Runs ZepaChat itself on an X display (bench/bench_board_view.sh's Xvfb set-up,
// see bench/README.md) and reads what it shows off the screen; nothing is hooked in.
//
//   bench_board_find [--sizes 10000,100000,1000000] [--repetitions N] [--program PATH]
//
//   loaded   the board has loaded and the program is idle; Ctrl+F, then the word typed
//   at once  Ctrl+F and the word typed as soon as the first posts show, while the engine
//            still loads the board
// Each is timed from the first key of the word and from its last key to the first screen
// grab that shows the oldest post (written in green).

#include "cp932.h"
#include "screen_bench_support.h"
#include "settings_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

using bench::grab;
using bench::median;
using bench::pause;
using bench::showsText;
using bench::waitIdle;
using bench::xdotool;

// ZepaChat's window opens at 0,0 without a window manager; its web view is 64 pixels down.
const QRect ViewArea(0, 64, 575, 300);
const QString Word = QStringLiteral("kickoff2019");

// The oldest post is written in green and alone holds the word.
bool writeBoard(const QString &path, int posts)
{
    return bench::writeGeneratedBoard(
        path, posts,
        QStringLiteral("<FONT COLOR=#00FF00>伊藤</FONT> ><FONT COLOR=#00FF00>"
                       "最初の書き込み %1 ■■■■■■■■■■■■■■■■■■■■</FONT> #")
            .arg(Word));
}
constexpr int TimeoutMs = 120000;

int count(const QImage &image, bool (*pixel)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            n += pixel(line[x]);
    }
    return n;
}

bool showsOldestPost(const QImage &image)
{
    return count(image, [](QRgb p) { return qGreen(p) > 200 && qRed(p) < 80 && qBlue(p) < 80; })
           > 100;
}

// Milliseconds on `clock` until a grab of `area` holds `condition`, or -1.
template <typename Condition>
double until(const QElapsedTimer &clock, const QRect &area, Condition condition)
{
    while (clock.elapsed() < TimeoutMs) {
        if (condition(grab(area)))
            return static_cast<double>(clock.nsecsElapsed()) / 1e6;
        pause(5);
    }
    return -1;
}

enum class When { Loaded, AtOnce };

struct Figures
{
    double fromFirstKey = -1;
    double fromLastKey = -1;
};

Figures runOnce(When when, const QString &zepachat, const QString &boardTemplate)
{
    Figures figures;
    QTemporaryDir logFolder;
    QTemporaryDir programFolder;
    QFile::copy(boardTemplate, logFolder.filePath(QStringLiteral("BBS.htm")));
    const settings::SettingsStore store(programFolder.path());
    store.write(settings::LogFolder, logFolder.path());
    store.write(settings::UserName, QStringLiteral("佐藤"));
    store.write(settings::Colour, QStringLiteral("Blue"));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program keeps its settings beside itself.
    const QString copy = programFolder.filePath(QStringLiteral("zepachat"));
    QFile::copy(zepachat, copy);
    QElapsedTimer start;
    start.start();
    process.start(copy, {});
    if (!process.waitForStarted())
        return figures;
    if (until(start, ViewArea, showsText) < 0)
        return figures;
    if (when == When::Loaded)
        waitIdle(static_cast<int>(process.processId()), TimeoutMs);
    xdotool({QStringLiteral("mousemove"), QString::number(ViewArea.center().x()),
             QString::number(ViewArea.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f")});
    QElapsedTimer firstKey;
    firstKey.start();
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("12"), Word});
    QElapsedTimer lastKey;
    lastKey.start();
    const double shown = until(firstKey, ViewArea, showsOldestPost);
    if (shown >= 0) {
        figures.fromFirstKey = shown;
        figures.fromLastKey = shown - (firstKey.nsecsElapsed() - lastKey.nsecsElapsed()) / 1e6;
    }
    std::fprintf(stderr, "  %s: %.0f ms from the first key, %.0f ms from the last\n",
                 when == When::Loaded ? "loaded" : "at once", figures.fromFirstKey,
                 figures.fromLastKey);
    bench::endProgram(process);
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    QList<int> sizes{10000, 100000, 1000000};
    int repetitions = 3;
    QString zepachat = QStringLiteral(ZEPACHAT_PATH);
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString &size : arguments[i + 1].split(QLatin1Char(',')))
                sizes.append(size.toInt());
        } else if (arguments[i] == QLatin1String("--repetitions")) {
            repetitions = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--program")) {
            zepachat = arguments[i + 1];
        }
    }

    QTemporaryDir boards;
    std::printf("%8s  %-8s %18s %18s %6s\n", "posts", "typed", "from first key", "from last key",
                "runs");
    for (const int posts : sizes) {
        const QString board = boards.filePath(QStringLiteral("board-%1.htm").arg(posts));
        if (!writeBoard(board, posts)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(board));
            return 1;
        }
        for (const When when : {When::Loaded, When::AtOnce}) {
            std::vector<double> first, last;
            for (int r = 0; r < repetitions; ++r) {
                const Figures f = runOnce(when, zepachat, board);
                first.push_back(f.fromFirstKey);
                last.push_back(f.fromLastKey);
            }
            std::printf("%8d  %-8s %15.0f ms %15.0f ms %6d\n", posts,
                        when == When::Loaded ? "loaded" : "at once", median(first), median(last),
                        repetitions);
            std::fflush(stdout);
        }
    }
    return 0;
}
