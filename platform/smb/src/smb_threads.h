// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Makes Samba's client library safe for several threads, each with its own context.

namespace platform {

// Once per process, before the first context: the library keeps its stack of temporary
// allocations in one global unless it is given thread-local storage and mutexes (its
// smbc_thread_posix() does this, but Debian's library does not export it). Without them
// two threads in the library at once corrupt that stack and the process aborts.
void enableSmbThreads();

} // namespace platform
