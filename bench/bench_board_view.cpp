// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the board view: ZepaChat beside a bare QWebEngineView program of its own,
// on the same generated boards of 10,000, 100,000 and 1,000,000 posts, run one after the
// other in alternating order and printed as ratios.
//
//   bench_board_view [--sizes 10000,100000,1000000] [--repetitions N] [--program PATH]
//                    [--only zepachat] [--bare-max POSTS] [--other-posts N]
//                    [--dir FOLDER [--other-dir FOLDER]]
//   bench_board_view bare BOARD PROGRAM_FOLDER     (the bare program; started by the driver)
//
// --bare-max: the bare view runs only on boards up to this size (default 100,000: on
// 1,000,000 posts it dies out of memory after about 48 s). --dir: the boards' folders are
// made in FOLDER (a share's mount); --other-dir: the same folder as another workstation
// reaches it (the share's second mount), where the other workstation posts.
//
// Runs on an X display (bench/bench_board_view.sh starts a private Xvfb). Nothing is
// hooked into either program: what they show is read off the screen.
//   window        the window's area is first no longer the bare (black) screen
//   first paint   the view's area first shows text
//   interactive   End pressed in the view (every 50 ms from the first paint) first moves
//                 the top of the view away from the first posts
//   last post     Ctrl+End pressed the same way brings the oldest post into view; also
//                 given counted from the window's appearance
//   own post      Enter in the write box (bare: a "post" line on its stdin, which posts
//                 with the same posting code and reloads) until the top of the view changes
//   other post    another process posts to the board file until the top of the view
//                 changes; the bare program looks at the file as often as ZepaChat does
//                 (every second) and reloads on a change
//   memory        the sum of the proportional set size (PSS: a page shared by several
//                 processes counted once over all of them) of the program and all its
//                 children (the engine's processes), once they have gone idle with the
//                 board shown; beside it the sum of their resident sizes (RSS), which
//                 counts each shared page once in every process that maps it, and the
//                 physical pages the tree holds, each counted once (pagemap; "pages":
//                 PSS also divides a library's pages with other programs that map it)
//   first scroll  from the first End sent (xdotool's own start-up included) to its answer
//   read per post bytes read by the program and its children (rchar of /proc/PID/io)
//                 while other workstations make --other-posts posts (default 8), each
//                 waited for until it shows, divided by the posts
//   other told    as other post, but from the moment the post was told (the board in
//                 place) rather than from its start
// and once per run the memory of the bare view and of ZepaChat on an empty board (the
// engine's floor and the program's), each process's memory on stderr.

#include "cp932.h"
#include "posting.h"
#include "screen_bench_support.h"
#include "settings_store.h"
#include "web_engine_startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using bench::grab;
using bench::median;
using bench::pause;
using bench::showsText;
using bench::waitIdle;
using bench::xdotool;

// Where both programs' views sit on the screen: ZepaChat's window opens at 0,0 without a
// window manager, its web view 64 pixels down; the bare view is put at the same place.
const QRect ViewArea(0, 64, 575, 300);
const QRect WindowArea(0, 0, 575, 364);
// The first posts: what changes when a post arrives or the view scrolls.
const QRect TopStrip(0, 66, 560, 60);
const QPoint WriteBox(200, 50);
const int TimeoutMs = qEnvironmentVariableIntValue("BENCH_TIMEOUT_MS") > 0
                          ? qEnvironmentVariableIntValue("BENCH_TIMEOUT_MS")
                          : 400000;

// ------------------------------------------------------------------------------------
// The bare program.

int runBare(const QString &boardPath, const QString &programFolder)
{
    QWebEngineView view;
    view.settings()->setDefaultTextEncoding(QStringLiteral("shift_jis"));
    view.setGeometry(ViewArea.x(), ViewArea.y(), ViewArea.width(), 314);
    view.setUrl(QUrl::fromLocalFile(boardPath));
    view.show();

    const settings::SettingsStore store(programFolder);
    auto look = [boardPath] {
        const QFileInfo info(boardPath);
        return std::make_pair(info.size(), info.lastModified());
    };
    auto seen = look();
    QTimer follow;
    follow.setInterval(1000);
    QObject::connect(&follow, &QTimer::timeout, &view, [&] {
        const auto now = look();
        if (now == seen)
            return;
        seen = now;
        view.reload();
    });
    follow.start();

    int posts = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &view, [&] {
        char line[256];
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        if (board::postMessage(store, QStringLiteral("bench own post %1").arg(++posts))
            != board::PostResult::Posted)
            std::fprintf(stderr, "the bare view's post failed\n");
        seen = look();
        view.reload();
    });
    return QApplication::exec();
}

