// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_log.h"

namespace board {

// Warnings and above only: a normal run prints nothing.
Q_LOGGING_CATEGORY(boardLog, "zepa.board", QtWarningMsg)

} // namespace board
