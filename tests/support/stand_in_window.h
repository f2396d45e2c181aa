// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window of another part of the program, as far as the window under test sees it: it
// loads, shows and unloads, and does nothing else.

#include "window_services.h"

namespace testing {

class StandInWindow final : public platform::Window
{
public:
    StandInWindow(platform::WindowServices &services, platform::WindowRole role)
        : platform::Window(services, role)
    {
    }
};

} // namespace testing
