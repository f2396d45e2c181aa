// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The platform layer's logging category, "zepa.platform": failures of the system that the
// callers turn into a result and a message box, told here with the system's reason.

#include <QLoggingCategory>

namespace platform {

Q_DECLARE_LOGGING_CATEGORY(platformLog)

} // namespace platform
