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

// Runs `script` in the program's own world of the shown page and hands back its result;
// an invalid one when none came within `timeoutMs` (a page that went elsewhere meanwhile
// may never answer).
QVariant evaluate(QWebEngineView *view, const QString &script, int timeoutMs = 20000);

// Runs `script` there without waiting for its result: for a script that takes the page
// elsewhere (a click on a link, a form sent), whose result the engine may drop.
void start(QWebEngineView *view, const QString &script);

// Waits until the page has drawn a few frames since the call, so what it shows is on the
// screen. Timers of the program's own world never fire while the page's scripts are off;
// animation frames do.
bool drawn(QWebEngineView *view);

} // namespace testing
