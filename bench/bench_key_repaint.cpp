// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the windows' answer while the board is slow or busy: the time from a key
// press to its repaint, in the board window and in the hotline window, (a) while posts
// run onto a big board on a share and (b) while another workstation holds the board's lock.
//
//   bench_key_repaint --share FOLDER --other FOLDER [--posts N] [--rounds N]
//
// FOLDER and the --other FOLDER are one shared folder as two workstations reach it (the
// two mounts of tools/smb-share.sh). The board of N posts (default 100,000) is made in a
// folder of its own there; the lock of (b) is made through the other mount by a process of
// its own. The board window's view shows a small local board, so that the engine's layout
// of a huge page is not measured; the posts go to the big board, which the log folder
// setting names from the first post on.
//
// A typist thread presses a key every 20 ms, in turn into the board window's address box
// and the hotline window's input box, as a user who keeps typing does, whatever the
// windows' thread is doing. A key's time runs from the moment the typist hands it over to
// the paint of its box after the key was handled.

#include "board_window.h"
#include "dialogs.h"
#include "hotline_protocol.h"
#include "hotline_window.h"
#include "settings_store.h"
#include "web_engine_startup.h"
#include "web_view.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace {

constexpr qsizetype BlockSize = 256 * 1024;
constexpr int KeyIntervalMs = 20;

QElapsedTimer g_clock;

qint64 nowNs()
{
    return g_clock.nsecsElapsed();
}

