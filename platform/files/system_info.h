#pragma once
// What the program asks of the machine it runs on.

#include <QString>

namespace platform {

// The host's short name (up to the first dot), or the empty text when there is none.
QString computerName();

// The folder of the path the program was started by (links kept), without a closing
// separator (except at the root).
QString programFolder();

// Whether the program runs with root's rights.
[[nodiscard]] bool runsAsRoot();

} // namespace platform
