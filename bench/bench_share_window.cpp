// SPDX-License-Identifier: GPL-3.0-or-later
// The board window on the test share's guest share through Samba's client library (no
// mount named): an idle window's SMB traffic, shown and minimised, and the delay from
// another workstation's post being told as posted to the post in the shown page.
//
//   unshare -n bash -c 'ip link set lo up; tools/smb-share.sh run --no-gvfs -- \
//       tools/with-display.sh build/bench/bench_share_window [IDLE_SECONDS] [POSTS] [BOARD_POSTS]'
//
// In a network namespace of its own the loopback's counters carry only the share's traffic:
// the server, this process and the fixture's two idle smbnetfs mounts, whose own traffic is
// measured first, with no window, and taken off ("window" figures).
#include "board_page_copy.h"
#include "board_view.h"
#include "board_window.h"
#include "dialogs.h"
#include "loopback_counters.h"
#include "path_resolver.h"
#include "settings_store.h"
#include "share_connector.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"
#include "smb_folder_watcher.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

QString stateText(const QString &name)
{
    QFile file(qEnvironmentVariable("ZEPA_SHARE_STATE") + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Rate
{
    double bytes = 0;
    double packets = 0;
};

Rate idleFor(int seconds)
{
    const testing::Wire before;
    runFor(seconds * 1000);
    const testing::Wire wire = before.since();
    return {double(wire.bytes) / seconds, double(wire.packets) / seconds};
}

class QuietDialogs final : public platform::Dialogs
{
public:
    void messageBox(QWidget *, const QString &, const QString &, platform::MessageIcon) override
    {
        ++messages;
    }
    std::optional<QString> pickFolder(QWidget *, const QString &) override { return {}; }
    std::optional<QString> openFile(QWidget *) override { return {}; }
    int messages = 0;
};

const QByteArray Header = "<HTML>\r\n<BODY>\r\n";
const QByteArray Footer = "</BODY>\r\n</HTML>\r\n";

QByteArray post(const QByteArray &who, int number)
{
    return "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n<FONT COLOR=Blue>" + who
           + "</FONT> >message " + QByteArray::number(number)
           + "\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
}

// The board of `posts` posts on the server's disk, in a folder the guest may write.
bool writeBoard(const QString &folder, QByteArray &board, int posts)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // The guest (nobody) writes there too, as the other workstation.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    board = Header;
    for (int i = posts; i > 0; --i)
        board += post("old", i);
    board += Footer;
    QFile file(folder + u"/BBS.htm"_qs);
    return file.open(QIODevice::WriteOnly) && file.write(board) == board.size();
}

void printIdle(const char *what, int seconds, const Rate &rate, const Rate &fixture)
{
    std::printf("idle window %s, %d s: %.1f bytes/s, %.2f packets/s; window %.1f bytes/s, "
                "%.2f packets/s\n",
                what, seconds, rate.bytes, rate.packets, rate.bytes - fixture.bytes,
                rate.packets - fixture.packets);
}

// The idle window's traffic, shown and then minimised.
void idleWindow(board::BoardWindow &window, int seconds, const Rate &fixture)
{
    auto *view = window.findChild<board::BoardView *>();
    {
        QEventLoop loop;
        QObject::connect(view, &platform::WebView::loadFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    runFor(3000); // settled: index, the first looks, the watcher's start
    auto *watcher = window.findChild<platform::SmbFolderWatcher *>();
    std::printf("board shown: %s; %s\n",
                view->pageState().missing == board::BoardMissing::None && view->pageState().index
                    ? "yes"
                    : "no",
                !watcher ? "no watcher"
                : watcher->mode() == platform::SmbFolderWatcher::Mode::Notified ? "notified"
                                                                                : "polling");
    printIdle("shown", seconds, idleFor(seconds), fixture);
    window.showMinimized();
    runFor(2000);
    printIdle("minimised", seconds, idleFor(seconds), fixture);
    window.showNormal();
    runFor(2000);
}

using Clock = std::chrono::steady_clock;

// One post of another workstation (a client and context of its own): from being told as
// posted (its replace returned) to the post's insertion into the shown page; nothing when
// it was not shown by insertion within 10 s.
std::optional<double> otherPost(board::BoardView &view, const platform::ShareAddress &address,
                                const std::shared_ptr<platform::ShareLogins> &logins,
                                const QByteArray &board)
{
    std::atomic<bool> done{false};
    Clock::time_point told;
    Clock::time_point shownAt;
    bool inserted = false;
    const QMetaObject::Connection connection =
        QObject::connect(&view, &board::BoardView::newPostsInserted, &view, [&] {
            shownAt = Clock::now();
            inserted = true;
        });
    std::thread poster([&] {
        const auto folder = platform::smbBoardFolder(address, logins);
        std::unique_ptr<platform::FolderFileHandle> file;
        static_cast<void>(folder->remove(u"BBS.htm.new"_qs)); // a refused replace's leftover
        if (folder->createNew(u"BBS.htm.new"_qs, file) && file->write(board) && file->close()) {
            // As a post does: a replace refused while a reader holds the board is tried
            // again a moment later.
            for (int tries = 0; tries < 40; ++tries) {
                const platform::FolderResult renamed = folder->rename(
                    u"BBS.htm.new"_qs, u"BBS.htm"_qs, platform::BoardFolder::Replacing::Yes);
                if (renamed) {
                    told = Clock::now();
                    break;
                }
                if (renamed.error != platform::FolderError::HeldOpen)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && !(done && inserted))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    poster.join();
    QObject::disconnect(connection);
    if (!inserted || told == Clock::time_point())
        return std::nullopt;
    return std::max(0.0, std::chrono::duration<double, std::milli>(shownAt - told).count());
}

void otherPosts(board::BoardView &view, const QString &logFolder, QByteArray &board, int posts)
{
    const platform::ShareAddress address = platform::parseShareName(logFolder).address;
    auto logins = std::make_shared<platform::ShareLogins>();
    if (platform::reachShare(address, *logins, nullptr, {}).access != platform::ShareAccess::Reached) {
        std::printf("the other workstation does not reach the share\n");
        return;
    }
    std::vector<double> delays;
    for (int i = 1; i <= posts; ++i) {
        board.insert(Header.size(), post("other", i));
        if (const std::optional<double> delay = otherPost(view, address, logins, board))
            delays.push_back(*delay);
        runFor(500);
    }
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        std::printf("another workstation's post: none of %d shown by insertion\n", posts);
        return;
    }
    std::printf("another workstation's post, told as posted to shown in the page, %zu of %d "
                "shown by insertion: median %.0f ms, worst %.0f ms\n",
                delays.size(), posts, delays[delays.size() / 2], delays.back());
}


bool runShareScript(const QString &action)
{
    QProcess script;
    script.start(u"tools/smb-share.sh"_qs, {action, qEnvironmentVariable("ZEPA_SHARE_STATE")});
    return script.waitForFinished(30000) && script.exitCode() == 0;
}

// Waits until the shown page tells `missing`; false after 60 s.
bool waitForPage(board::BoardView &view, board::BoardMissing missing)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && view.pageState().missing != missing)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return view.pageState().missing == missing;
}

// The server stopped under the open window, then started: from the server's return (its
// start script ended) to the board shown again.
void serverReturn(board::BoardView &view)
{
    if (!runShareScript(u"stop-server"_qs) || !waitForPage(view, board::BoardMissing::Unreachable)) {
        std::printf("server stopped: the page did not tell it\n");
        runShareScript(u"start-server"_qs);
        return;
    }
    if (!runShareScript(u"start-server"_qs))
        return;
    QElapsedTimer back;
    back.start();
    while (back.elapsed() < 60000 && view.pageState().missing != board::BoardMissing::None)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    std::printf("server back to the board shown again: %lld ms\n", back.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int posts = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int boardPosts = argc > 3 ? std::max(1, atoi(argv[3])) : 1000;
    const QString port = stateText(u"port"_qs);
    const QString exported = stateText(u"export-guest"_qs);
    QByteArray board;
    if (port.isEmpty() || exported.isEmpty()
        || !writeBoard(exported + u"/bench"_qs, board, boardPosts)) {
        std::fprintf(stderr, "run through tools/smb-share.sh run (see the top comment)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A workstation with no mount at all (ZEPA_BENCH_MOUNTS=1: the fixture's smbnetfs
    // mounts are looked at too, where the library cannot reach the share).
    std::optional<platform::ScopedShareEnvironment> noMounts;
    if (qEnvironmentVariable("ZEPA_BENCH_MOUNTS") != u"1"_qs)
        noMounts.emplace(platform::ShareEnvironment{{}, QDir::tempPath() + u"/zepa-no-runtime"_qs});
    const Rate fixture = idleFor(idleSeconds);
    std::printf("fixture alone (server, 2 idle smbnetfs mounts), %d s: %.1f bytes/s, "
                "%.2f packets/s\n",
                idleSeconds, fixture.bytes, fixture.packets);

    QTemporaryDir programFolder;
    const settings::SettingsStore settings(programFolder.path());
    const QString logFolder = u"smb://127.0.0.1:%1/guest/bench"_qs.arg(port);
    settings.write(settings::LogFolder, logFolder);
    settings.write(settings::UserName, u"bench"_qs);
    settings.write(settings::Colour, u"Blue"_qs);
    QuietDialogs dialogs;
    platform::WindowServices services(dialogs);
    services.registerWindow(platform::WindowRole::Board, [&settings](platform::WindowServices &s) {
        return new board::BoardWindow(s, settings);
    });
    auto *window = static_cast<board::BoardWindow *>(services.show(platform::WindowRole::Board));
    std::printf("board of %d posts (%lld bytes) at %s\n", boardPosts, qint64(board.size()),
                qPrintable(logFolder));
    idleWindow(*window, idleSeconds, fixture);
    otherPosts(*window->findChild<board::BoardView *>(), logFolder, board, posts);
    serverReturn(*window->findChild<board::BoardView *>());
    services.unload(platform::WindowRole::Board);
    return 0;
}
