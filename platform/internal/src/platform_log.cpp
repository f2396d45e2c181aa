// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform_log.h"

namespace platform {

// Warnings and above only: a normal run prints nothing.
Q_LOGGING_CATEGORY(platformLog, "zepa.platform", QtWarningMsg)

} // namespace platform
