// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotline_log.h"

namespace hotline {

// Warnings and above only: a normal run prints nothing.
Q_LOGGING_CATEGORY(hotlineLog, "zepa.hotline", QtWarningMsg)

} // namespace hotline
