// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What QtWebEngine needs before the application object exists.

namespace platform {

// Turns the engine's sandbox off when the program runs as root, where the engine will not
// start with it; lets the engine share its graphics contexts with the widgets; starts the
// engine in Japanese whatever the machine's locale; and keeps the engine's start-up report,
// its own log and the pages' console off the terminal. They come back with the logging
// rule QT_LOGGING_RULES="qt.webenginecontext.info=true" (the report),
// "qt.webenginecontext.warning=true" (the engine's warnings and errors) or "js=true"
// (the pages' console).
// Call before the QApplication is made.
void prepareWebEngine();

} // namespace platform