// ------------------------------------------------------------------------------------
// The driver.

// The oldest post is the one written in green.
bool writeBoard(const QString &path, int posts)
{
    return bench::writeGeneratedBoard(
        path, posts,
        QStringLiteral("<FONT COLOR=#00FF00>伊藤</FONT> ><FONT COLOR=#00FF00>最初の書き込み"
                       "■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■</FONT> #"));
}

bool showsAnything(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(line[x]) > 40)
                return true;
        }
    }
    return false;
}

bool showsLastPost(const QImage &image)
{
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            green += qGreen(line[x]) > 200 && qRed(line[x]) < 80 && qBlue(line[x]) < 80;
    }
    return green > 100;
}

// Milliseconds until `condition` holds for a grab of `area`, or -1.
template <typename Condition>
double until(const QElapsedTimer &clock, const QRect &area, Condition condition,
             const std::function<void()> &eachRound = {})
{
    while (clock.elapsed() < TimeoutMs) {
        if (eachRound)
            eachRound();
        if (condition(grab(area)))
            return static_cast<double>(clock.nsecsElapsed()) / 1e6;
        pause(eachRound ? 40 : 5);
    }
    return -1;
}

struct Figures
{
    double window = -1;
    double firstPaint = -1;
    double interactive = -1;
    double lastPost = -1;
    double lastPostAfterWindow = -1;
    double ownPost = -1;
    double otherPost = -1;
    double otherTold = -1;
    double memoryMiB = -1;    // PSS
    double memoryRssMiB = -1; // RSS
    double memoryPagesMiB = -1; // distinct physical pages
    double firstScroll = -1;
    double readPerPostKiB = -1;
};

long treeReadBytes(int root)
{
    long sum = 0;
    for (const int pid : bench::processTree(root)) {
        QFile io(QStringLiteral("/proc/%1/io").arg(pid));
        if (!io.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                sum += line.mid(6).trimmed().toLong();
        }
    }
    return sum;
}

struct Places
{
    QString dir;      // where the log folders are made; the temporary folder when empty
    QString otherDir; // the same place as the other workstation reaches it
    int otherPosts = 8;
};

enum class Program { ZepaChat, Bare };

