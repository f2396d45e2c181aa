// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line, answered on the terminal before anything that needs a display starts:
// the program's own options (--help, --version) and the usage for anything it does not
// take; Qt's own options (-platform, -style, -session ...) go on to Qt.

#include <cstdio>
#include <optional>

namespace app {

// Exit statuses of an answer on the terminal.
namespace exit_status {
constexpr int Success = 0;
constexpr int OutputFailed = 1;
constexpr int Usage = 2;
} // namespace exit_status

// Nothing when the program is to start; otherwise the answer was written (the help and the
// version on `out`, the usage for a wrong command line on `err`) and this is the exit
// status. Nothing here touches the disk.
std::optional<int> answerCommandLine(int argc, const char *const argv[], std::FILE *out,
                                     std::FILE *err);

} // namespace app
