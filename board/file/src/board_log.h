// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board's logging category, "zepa.board": posts that failed, with what they came to.

#include <QLoggingCategory>

namespace board {

Q_DECLARE_LOGGING_CATEGORY(boardLog)

} // namespace board
