// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program asks of the machine it runs on.

#include <QString>

#include <optional>

namespace platform {

// The host's short name (up to the first dot), or the empty text when there is none.
QString computerName();

// The folder of the path the program was started by (links kept), without a closing
// separator (except at the root).
QString programFolder();

// The login name of the user the program runs as (the password database's), or the empty
// text when it has none.
QString loginName();

// Whether the program runs with root's rights.
[[nodiscard]] bool runsAsRoot();

// This process's id.
qint64 processId();

// When a process started, in the system's own count since boot: with its id it names one
// process, since a later process that gets the same id starts later. Nothing when there
// is no such process.
[[nodiscard]] std::optional<quint64> processStartTime(qint64 pid);

} // namespace platform
