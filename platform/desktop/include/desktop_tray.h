// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's icon in the desktop's tray (StatusNotifierItem, through QSystemTrayIcon):
// its picture and tool tip show whether posts or hotline lines are unread, a click asks for
// the main window, and its menu opens the board or hotline window, turns start at login on
// and off, and ends the program. It is made where the desktop has a tray: at once, or when
// the tray's watcher (org.kde.StatusNotifierWatcher) comes to the session bus later. Where
// there is no session bus, or no tray, there is no icon and nothing else changes.

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace platform {

class DesktopTray : public QObject
{
    Q_OBJECT
public:
    explicit DesktopTray(QObject *parent = nullptr);
    ~DesktopTray() override;

    // Looks for the tray now and watches for it from then on.
    void start();
    bool hasIcon() const { return m_icon != nullptr; }
    // The icon's menu, once the icon is made.
    QMenu *menu() const { return m_menu.get(); }

    void setUnread(bool posts, bool lines);
    void setStartAtLogin(bool on);

    // The texts the icon shows; tests compare with them.
    static QString toolTipFor(bool posts, bool lines);

Q_SIGNALS:
    void iconMade();
    void clicked();
    void openBoardAsked();
    void openHotlineAsked();
    void startAtLoginAsked(bool on);
    void endAsked();

private:
    // D-Bus delivers the watcher's signal to a slot named by text.
    Q_SLOT void lookForTray();
    void makeIcon();
    void showUnread();

    bool m_watching = false;
    bool m_lookUnderWay = false;
    bool m_posts = false;
    bool m_lines = false;
    bool m_startAtLogin = false;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_startAtLoginAction = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
};

} // namespace platform