// A board of `posts` posts as the program writes them, written block by block.
bool buildBoard(const QString &path, int posts)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray post = "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n"
                            "<FONT COLOR=Blue>Sato</FONT> >Lunch at noon? #";
    const QByteArray postEnd = "\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
    QByteArray block = "<HTML>\r\n<BODY>\r\n";
    for (int i = posts; i >= 1; --i) {
        block += post + QByteArray::number(i) + postEnd;
        if (block.size() >= BlockSize) {
            if (file.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    block += "</BODY>\r\n</HTML>\r\n";
    return file.write(block) == block.size() && file.flush();
}

// Message boxes answered at once, counted.
class CountingDialogs final : public platform::Dialogs
{
public:
    void messageBox(QWidget *, const QString &, const QString &, platform::MessageIcon) override
    {
        ++messages;
        if (onMessage)
            onMessage();
    }
    std::optional<QString> pickFolder(QWidget *, const QString &) override { return {}; }
    std::optional<QString> openFile(QWidget *) override { return {}; }

    int messages = 0;
    std::function<void()> onMessage;
};

// Times each key from its hand-over to the next paint of its box after it was handled.
class KeyProbe final : public QObject
{
public:
    void watch(QLineEdit *box)
    {
        box->installEventFilter(this);
        m_handedOver[box];
    }

    // Called by the typist thread.
    void handedOver(QObject *box)
    {
        QMutexLocker lock(&m_mutex);
        m_handedOver[box].push_back(nowNs());
    }

    // Samples of keys handed over from `from` on, per box, in milliseconds.
    void startMeasuring(qint64 from)
    {
        m_from = from;
        m_until = std::numeric_limits<qint64>::max();
        m_samples.clear();
    }
    void stopMeasuring(qint64 until) { m_until = until; }
    const std::vector<double> &samples(QObject *box) { return m_samples[box]; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            QMutexLocker lock(&m_mutex);
            auto &queue = m_handedOver[watched];
            if (!queue.empty()) {
                m_handled[watched].push_back(queue.front());
                queue.pop_front();
            }
        } else if (event->type() == QEvent::Paint) {
            const qint64 painted = nowNs();
            for (const qint64 handedOver : m_handled[watched]) {
                if (handedOver >= m_from && handedOver <= m_until)
                    m_samples[watched].push_back(double(painted - handedOver) / 1e6);
            }
            m_handled[watched].clear();
        }
        return false;
    }

private:
    QMutex m_mutex;
    std::map<QObject *, std::deque<qint64>> m_handedOver;
    std::map<QObject *, std::vector<qint64>> m_handled;
    std::map<QObject *, std::vector<double>> m_samples;
    qint64 m_from = 0;
    qint64 m_until = std::numeric_limits<qint64>::max();
};

// Presses keys into the boxes in turn until told to stop: a letter, then Backspace, so the
// box's text changes with every key and stays short.
class Typist final : public QThread
{
public:
    Typist(KeyProbe &probe, QList<QLineEdit *> boxes)
        : m_probe(probe), m_boxes(std::move(boxes)) { }
    void finish() { m_running = false; }

protected:
    void run() override
    {
        int n = 0;
        while (m_running) {
            QLineEdit *box = m_boxes.at(n % m_boxes.size());
            const bool letter = (n / m_boxes.size()) % 2 == 0;
            const int key = letter ? Qt::Key_A : Qt::Key_Backspace;
            const QString text = letter ? QStringLiteral("a") : QStringLiteral("\b");
            m_probe.handedOver(box);
            QCoreApplication::postEvent(box,
                                        new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
            QCoreApplication::postEvent(
                box, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
            ++n;
            QThread::msleep(KeyIntervalMs);
        }
    }

private:
    KeyProbe &m_probe;
    QList<QLineEdit *> m_boxes;
    std::atomic<bool> m_running{true};
};

struct Figures
{
    size_t count = 0;
    double median = 0;
    double max = 0;
};

Figures figures(std::vector<double> samples)
{
    Figures f;
    f.count = samples.size();
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    f.median = samples[samples.size() / 2];
    f.max = samples.back();
    return f;
}

// Runs the event loop for `ms` milliseconds.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString argument(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    g_clock.start();
    const QStringList args = application.arguments();
    const QString share = argument(args, QStringLiteral("--share"));
    const QString other = argument(args, QStringLiteral("--other"));
    const int posts = argument(args, QStringLiteral("--posts"), QStringLiteral("100000")).toInt();
    const int rounds = argument(args, QStringLiteral("--rounds"), QStringLiteral("5")).toInt();
    if (share.isEmpty() || other.isEmpty()) {
        std::fputs("usage: bench_key_repaint --share FOLDER --other FOLDER [--posts N] "
                   "[--rounds N]\n",
                   stderr);
        return 64;
    }

    const QString boardFolderName =
        QStringLiteral("bench-key-repaint-%1").arg(QCoreApplication::applicationPid());
    const QString bigFolder = share + QLatin1Char('/') + boardFolderName;
    const QString lockThroughOther =
        other + QLatin1Char('/') + boardFolderName + QStringLiteral("/BBS.htm.lock");
    if (!QDir().mkpath(bigFolder) || !buildBoard(bigFolder + QStringLiteral("/BBS.htm"), posts)) {
        std::fprintf(stderr, "cannot make the board in %s\n", qPrintable(bigFolder));
        return 1;
    }
    QTemporaryDir programFolder;
    QTemporaryDir smallFolder;
    if (!buildBoard(smallFolder.filePath(QStringLiteral("BBS.htm")), 3))
        return 1;
    const settings::SettingsStore settings(programFolder.path());
    settings.write(settings::LogFolder, smallFolder.path());
    settings.write(settings::UserName, QStringLiteral("bench"));
    settings.write(settings::Colour, QStringLiteral("Blue"));

    CountingDialogs dialogs;
    platform::WindowServices services(dialogs);
    // The view keeps the small board: the live board does not look on its own.
    services.registerWindow(platform::WindowRole::Board, [&settings](platform::WindowServices &s) {
        return new board::BoardWindow(s, settings, board::PostTimes{}, std::chrono::hours(1));
    });
    services.registerWindow(
        platform::WindowRole::Hotline, [&settings](platform::WindowServices &s) {
            return new hotline::HotlineWindow(s, settings, hotline::HotlinePort);
        });
    auto *boardWindow =
        static_cast<board::BoardWindow *>(services.show(platform::WindowRole::Board));
    {
        QEventLoop loop;
        QObject::connect(boardWindow->findChild<platform::WebView *>(),
                         &platform::WebView::loadFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    auto *hotlineWindow =
        static_cast<hotline::HotlineWindow *>(services.show(platform::WindowRole::Hotline));
    hotlineWindow->move(boardWindow->width() + 20, 0);
    settings.write(settings::LogFolder, bigFolder);
    runFor(500);

    KeyProbe probe;
    // The boxes as a user's tools find them: by the name read out, or the object name.
    const auto boardBox = [boardWindow](const QString &name) {
        for (auto *box : boardWindow->findChildren<QLineEdit *>())
            if (box->accessibleName() == name)
                return box;
        return static_cast<QLineEdit *>(nullptr);
    };
    QLineEdit *addressBox = boardBox(QStringLiteral("ｱﾄﾞﾚｽ"));
    auto *inputBox = hotlineWindow->findChild<QLineEdit *>(QStringLiteral("inputBox"));
    probe.watch(addressBox);
    probe.watch(inputBox);
    Typist typist(probe, {addressBox, inputBox});
    typist.start();
    runFor(300);

    QLineEdit *writeBox = boardBox(QStringLiteral("書き込み"));
    // Presses Enter in the write box and runs the loop until `ended` holds; the keys handed
    // over meanwhile count.
    auto measure = [&](const std::function<bool()> &ended, std::vector<double> &board,
                       std::vector<double> &hotline, double &postMs) {
        writeBox->setText(QStringLiteral("bench post"));
        const qint64 from = nowNs();
        probe.startMeasuring(from);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (ended())
                loop.quit();
        });
        QObject::connect(writeBox, &QLineEdit::textChanged, &loop, [&] {
            if (ended())
                loop.quit();
        });
        dialogs.onMessage = [&] { loop.quit(); };
        check.start(5);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        QCoreApplication::postEvent(writeBox, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return,
                                                            Qt::NoModifier, QStringLiteral("\r")));
        loop.exec();
        dialogs.onMessage = nullptr;
        const qint64 until = nowNs();
        postMs += double(until - from) / 1e6;
        probe.stopMeasuring(until);
        // The keys handed over up to the end are handled and painted.
        runFor(400);
        const auto &b = probe.samples(addressBox);
        const auto &h = probe.samples(inputBox);
        board.insert(board.end(), b.begin(), b.end());
        hotline.insert(hotline.end(), h.begin(), h.end());
    };

    std::vector<double> postBoard, postHotline, busyBoard, busyHotline;
    double postMs = 0, busyMs = 0;
    for (int round = 0; round < rounds; ++round) {
        measure([&] { return writeBox->text().isEmpty(); }, postBoard, postHotline, postMs);
    }
    const int busyRounds = std::max(1, rounds / 2);
    for (int round = 0; round < busyRounds; ++round) {
        // Another workstation holds the lock: a process of its own, through the other mount.
        if (QProcess::execute(QStringLiteral("mkdir"), {lockThroughOther}) != 0) {
            std::fprintf(stderr, "cannot make the lock %s\n", qPrintable(lockThroughOther));
            return 1;
        }
        runFor(1500); // the first mount sees the new folder
        const int before = dialogs.messages;
        // A lock folder that names no holder is waited for until it is stale by the server's
        // clock and then taken over, unless the holder timeout comes first (busy).
        measure([&] { return dialogs.messages > before || writeBox->text().isEmpty(); }, busyBoard,
                busyHotline, busyMs);
        QProcess::execute(QStringLiteral("rmdir"), {lockThroughOther});
        runFor(1500);
    }
    typist.finish();
    typist.wait();

    std::printf("key press to repaint, %d posts on the share, a key every %d ms\n\n", posts,
                KeyIntervalMs);
    std::printf("| situation | window | keys | median ms | max ms |\n");
    std::printf("|---|---|--:|--:|--:|\n");
    const auto row = [](const char *situation, const char *window, std::vector<double> s) {
        const Figures f = figures(std::move(s));
        std::printf("| %s | %s | %zu | %.1f | %.1f |\n", situation, window, f.count, f.median,
                    f.max);
    };
    row("posting", "board", postBoard);
    row("posting", "hotline", postHotline);
    row("lock held elsewhere", "board", busyBoard);
    row("lock held elsewhere", "hotline", busyHotline);
    std::printf("\n%d posts took %.0f ms in all; %d posts behind the other lock %.0f ms in all;"
                " %d messages\n",
                rounds, postMs, busyRounds, busyMs, dialogs.messages);

    services.unload(platform::WindowRole::Board);
    services.unload(platform::WindowRole::Hotline);
    runFor(200);
    QDir(bigFolder).removeRecursively();
    return 0;
}
