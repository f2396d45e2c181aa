// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program offers the desktop outside its windows: it brings its main window up
// when asked from outside (a later start, the tray), and keeps the tray icon (where the
// desktop has a tray) showing whether posts or hotline lines are unread.
//
// The main window is the board window; while the hotline window is open the board window is
// not loaded (the hotline window takes its place until it closes), so a request for the
// board brings the hotline window up then, and its connection stays as it is. When neither
// is open (only the settings window is), the board window is loaded afresh and shown.
//
// Unread: a window that asks for the user's attention (a post of another workstation, a
// peer's line, while it is not active) has something unread until it is next active. The
// hotline's lines go with its window: once it is closed there is nothing left to read.

#include <QObject>
#include <QPointer>
#include <QString>

class QWindow;

namespace platform {

class Autostart;
class DesktopTray;
class WindowServices;
enum class WindowRole;

class DesktopPresence : public QObject
{
    Q_OBJECT
public:
    // `autostart` is the start at login that the tray's menu turns on and off; nothing for
    // a menu without that entry's effect.
    explicit DesktopPresence(WindowServices &services, Autostart *autostart = nullptr,
                             QObject *parent = nullptr);
    ~DesktopPresence() override;

    // Brings the main window up, with the activation token that came with the request.
    void bringUpMain(const QString &activationToken = {});
    // Brings the hotline window up; the board window goes first as its hotline button
    // makes it go (a post under way lands first).
    void bringUpHotline();

    // Looks for the desktop's tray, now and later.
    void startTray();
    DesktopTray *tray() const { return m_tray; }

    bool postsUnread() const { return m_postsUnread; }
    bool linesUnread() const { return m_linesUnread; }

private:
    void attentionAsked(WindowRole role);
    void windowActivated(QWindow *window);
    void showUnread();
    void setStartAtLogin(bool on);

    WindowServices &m_services;
    Autostart *m_autostart;
    DesktopTray *m_tray = nullptr;
    QPointer<QObject> m_watchedHotline;
    bool m_postsUnread = false;
    bool m_linesUnread = false;
};

} // namespace platform
