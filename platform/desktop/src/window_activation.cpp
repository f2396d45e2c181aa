// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_activation.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace platform {

// Raises a window and, if it is still not active after the grace time, has the desktop mark it as
// wanting attention.
void bringToFront(QWidget &window, const QString &activationToken,
                  std::chrono::milliseconds grace)
{
    // Qt's Wayland plug-in hands this token to the compositor at the next activation, once.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // Clears only the minimized bit, so a maximized window comes back maximized.
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    // The window is the timer's context, so destroying it cancels the check.
    QTimer::singleShot(grace, &window, [target = QPointer<QWidget>(&window)] {
        if (target && !target->isActiveWindow())
            QApplication::alert(target);
    });
}

QString activationTokenOfThisStart()
{
    // The Wayland token wins; X11's startup ID is used only when that is empty.
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

} // namespace platform
