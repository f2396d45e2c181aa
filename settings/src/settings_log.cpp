// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_log.h"

namespace settings {

// Warnings and above only: a normal run prints nothing.
Q_LOGGING_CATEGORY(settingsLog, "zepa.settings", QtWarningMsg)

} // namespace settings
