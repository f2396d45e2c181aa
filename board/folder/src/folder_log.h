// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The logging category of opening the board's folder.

#include <QLoggingCategory>

namespace board {

Q_DECLARE_LOGGING_CATEGORY(folderLog)

} // namespace board