Figures runOnce(Program program, const QString &zepachat, const QString &boardTemplate,
                const Places &places)
{
    Figures figures;
    QTemporaryDir logFolder(places.dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-XXXXXX")
                                                 : places.dir + QStringLiteral("/bench-XXXXXX"));
    const QString otherLogFolder =
        places.otherDir.isEmpty()
            ? logFolder.path()
            : places.otherDir + QLatin1Char('/') + QFileInfo(logFolder.path()).fileName();
    QTemporaryDir programFolder;
    QTemporaryDir otherFolder;
    const QString boardPath = logFolder.filePath(QStringLiteral("BBS.htm"));
    QFile::copy(boardTemplate, boardPath);
    // The copy's writing back to disk is not to fall on the program's start.
    ::sync();
    const settings::SettingsStore store(programFolder.path());
    store.write(settings::LogFolder, logFolder.path());
    store.write(settings::UserName, QStringLiteral("佐藤"));
    store.write(settings::Colour, QStringLiteral("Blue"));
    const settings::SettingsStore other(otherFolder.path());
    other.write(settings::LogFolder, otherLogFolder);
    other.write(settings::UserName, QStringLiteral("田中"));
    other.write(settings::Colour, QStringLiteral("Green"));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    if (program == Program::ZepaChat) {
        // The program keeps its settings beside itself.
        const QString copy = programFolder.filePath(QStringLiteral("zepachat"));
        QFile::copy(zepachat, copy);
        clock.start();
        process.start(copy, {});
    } else {
        clock.start();
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("bare"), boardPath, programFolder.path()});
    }
    if (!process.waitForStarted())
        return figures;
    const int pid = static_cast<int>(process.processId());

    const char *name = program == Program::ZepaChat ? "ZepaChat" : "bare view";
    auto progress = [name](const char *what, double value) {
        std::fprintf(stderr, "  %s %s: %.0f\n", name, what, value);
    };
    figures.window = until(clock, WindowArea, showsAnything);
    progress("window ms", figures.window);
    figures.firstPaint = until(clock, ViewArea, showsText);
    progress("first paint ms", figures.firstPaint);
    const QImage firstTop = grab(TopStrip);
    xdotool({QStringLiteral("mousemove"), QString::number(ViewArea.center().x()),
             QString::number(ViewArea.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    double firstEnd = -1;
    figures.interactive = until(
        clock, TopStrip, [&](const QImage &top) { return top != firstTop && showsText(top); },
        [&] {
            if (firstEnd < 0)
                firstEnd = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            xdotool({QStringLiteral("key"), QStringLiteral("End")});
        });
    progress("interactive ms", figures.interactive);
    if (figures.interactive >= 0 && firstEnd >= 0)
        figures.firstScroll = figures.interactive - firstEnd;
    figures.lastPost = until(clock, ViewArea, showsLastPost, [] {
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+End")});
    });
    if (figures.lastPost >= 0 && figures.window >= 0)
        figures.lastPostAfterWindow = figures.lastPost - figures.window;
    progress("last post ms", figures.lastPost);
    // Back to the top, where new posts show.
    until(
        clock, TopStrip, [&](const QImage &top) { return top == firstTop; },
        [] {
            xdotool({QStringLiteral("key"), QStringLiteral("Home")});
        });
    waitIdle(pid, TimeoutMs);
    const bench::TreeMemory memory = bench::treeMemory(pid, name);
    figures.memoryMiB = memory.pssKiB / 1024.0;
    figures.memoryRssMiB = memory.rssKiB / 1024.0;
    figures.memoryPagesMiB = memory.distinctKiB / 1024.0;
    progress("memory (PSS) MiB", figures.memoryMiB);
    progress("memory (RSS) MiB", figures.memoryRssMiB);

    // Own post.
    if (program == Program::ZepaChat) {
        xdotool({QStringLiteral("mousemove"), QString::number(WriteBox.x()),
                 QString::number(WriteBox.y()), QStringLiteral("click"), QStringLiteral("1")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("bench own post")});
        pause(300);
    }
    QImage before = grab(TopStrip);
    QElapsedTimer postClock;
    postClock.start();
    if (program == Program::ZepaChat) {
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    } else {
        process.write("post\n");
        process.waitForBytesWritten();
    }
    figures.ownPost = until(postClock, TopStrip,
                            [&](const QImage &top) { return top != before && showsText(top); });
    progress("own post ms", figures.ownPost);
    waitIdle(pid, TimeoutMs);

    // Another workstation's post.
    before = grab(TopStrip);
    QElapsedTimer otherClock;
    otherClock.start();
    if (board::postMessage(other, QStringLiteral("bench other post")) != board::PostResult::Posted)
        std::fprintf(stderr, "the other workstation's post failed\n");
    const double told = static_cast<double>(otherClock.nsecsElapsed()) / 1e6;
    figures.otherPost = until(otherClock, TopStrip,
                              [&](const QImage &top) { return top != before && showsText(top); });
    if (figures.otherPost >= 0)
        figures.otherTold = figures.otherPost - told;
    progress("other post ms", figures.otherPost);
    progress("other told ms", figures.otherTold);
    // What a following window reads for others' posts.
    waitIdle(pid, TimeoutMs);
    const long readBefore = treeReadBytes(pid);
    int shown = 0;
    for (int i = 0; i < places.otherPosts; ++i) {
        before = grab(TopStrip);
        QElapsedTimer clock;
        clock.start();
        if (board::postMessage(other, QStringLiteral("bench other post %1").arg(i))
            != board::PostResult::Posted)
            std::fprintf(stderr, "the other workstation's post failed\n");
        shown += until(clock, TopStrip,
                       [&](const QImage &top) { return top != before && showsText(top); })
                 >= 0;
        pause(300);
    }
    if (shown > 0)
        figures.readPerPostKiB = (treeReadBytes(pid) - readBefore) / 1024.0 / shown;
    progress("read per post KiB", figures.readPerPostKiB);
    bench::endProgram(process);
    return figures;
}

// A program on an empty board: the memory of the engine's empty page (the bare view) and
// the program's own floor (ZepaChat).
bench::TreeMemory emptyPage(Program program, const QString &zepachat)
{
    QTemporaryDir folder;
    QTemporaryDir programFolder;
    const QString board = folder.filePath(QStringLiteral("BBS.htm"));
    QFile file(board);
    if (!file.open(QIODevice::WriteOnly) || file.write("<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n") < 0)
        return {};
    file.close();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (program == Program::ZepaChat) {
        const settings::SettingsStore store(programFolder.path());
        store.write(settings::LogFolder, folder.path());
        store.write(settings::UserName, QStringLiteral("佐藤"));
        store.write(settings::Colour, QStringLiteral("Blue"));
        const QString copy = programFolder.filePath(QStringLiteral("zepachat"));
        QFile::copy(zepachat, copy);
        process.start(copy, {});
    } else {
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("bare"), board, programFolder.path()});
    }
    if (!process.waitForStarted())
        return {};
    QElapsedTimer clock;
    clock.start();
    until(clock, WindowArea, showsAnything);
    pause(1000);
    waitIdle(static_cast<int>(process.processId()), TimeoutMs);
    const bench::TreeMemory memory = bench::treeMemory(
        static_cast<int>(process.processId()),
        program == Program::ZepaChat ? "ZepaChat empty" : "bare view empty");
    bench::endProgram(process);
    return memory;
}

