// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings' logging category, "zepa.settings": values that could not be stored.

#include <QLoggingCategory>

namespace settings {

Q_DECLARE_LOGGING_CATEGORY(settingsLog)

} // namespace settings
