// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_script.h"

#include "web_view.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <memory>

namespace testing {

// Drives the page through the Qt WebEngine view found among a web view's children. Scripts run in
// the application world and answer asynchronously; evaluate() turns that into a blocking call with
// a nested event loop, and drawn() learns of progress through the page's title. Both keep
// processing events while they wait.
QWebEngineView *engineOf(const platform::WebView *view)
{
    return view->findChild<QWebEngineView *>();
}

QVariant evaluate(QWebEngineView *view, const QString &script, int timeoutMs)
{
    // Shared with the callback, which may come after this function gave up.
    struct Answer
    {
        QVariant value;
        bool answered = false;
        QEventLoop loop;
    };
    const auto answer = std::make_shared<Answer>();
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                [answer](const QVariant &value) {
                                    answer->value = value;
                                    answer->answered = true;
                                    answer->loop.quit();
                                });
    // A quit() before exec() is lost, so an answer that is already here must skip the loop, or the
    // call would sit out the whole timeout.
    if (!answer->answered) {
        QTimer::singleShot(timeoutMs, &answer->loop, &QEventLoop::quit);
        answer->loop.exec();
    }
    return answer->answered ? answer->value : QVariant();
}

void start(QWebEngineView *view, const QString &script)
{
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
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
    // Another title change merely goes round again, and each round has its own 10 seconds, so the
    // total wait can be longer.
    while (view->title() != mark) {
        if (!titled.wait(10000))
            return false;
    }
    return true;
}

} // namespace testing
