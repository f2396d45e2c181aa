// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own texts in Japanese: dialog buttons, the file dialog, the context menus of the
// text boxes and of the web view.

namespace platform {

// Installs the Japanese catalogs into the running application, whatever the machine's
// locale. Call once, after the QApplication is made and before any window is. Without
// Qt's widget catalog the toolkit's texts stay English, a warning says so, and the program
// runs on.
void installJapaneseTranslations();

} // namespace platform
