// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An entry's state from a POSIX stat, as this computer's file system and Samba's client
// library both give it.

#include "board_folder.h"

struct stat;

namespace platform {

[[nodiscard]] EntryState entryStateOf(const struct stat &info);

} // namespace platform
