// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's session bus, which notifications and the tray icon go through. Where none is
// set (a plain X session, a terminal over ssh), the bus library would start a bus of its own
// (dbus-launch), which then starts a notification service, and both outlive the program:
// the program then does without the bus instead.

#include <QProcessEnvironment>

namespace platform {

// Whether `environment` names a session bus: DBUS_SESSION_BUS_ADDRESS, or the bus socket
// in the user's runtime folder ($XDG_RUNTIME_DIR/bus) that the bus library finds by itself.
[[nodiscard]] bool sessionBusKnown(const QProcessEnvironment &environment);
[[nodiscard]] bool sessionBusKnown();

// Where no session bus is known, sets this process's DBUS_SESSION_BUS_ADDRESS to one that
// leads nowhere, so that nothing here or in the processes it starts launches a bus. Called
// first in main, before anything (the application object's accessibility bridge and
// platform theme, the web engine) may ask for the bus. True when it did so.
bool keepBusFromBeingLaunched();

} // namespace platform
