// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_presence.h"

#include "autostart.h"
#include "desktop_tray.h"
#include "window_activation.h"
#include "window_services.h"

#include <QGuiApplication>
#include <QWindow>

namespace platform {

// Links the tray, the start-at-login entry and the program's windows. A window's call for
// attention sets the unread flag of its role, focus reaching that window clears it, and the tray
// is then told both flags. In the other direction, the tray's signals raise or open windows,
// switch autostart or end the program. The signals are connected at construction, but the tray
// looks for a host only after startTray().
DesktopPresence::DesktopPresence(WindowServices &services, Autostart *autostart, QObject *parent)
    : QObject(parent), m_services(services), m_autostart(autostart),
      m_tray(new DesktopTray(this))
{
    connect(&m_services, &WindowServices::attentionRequested, this,
            &DesktopPresence::attentionAsked);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &DesktopPresence::windowActivated);
    connect(m_tray, &DesktopTray::clicked, this, [this] { bringUpMain(); });
    connect(m_tray, &DesktopTray::openBoardAsked, this, [this] { bringUpMain(); });
    connect(m_tray, &DesktopTray::openHotlineAsked, this, &DesktopPresence::bringUpHotline);
    connect(m_tray, &DesktopTray::startAtLoginAsked, this, &DesktopPresence::setStartAtLogin);
    connect(m_tray, &DesktopTray::endAsked, &m_services, &WindowServices::endProgram);
}

DesktopPresence::~DesktopPresence() = default;

void DesktopPresence::bringUpMain(const QString &activationToken)
{
    // An open board comes before an open hotline, and a board is created only when neither exists.
    Window *main = m_services.window(WindowRole::Board);
    if (!main)
        main = m_services.window(WindowRole::Hotline);
    if (!main)
        main = m_services.show(WindowRole::Board);
    if (main)
        bringToFront(*main, activationToken);
}

void DesktopPresence::bringUpHotline()
{
    if (Window *board = m_services.window(WindowRole::Board)) {
        // As its close box closes it: a post under way lands (or brings its text back)
        // before the window goes.
        board->close();
    }
    if (Window *hotline = m_services.show(WindowRole::Hotline))
        bringToFront(*hotline, {});
}

void DesktopPresence::startTray()
{
    // Set before start(), so that the menu, built once a tray answers, already has the right check
    // mark.
    if (m_autostart)
        m_tray->setStartAtLogin(m_autostart->isOn());
    m_tray->start();
}

void DesktopPresence::attentionAsked(WindowRole role)
{
    if (role == WindowRole::Board)
        m_postsUnread = true;
    else if (role == WindowRole::Hotline)
        m_linesUnread = true;
    Window *hotline = m_services.window(WindowRole::Hotline);
    // Connects once per hotline window, however often it asks. A hotline destroyed before it gains
    // focus would otherwise leave its mark in the tray.
    if (role == WindowRole::Hotline && hotline && hotline != m_watchedHotline) {
        m_watchedHotline = hotline;
        connect(hotline, &QObject::destroyed, this, [this] {
            m_linesUnread = false;
            showUnread();
        });
    }
    showUnread();
}

void DesktopPresence::windowActivated(QWindow *window)
{
    // Null means no window of the program has focus. It must not reach the comparison below, where
    // a window without a native handle yet would match it.
    if (!window)
        return;
    const auto isWindowOf = [this, window](WindowRole role) {
        const Window *of = m_services.window(role);
        return of && of->windowHandle() == window;
    };
    if (isWindowOf(WindowRole::Board))
        m_postsUnread = false;
    if (isWindowOf(WindowRole::Hotline))
        m_linesUnread = false;
    showUnread();
}

void DesktopPresence::showUnread()
{
    // The tray ignores unchanged flags, so calling this on every focus change redraws nothing
    // needlessly.
    m_tray->setUnread(m_postsUnread, m_linesUnread);
}

void DesktopPresence::setStartAtLogin(bool on)
{
    if (m_autostart) {
        m_autostart->setOn(on);
        on = m_autostart->isOn();
    }
    // The check mark shows what holds, also when the entry could not be written.
    m_tray->setStartAtLogin(on);
}

} // namespace platform
