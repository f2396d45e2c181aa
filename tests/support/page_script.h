// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reaches into the engine behind a web view: runs a script in the view's own world (the
// board page's main world runs no script at all) and waits until the page has drawn.

#include <QString>
#include <QVariant>

class QWebEngineView;

namespace platform {
class WebView;
}

namespace testing {

QWebEngineView *engineOf(const platform::WebView *view);

// Runs `script` in the program's own world of the shown page and hands back its result.
QVariant evaluate(QWebEngineView *view, const QString &script);

// Waits until the page has drawn a few frames since the call, so what it shows is on the
// screen. Timers of the program's own world never fire while the page's scripts are off;
// animation frames do.
bool drawn(QWebEngineView *view);

} // namespace testing
