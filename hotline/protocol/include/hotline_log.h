// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline's logging category, "zepa.hotline": refused and failed connections, with the
// socket's reason, which the user's message box does not show.

#include <QLoggingCategory>

namespace hotline {

Q_DECLARE_LOGGING_CATEGORY(hotlineLog)

} // namespace hotline
