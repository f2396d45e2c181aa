// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Brings a window to the front on the user's request from outside it (a notification's
// click, a second start, the tray): restored if minimised, shown, raised and made active,
// with the activation token that came with the request where the platform takes one
// (Wayland's xdg-activation). Where the window manager keeps the window back, it asks for
// the user's attention instead (its task bar entry flashes).

#include <QString>

#include <chrono>

class QWidget;

namespace platform {

// How long the window manager may take to make the window active before it counts as
// kept back.
inline constexpr std::chrono::milliseconds ActivationGrace{500};

void bringToFront(QWidget &window, const QString &activationToken,
                  std::chrono::milliseconds grace = ActivationGrace);

// The token this process was started with, for handing on to the copy already running:
// Wayland's XDG_ACTIVATION_TOKEN, or X11's startup id. Read before the application object
// exists, which takes them.
QString activationTokenOfThisStart();

} // namespace platform
