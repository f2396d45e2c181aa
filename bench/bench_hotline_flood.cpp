// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the hotline window under a flood from a hostile peer: how long a key typed
// into the input box takes to show (key press to the box's repaint) before, during and
// after the flood, how long the window takes to swallow the flood, and the peak memory.
//
//   bench_hotline_flood [--limit SECONDS] [--scenario text|blankless]
//
// Scenarios: "text" is 10 MB of ordinary chat lines (Japanese and ASCII with blanks), one
// send per line, as fast as loopback takes them; "blankless" is 1 MB of ASCII without a
// blank or a line break, in one send. Each scenario runs in a child process of its own, so
// its peak memory (VmHWM) is its own. The real HotlineWindow is the host; the peer and the
// probe run on threads of their own, so a frozen window is measured, not waited for: a
// scenario that has not finished within the limit (default 150 s) reports what it saw.

#include "cp932.h"
#include "dialogs.h"
#include "hotline_connection.h"
#include "hotline_server.h"
#include "hotline_window.h"
#include "settings_store.h"
#include "transcript_box.h"
#include "window_services.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype TextFloodBytes = 10 * 1024 * 1024;
constexpr qsizetype BlanklessBytes = 1024 * 1024;
constexpr auto KeyInterval = std::chrono::milliseconds(100);
constexpr auto KeyIntervalDuringFlood = std::chrono::milliseconds(10);
constexpr int KeysBefore = 5;
constexpr int KeysAfter = 10;

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Message boxes would block the window under test; they are printed instead.
class PrintedDialogs final : public platform::Dialogs
{
public:
    void messageBox(QWidget *, const QString &text, const QString &title,
                    platform::MessageIcon) override
    {
        std::fprintf(stderr, "message box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
    std::optional<QString> pickFolder(QWidget *, const QString &) override { return {}; }
    std::optional<QString> openFile(QWidget *) override { return {}; }
};

// Answers the probe: notes when a probe key has reached the input box and when the box
// has painted after it. Runs on the GUI thread; the probe thread only reads.
class KeyWatch : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            m_keyPending = true;
        } else if (event->type() == QEvent::Paint && m_keyPending) {
            m_keyPending = false;
            {
                std::lock_guard lock(mutex);
                ++answered;
            }
            changed.notify_all();
        }
        return false;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int answered = 0; // under mutex

private:
    bool m_keyPending = false;
};

struct Latencies
{
    std::vector<double> ms;
    bool unanswered = false; // the last key had no answer when the scenario ended
    double unansweredMs = 0; // how long it had waited by then

    QByteArray summary() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        QByteArray out;
        if (sorted.empty())
            out = "none answered";
        else
            out = QByteArray::number(sorted.size()) + " keys, median "
                  + QByteArray::number(sorted[sorted.size() / 2], 'f', 1) + " ms, max "
                  + QByteArray::number(sorted.back(), 'f', 1) + " ms";
        if (unanswered)
            out +=
                ", one unanswered after " + QByteArray::number(unansweredMs / 1000, 'f', 1) + " s";
        return out;
    }
};

// The flood and where each send ends.
QByteArray textFlood(std::vector<qsizetype> &sendEnds)
{
    const QStringList lines = {
        QStringLiteral("花子> 今日の会議は十五時からです。 資料は共有フォルダに置きました。"),
        QStringLiteral("太郎>了解です、 少し遅れるかもしれません。"),
        QStringLiteral("Hanako> the printer on the second floor is out of paper again"),
        QStringLiteral("Taro> ok, I will bring some when I come up"),
    };
    QByteArray flood;
    flood.reserve(TextFloodBytes + 256);
    for (int i = 0; flood.size() < TextFloodBytes; ++i) {
        flood += platform::cp932::encode(lines[i % lines.size()] + QString::number(i));
        sendEnds.push_back(flood.size());
    }
    return flood;
}

