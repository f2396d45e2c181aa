// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_script.h"

#include "web_view.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace testing {

// Turns the engine's asynchronous scripts into blocking calls. engineOf() finds the view the other
// two take; evaluate() waits for a callback, drawn() for a title its script sets.
QWebEngineView *engineOf(const platform::WebView *view)
{
    return view->findChild<QWebEngineView *>();
}

QVariant evaluate(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool answered = false;
    QEventLoop loop;
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                [&](const QVariant &value) {
                                    result = value;
                                    answered = true;
                                    loop.quit();
                                });
    // The callback may already have run; a quit() before exec() is lost, and the loop would never
    // end.
    if (!answered)
        loop.exec();
    return result;
}

bool drawn(QWebEngineView *view)
{
    QSignalSpy titled(view, &QWebEngineView::titleChanged);
    const QString mark = QStringLiteral("drawn-%1").arg(reinterpret_cast<quintptr>(&titled));
    view->page()->runJavaScript(
        QStringLiteral("requestAnimationFrame(() => requestAnimationFrame(() => "
                       "requestAnimationFrame(() => { document.title = '%1'; })))")
            .arg(mark),
        QWebEngineScript::ApplicationWorld);
    // Any title change ends a wait, so the title is compared again; the 10 seconds start anew each
    // time.
    while (view->title() != mark) {
        if (!titled.wait(10000))
            return false;
    }
    return true;
}

} // namespace testing
