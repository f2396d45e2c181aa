// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_presence.h"

#include "window_activation.h"
#include "window_services.h"

namespace platform {

DesktopPresence::DesktopPresence(WindowServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

DesktopPresence::~DesktopPresence() = default;

void DesktopPresence::bringUpMain(const QString &activationToken)
{
    Window *main = m_services.window(WindowRole::Board);
    if (!main)
        main = m_services.window(WindowRole::Hotline);
    if (!main)
        main = m_services.show(WindowRole::Board);
    if (main)
        bringToFront(*main, activationToken);
}

} // namespace platform
