// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_text.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <memory>
#include <optional>

namespace testing {
namespace {

// The page text as the view answers it now; nothing when a load finished first or the
// time ran out.
std::optional<QString> askPageText(platform::WebView &view, int timeoutMs)
{
    struct Answer
    {
        std::optional<QString> text;
        QPointer<QEventLoop> loop;
    };
    // The answer may come after this call has given up, so its record outlives the call.
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    answer->loop = &loop;
    view.toPlainText([answer](const QString &text) {
        answer->text = text;
        if (answer->loop)
            answer->loop->quit();
    });
    if (!answer->text) {
        const QMetaObject::Connection loaded =
            QObject::connect(&view, &platform::WebView::loadFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(loaded);
    }
    return answer->text;
}

} // namespace

QByteArray PageWait::failure(const QString &needle) const
{
    const QString shown = answered ? QStringLiteral("the page showed:\n") + seen
                                   : QStringLiteral("the page never answered with its text");
    return (QStringLiteral("no \"") + needle + QStringLiteral("\" on the page; ") + shown).toUtf8();
}

PageWait waitForPageText(platform::WebView &view, const QString &needle, int timeoutMs)
{
    QSignalSpy finished(&view, &platform::WebView::loadFinished);
    const QDeadlineTimer deadline(timeoutMs);
    PageWait wait;
    while (!deadline.hasExpired()) {
        const qsizetype loadsBefore = finished.count();
        const std::optional<QString> text = askPageText(view, int(deadline.remainingTime()));
        if (text) {
            wait.answered = true;
            wait.seen = *text;
            if (text->contains(needle)) {
                wait.found = true;
                return wait;
            }
        }
        // The text asked for may be the page before the one on its way.
        if (finished.count() == loadsBefore && !finished.wait(int(deadline.remainingTime())))
            break;
    }
    return wait;
}

} // namespace testing