int runDriver(const QList<int> &sizes, int repetitions, const QString &zepachat, bool withBare,
              int bareMax, const Places &places)
{
    QTemporaryDir boards;
    for (const Program program : {Program::Bare, Program::ZepaChat}) {
        if (program == Program::Bare && !withBare)
            continue;
        const bench::TreeMemory memory = emptyPage(program, zepachat);
        std::printf("%s, empty board: memory %.0f MB (PSS), %.0f MB (RSS), %.0f MB (pages)\n",
                    program == Program::Bare ? "bare view" : "ZepaChat", memory.pssKiB / 1024.0,
                    memory.rssKiB / 1024.0, memory.distinctKiB / 1024.0);
        std::fflush(stdout);
    }
    std::printf("%8s  %-14s %10s %10s %8s\n", "posts", "measure", "ZepaChat", "bare view", "ratio");
    for (const int posts : sizes) {
        const QString board = boards.filePath(QStringLiteral("board-%1.htm").arg(posts));
        if (!writeBoard(board, posts)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(board));
            return 1;
        }
        std::map<Program, std::vector<Figures>> runs;
        for (int r = 0; r < repetitions; ++r) {
            // Alternating order, so neither program always runs on a warmer machine.
            const Program first = r % 2 ? Program::Bare : Program::ZepaChat;
            const Program second = r % 2 ? Program::ZepaChat : Program::Bare;
            for (const Program program : {first, second}) {
                if (program == Program::ZepaChat || (withBare && posts <= bareMax))
                    runs[program].push_back(runOnce(program, zepachat, board, places));
            }
        }
        auto row = [&](const char *name, double Figures::*field, const char *unit) {
            std::vector<double> zepa, bare;
            for (const Figures &f : runs[Program::ZepaChat])
                zepa.push_back(f.*field);
            for (const Figures &f : runs[Program::Bare])
                bare.push_back(f.*field);
            const double z = median(zepa), b = median(bare);
            std::printf("%8d  %-14s %8.0f%s %8.0f%s %8.2f\n", posts, name, z, unit, b, unit,
                        b > 0 ? z / b : 0.0);
            std::fflush(stdout);
        };
        row("window", &Figures::window, "ms");
        row("first paint", &Figures::firstPaint, "ms");
        row("interactive", &Figures::interactive, "ms");
        row("first scroll", &Figures::firstScroll, "ms");
        row("last post", &Figures::lastPost, "ms");
        row("after window", &Figures::lastPostAfterWindow, "ms");
        row("own post", &Figures::ownPost, "ms");
        row("other post", &Figures::otherPost, "ms");
        row("other told", &Figures::otherTold, "ms");
        row("read per post", &Figures::readPerPostKiB, "KB");
        row("memory (PSS)", &Figures::memoryMiB, "MB");
        row("memory (RSS)", &Figures::memoryRssMiB, "MB");
        row("memory (pages)", &Figures::memoryPagesMiB, "MB");
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    if (arguments.value(1) == QLatin1String("bare"))
        return runBare(arguments.value(2), arguments.value(3));

    QList<int> sizes{10000, 100000, 1000000};
    int bareMax = 100000;
    Places places;
    int repetitions = 3;
    QString zepachat = QStringLiteral(ZEPACHAT_PATH);
    bool withBare = true;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString &size : arguments[i + 1].split(QLatin1Char(',')))
                sizes.append(size.toInt());
        } else if (arguments[i] == QLatin1String("--repetitions")) {
            repetitions = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--program")) {
            zepachat = arguments[i + 1];
        } else if (arguments[i] == QLatin1String("--bare-max")) {
            bareMax = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--dir")) {
            places.dir = arguments[i + 1];
        } else if (arguments[i] == QLatin1String("--other-dir")) {
            places.otherDir = arguments[i + 1];
        } else if (arguments[i] == QLatin1String("--other-posts")) {
            places.otherPosts = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--only")) {
            withBare = arguments[i + 1] != QLatin1String("zepachat");
        }
    }
    return runDriver(sizes, repetitions, zepachat, withBare, bareMax, places);
}
