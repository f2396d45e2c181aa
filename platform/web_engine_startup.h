#pragma once
// What QtWebEngine needs before the application object exists.

namespace platform {

// Turns the engine's sandbox off when the program runs as root, where the engine will not
// start with it, and lets the engine share its graphics contexts with the widgets. Call
// before the QApplication is made.
void prepareWebEngine();

} // namespace platform
