// SPDX-License-Identifier: GPL-3.0-or-later
// Starts ZepaChat: the application, the window services and the board window.

#include "autostart.h"
#include "board_folder_opener.h"
#include "board_window.h"
#include "command_line.h"
#include "cp932.h"
#include "desktop_presence.h"
#include "dialogs.h"
#include "hotline_window.h"
#include "post_job.h"
#include "session_bus.h"
#include "settings_store.h"
#include "share_keyring.h"
#include "share_login_asker.h"
#include "share_logins.h"
#include "settings_window.h"
#include "single_instance.h"
#include "system_info.h"
#include "termination_signals.h"
#include "translations.h"
#include "web_engine_startup.h"
#include "window_activation.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Without code page 932 every character would become "?" on disk and on the wire.
const QString NoCp932Text =
    QStringLiteral("文字コード CP932 を変換できないため、ゼパチャットを起動できません。");
const QString NoCp932Title = QStringLiteral("ゼパチャット");

// Share names are reached through the share's own protocol with the run's logins: a
// Kerberos ticket, the keyring, guest, then the login box, asked from the event loop.
struct ShareAccess
{
    std::unique_ptr<platform::ShareLoginAsker> loginAsker;
    std::shared_ptr<const board::BoardFolderOpener> folders;
};

ShareAccess makeShareAccess(platform::Dialogs &dialogs)
{
    const auto logins = std::make_shared<platform::ShareLogins>();
    const std::shared_ptr<platform::ShareKeyring> keyring = platform::desktopKeyring();
    platform::ShareChainOptions chain;
    chain.tryKerberos = platform::userHasKerberosTicket();
    chain.userName = platform::loginName();
    ShareAccess access;
    access.loginAsker =
        std::make_unique<platform::ShareLoginAsker>(dialogs, logins, keyring, chain);
    access.folders = std::make_shared<const board::BoardFolderOpener>(
        logins, keyring, board::ShareOptions{chain.timeoutMs, chain.tryKerberos, chain.userName},
        board::askThroughEventLoop(*access.loginAsker));
    return access;
}

// The three windows, each made afresh whenever it is loaded.
void registerWindows(platform::WindowServices &services, const settings::SettingsStore &settings,
                     const std::shared_ptr<const board::BoardFolderOpener> &folders)
{
    services.registerWindow(platform::WindowRole::Board,
                            [&settings, folders](platform::WindowServices &s) {
                                return new board::BoardWindow(
                                    s, settings, {}, board::BoardWindow::DefaultFollowInterval,
                                    folders);
                            });
    services.registerWindow(platform::WindowRole::Settings,
                            [&settings, folders](platform::WindowServices &s) {
                                return new settings_window::SettingsWindow(s, settings, folders);
                            });
    services.registerWindow(
        platform::WindowRole::Hotline, [&settings](platform::WindowServices &s) {
            return new hotline::HotlineWindow(s, settings, hotline::HotlinePort);
        });
}

// Whether this is the one copy of its program folder; a later start has handed its request
// to the first and ends.
bool isFirstCopy(platform::SingleInstance &instance, const QString &activationToken)
{
    switch (instance.claim(activationToken)) {
    case platform::SingleInstance::Claim::HandedOver:
        return false;
    case platform::SingleInstance::Claim::Failed:
        std::fprintf(stderr, "zepachat: later starts cannot reach this one: %s\n",
                     qUtf8Printable(instance.errorString()));
        break;
    case platform::SingleInstance::Claim::First:
        break;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = app::answerCommandLine(argc, argv, stdout, stderr))
        return *answered;
    // Before anything may ask for the session bus.
    platform::keepBusFromBeingLaunched();
    platform::prepareWebEngine();
    const QString activationToken = platform::activationTokenOfThisStart();
    QApplication application(argc, argv);
    platform::installJapaneseTranslations();
    // The program ends when no window is loaded, which the window services decide.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::QtDialogs dialogs;
    if (!platform::cp932::isAvailable()) {
        std::fputs("zepachat: the C library's iconv cannot convert CP932; not starting\n", stderr);
        dialogs.messageBox(nullptr, NoCp932Text, NoCp932Title, platform::MessageIcon::Exclamation);
        return 1;
    }
    // One copy per program folder: a later start brings this one's window up and ends.
    platform::SingleInstance instance(platform::userRuntimeFolder(), platform::programFolder());
    if (!isFirstCopy(instance, activationToken))
        return 0;
    platform::WindowServices services(dialogs);
    // Start at login starts this copy: the program as it was started, in its program folder.
    platform::Autostart autostart = platform::Autostart::forSession(
        QStringLiteral("local.zepachat.zepachat"),
        QDir(platform::programFolder())
            .filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    platform::DesktopPresence presence(services, &autostart);
    QObject::connect(&instance, &platform::SingleInstance::requested, &presence,
                     &platform::DesktopPresence::bringUpMain);
    presence.startTray();
    const settings::SettingsStore settings(platform::programFolder());
    ShareAccess shares = makeShareAccess(dialogs);

    registerWindows(services, settings, shares.folders);

    QObject::connect(&services, &platform::WindowServices::allWindowsUnloaded, &application,
                     &QApplication::quit);
    // A log-out, a shutdown or Ctrl+C ends the program as closing its windows does: a post
    // under way lands (or brings its text back), its lock goes, the board's private copy
    // goes. Taken over before the first window, so a start-up's dialog is covered too; it
    // stays until the program's end, so a signal while the last posts finish is not fatal.
    platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &services,
                     &platform::WindowServices::endProgram);
    services.show(platform::WindowRole::Board);
    const int exitCode = QApplication::exec();
    // A post waiting for a login box that will not come now is told the box was cancelled.
    shares.loginAsker.reset();
    // A post whose window closed goes on to its end, so that it takes its lock folder and
    // its temporary file with it; posts are bounded in time.
    board::PostJob::waitForAll();
    return exitCode;
}
