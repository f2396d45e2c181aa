// SPDX-License-Identifier: GPL-3.0-or-later
#include "folder_log.h"

namespace board {

Q_LOGGING_CATEGORY(folderLog, "zepa.board.folder", QtWarningMsg)

} // namespace board