// The peer: connects, reads the host's "0F1", then sends the sends one after another.
class FloodPeer
{
public:
    bool connectTo(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        char confirm[3];
        size_t got = 0;
        while (got < sizeof confirm) {
            const ssize_t n = ::read(m_fd, confirm + got, sizeof confirm - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    bool send(const char *data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }
    ~FloodPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};

int runScenario(QApplication &app, const QString &scenario, double limitSeconds)
{
    const bool text = scenario == QLatin1String("text");
    // One send per line for chat lines, one send for the blank-less run.
    std::vector<qsizetype> sendEnds;
    const QByteArray flood = text ? textFlood(sendEnds) : QByteArray(BlanklessBytes, 'x');
    if (!text)
        sendEnds.push_back(flood.size());
    const qsizetype floodChars = platform::cp932::decode(flood).size();

    QTemporaryDir dir;
    settings::SettingsStore store(dir.path());
    store.write(settings::Role, QStringLiteral("2"));
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    PrintedDialogs dialogs;
    platform::WindowServices services(dialogs);
    services.registerWindow(platform::WindowRole::Hotline, [&](platform::WindowServices &s) {
        return new hotline::HotlineWindow(s, store, port);
    });
    auto *window =
        qobject_cast<hotline::HotlineWindow *>(services.show(platform::WindowRole::Hotline));
    window->findChild<QComboBox *>(QStringLiteral("commandBox"))
        ->setEditText(QStringLiteral("待機状態"));
    window->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();

    KeyWatch watch;
    auto *inputBox = window->findChild<QLineEdit *>(QStringLiteral("inputBox"));
    inputBox->installEventFilter(&watch);

    const auto *transcript =
        window->findChild<hotline::TranscriptBox *>(QStringLiteral("transcript"));
    std::atomic<qsizetype> charsShown = 0;
    std::atomic<int> chunks = 0;
    std::atomic<qsizetype> transcriptSize = 0;
    std::atomic<qsizetype> largestChunk = 0;
    std::atomic<bool> allShown = false;
    Clock::time_point allShownAt;
    // The host's connection, as its server hands it over (the window takes it first).
    const auto countShown = [&](const QString &line) {
        charsShown += line.size();
        ++chunks;
        largestChunk = std::max(largestChunk.load(), line.size());
        transcriptSize = transcript->text().size();
        if (charsShown >= floodChars && !allShown) {
            allShownAt = Clock::now();
            allShown = true;
        }
    };
    QObject::connect(window->findChild<hotline::Server *>(), &hotline::Server::accepted, window,
                     [&](hotline::Connection *connection) {
                         QObject::connect(connection, &hotline::Connection::incomingLine, window,
                                          countShown);
                     });
    const long startKiB = statusKiB("VmRSS:");
    // Made here: the keyboard is a QObject of the GUI thread.
    const QInputDevice *keyboard = QInputDevice::primaryKeyboard();

    std::thread probe([&] {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(qint64(limitSeconds * 1000));
        bool timedOut = false;
        // One key into the box; its latency, or nothing when the deadline came first.
        const auto pressKey = [&](Latencies &into) {
            int answeredBefore;
            {
                std::lock_guard lock(watch.mutex);
                answeredBefore = watch.answered;
            }
            const Clock::time_point sent = Clock::now();
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QCoreApplication::postEvent(inputBox,
                                            new QKeyEvent(type, Qt::Key_A, Qt::NoModifier, 0, 0, 0,
                                                          QStringLiteral("a"), false, 1, keyboard));
            }
            std::unique_lock lock(watch.mutex);
            if (!watch.changed.wait_until(lock, deadline,
                                          [&] { return watch.answered > answeredBefore; })) {
                into.unanswered = true;
                into.unansweredMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                timedOut = true;
                return;
            }
            into.ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        };

        Latencies before, during, after;
        FloodPeer peer;
        if (!peer.connectTo(port)) {
            std::printf("%s: the peer could not connect\n", qPrintable(scenario));
            std::fflush(stdout);
            std::_Exit(1);
        }
        for (int i = 0; i < KeysBefore && !timedOut; ++i) {
            pressKey(before);
            std::this_thread::sleep_for(KeyInterval);
        }

        std::atomic<bool> sent = false;
        const Clock::time_point floodStart = Clock::now();
        Clock::time_point sentAt;
        std::thread sender([&] {
            qsizetype start = 0;
            for (const qsizetype end : sendEnds) {
                if (!peer.send(flood.constData() + start, end - start))
                    break;
                start = end;
            }
            sentAt = Clock::now();
            sent = true;
        });
        sender.detach();
        while (!timedOut && !(sent && allShown)) {
            pressKey(during);
            std::this_thread::sleep_for(KeyIntervalDuringFlood);
        }
        for (int i = 0; i < KeysAfter && !timedOut; ++i) {
            pressKey(after);
            std::this_thread::sleep_for(KeyInterval);
        }

        const auto seconds = [&](Clock::time_point t) {
            return std::chrono::duration<double>(t - floodStart).count();
        };
        std::printf("scenario %s: %lld bytes\n", qPrintable(scenario),
                    static_cast<long long>(flood.size()));
        std::printf("  key before the flood: %s\n", before.summary().constData());
        std::printf("  key during the flood: %s\n", during.summary().constData());
        std::printf("  key after the flood:  %s\n", after.summary().constData());
        std::printf("  transcript: %lld characters kept\n",
                    static_cast<long long>(transcriptSize.load()));
        if (sent)
            std::printf("  peer done sending after %.2f s\n", seconds(sentAt));
        else
            std::printf("  peer still sending at the limit\n");
        if (allShown)
            std::printf("  window took in everything after %.2f s, in %d chunks, the largest "
                        "%lld characters\n",
                        seconds(allShownAt), chunks.load(),
                        static_cast<long long>(largestChunk.load()));
        else
            std::printf("  window had taken in %lld of %lld characters at the limit\n",
                        static_cast<long long>(charsShown.load()),
                        static_cast<long long>(floodChars));
        std::printf("  memory: %ld MiB at the start, peak %ld MiB, %ld MiB at the end\n",
                    startKiB / 1024, statusKiB("VmHWM:") / 1024, statusKiB("VmRSS:") / 1024);
        std::fflush(stdout);
        // A frozen window never returns to its event loop: end here, not there.
        std::_Exit(timedOut ? 3 : 0);
    });
    probe.detach();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    double limitSeconds = 150;
    QString scenario;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--limit"))
            limitSeconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--scenario"))
            scenario = args[i + 1];
    }
    if (!scenario.isEmpty())
        return runScenario(app, scenario, limitSeconds);

    std::printf("Hotline window under a flood: a key typed into the input box, from the key\n"
                "press to the box's repaint. Limit per scenario: %.0f s.\n\n",
                limitSeconds);
    std::fflush(stdout);
    int failures = 0;
    for (const char *name : {"text", "blankless"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(),
                    {"--scenario", QString::fromLatin1(name), "--limit",
                     QString::number(limitSeconds), "-platform", QGuiApplication::platformName()});
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            ++failures;
        std::printf("\n");
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
