// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_view.h"

#include "dialogs.h"
#include "page_preparer.h"
#include "path_resolver.h"
#include "web_page.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace platform {
namespace {

const QString OtherProgramTitle = QStringLiteral("外部プログラム");
const QString OtherProgramText =
    QStringLiteral("次のアドレスは別のプログラムで開かれます。開きますか？\n\n%1");

// Keeps the prepared page's srcdoc frames empty: the engine asks acceptNavigationRequest
// about every frame's load but a srcdoc frame's, whose content stands in its element. Run in
// every frame as its document is made, before its content is parsed: a srcdoc frame of the
// prepared page stops its own load and is left empty, like every other refused frame. The
// engine's look-ahead has by then asked for the <img> pictures of its content, as it asks
// for the board's own. (A mutation observer on the prepared page, which would see the
// element before its frame loads, made a board of 100,000 posts load four times slower and
// take 900 MB more.)
const QString FrameGuardName = QStringLiteral("zepa-frame-guard");
const QString FrameGuardScript = QStringLiteral(R"js((() => {
    if (window === window.top || location.href !== 'about:srcdoc')
        return;
    let parentAddress = null;
    try {
        parentAddress = window.parent.location.href;
    } catch (e) {
        return; // not the prepared page's: that one's frames share its origin
    }
    if (parentAddress !== %1)
        return;
    window.stop();
    if (window.frameElement)
        window.frameElement.removeAttribute('srcdoc');
})();)js");

// The engine's number for a world of the view's own.
constexpr quint32 worldId(ScriptWorld world)
{
    return world == ScriptWorld::Own ? QWebEngineScript::ApplicationWorld
                                     : QWebEngineScript::MainWorld;
}

QString scriptString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
           + QStringLiteral("[0]");
}

// Local files that declare no charset of their own are code page 932 text here.
const QString DefaultTextEncoding = QStringLiteral("shift_jis");

// A text that starts with a separator is a path on this machine even when nothing is
// there; the engine then shows its own "file not found" page instead of guessing a host.
bool looksLikePath(const QString &text)
{
    return text.startsWith(QLatin1Char('\\')) || text.startsWith(QLatin1Char('/'));
}

} // namespace

WebView::WebView(QWidget *parent)
    : QWidget(parent), m_view(new QWebEngineView(this)), m_page(new WebPage(m_view))
{
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    m_page->settings()->setDefaultTextEncoding(DefaultTextEncoding);

    // Lets the engine make its page now rather than at the first load, which for a
    // prepared page comes only once it is written: a window that was shown before the
    // engine made its page did not become active (measured under Xvfb).
    m_page->runJavaScript(QString(), worldId(ScriptWorld::Own));

    connect(m_page, &WebPage::trustedLoadWanted, this, &WebView::refresh);
    connect(m_page, &WebPage::pageLoadStarted, this, &WebView::loadStarted);
    connect(m_page, &WebPage::pageLoadFinished, this, &WebView::loadFinished);
    // Asked from the event loop: the engine waits for acceptNavigationRequest's answer.
    connect(m_page, &WebPage::otherProgramWanted, this, &WebView::askForOtherProgram,
            Qt::QueuedConnection);
    connect(m_page, &QWebEnginePage::scrollPositionChanged, this, &WebView::scrolled);
}

WebView::~WebView()
{
    // The engine ends its load and answers its scripts while it is torn down; nobody is
    // to hear of that.
    *m_alive = false;
    disconnect(m_page, nullptr, this, nullptr);
}

QUrl WebView::addressOf(const QString &target) const
{
    const QString resolved = resolvePath(target);
    if (!target.isEmpty() && (QFileInfo(resolved).isFile() || looksLikePath(target)))
        return QUrl::fromLocalFile(resolved);
    return QUrl::fromUserInput(target);
}

NavigateResult WebView::navigate(const QString &target)
{
    const QUrl url = addressOf(target);
    if (!url.isValid())
        return NavigateResult::Refused;
    ++m_loadsAsked;
    m_preparedAsked = false;
    m_view->setUrl(url);
    Q_EMIT loadRequested();
    return NavigateResult::Started;
}

void WebView::askForOtherProgram(const QUrl &url)
{
    // The address as it would be handed on, every character of it visible: a decoded form
    // could hide a line break or a change of writing direction.
    const QString address = url.toString(QUrl::FullyEncoded);
    bool yes = false;
    if (m_dialogs) {
        const QPointer<WebView> alive(this);
        yes = m_dialogs->askYesNo(window(), OtherProgramText.arg(address), OtherProgramTitle);
        if (!alive)
            return;
    }
    if (yes) {
        if (m_desktopOpener)
            m_desktopOpener(url);
        else
            QDesktopServices::openUrl(url);
    }
    Q_EMIT otherProgramAnswered(url, yes);
}

void WebView::setPagePreparer(PagePreparer &preparer)
{
    m_preparer = &preparer;
    m_page->setTrustedUrl(preparer.pageUrl());
    if (preparer.pageUrl().isEmpty())
        return;
    QWebEngineScript guard;
    guard.setName(FrameGuardName);
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setWorldId(worldId(ScriptWorld::Own));
    guard.setRunsOnSubFrames(true);
    guard.setSourceCode(
        FrameGuardScript.arg(scriptString(preparer.pageUrl().toString(QUrl::FullyEncoded))));
    m_page->scripts().insert(guard);
}

QUrl WebView::preparedUrl() const
{
    return m_preparer ? m_preparer->pageUrl() : QUrl();
}

NavigateResult WebView::navigateToPreparedPage(const QString &target)
{
    const QUrl url = addressOf(target);
    if (!url.isLocalFile())
        return NavigateResult::Refused;
    return navigateToPreparedSource(url.toLocalFile(), url);
}

NavigateResult WebView::navigateToPreparedSource(const QString &source, const QUrl &url)
{
    if (!url.isValid() || preparedUrl().isEmpty())
        return NavigateResult::Refused;
    m_sourceUrl = url;
    m_source = source;
    m_page->setTrustedSource(url);
    showPreparedPage([this] {
        m_preparedAsked = false;
        m_view->setUrl(preparedUrl());
    });
    m_preparedAsked = true;
    Q_EMIT loadRequested();
    return NavigateResult::Started;
}

void WebView::showPreparedPage(const std::function<void()> &show)
{
    // Anything asked of the view meanwhile wins over the prepared page's showing.
    m_preparedAsked = false;
    const quint64 asked = ++m_loadsAsked;
    m_preparer->prepare(m_source, [this, show, asked] {
        if (asked == m_loadsAsked)
            show();
    });
}

void WebView::goBack()
{
    if (!m_view->history()->canGoBack())
        return;
    if (!m_sourceUrl.isEmpty() && m_view->history()->backItem().url() == preparedUrl())
        showPreparedPage([this] {
            m_page->expectTrustedLoad();
            m_view->back();
        });
    else {
        ++m_loadsAsked;
        m_preparedAsked = false;
        m_view->back();
    }
    Q_EMIT loadRequested();
}

void WebView::goForward()
{
    if (!m_view->history()->canGoForward())
        return;
    if (!m_sourceUrl.isEmpty() && m_view->history()->forwardItem().url() == preparedUrl())
        showPreparedPage([this] {
            m_page->expectTrustedLoad();
            m_view->forward();
        });
    else {
        ++m_loadsAsked;
        m_preparedAsked = false;
        m_view->forward();
    }
    Q_EMIT loadRequested();
}

void WebView::stop()
{
    m_view->stop();
}

void WebView::refresh()
{
    if (showsPreparedPage()) {
        showPreparedPage([this] {
            // Reloading the error page would show it again; the page is opened anew.
            if (m_page->showsErrorPage()) {
                m_view->setUrl(preparedUrl());
                return;
            }
            m_page->expectTrustedLoad();
            m_view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
        });
    } else if (m_page->showsErrorPage()) {
        // As for the prepared page: the address is tried anew.
        ++m_loadsAsked;
        m_preparedAsked = false;
        m_view->setUrl(m_view->url());
    } else {
        ++m_loadsAsked;
        m_preparedAsked = false;
        m_view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
    }
    Q_EMIT loadRequested();
}

QUrl WebView::url() const
{
    return m_preparedAsked || showsPreparedPage() ? m_sourceUrl : m_view->url();
}

bool WebView::canGoBack() const
{
    return m_view->history()->canGoBack();
}

bool WebView::showsPreparedPage() const
{
    return !m_sourceUrl.isEmpty() && m_view->url() == preparedUrl();
}

void WebView::addUserScript(const QString &name, const QString &source, ScriptWorld world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(worldId(world));
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    m_page->scripts().insert(script);
}

void WebView::runUserScript(const QString &call, ScriptWorld world,
                            const std::function<void(const QVariant &)> &callback)
{
    if (!callback) {
        m_page->runJavaScript(call, worldId(world));
        return;
    }
    m_page->runJavaScript(call, worldId(world),
                          [callback, alive = m_alive](const QVariant &result) {
                              if (*alive)
                                  callback(result);
                          });
}

void WebView::setPreparedPageFind(const QString &findCall, const QString &stopCall)
{
    m_preparedFindCall = findCall;
    m_preparedStopCall = stopCall;
}

void WebView::toPlainText(const std::function<void(const QString &)> &callback) const
{
    m_page->toPlainText(callback);
}

void WebView::findText(const QString &text, FindDirection direction)
{
    if (text.isEmpty()) {
        stopFinding();
        Q_EMIT textFound(0, 0);
        return;
    }
    const quint64 request = ++m_findRequests;
    m_foundText = text;
    if (!m_preparedFindCall.isEmpty() && showsPreparedPage()) {
        const QString call = m_preparedFindCall.arg(
            scriptString(text), QString::number(direction == FindDirection::Backward ? -1 : 1));
        m_view->page()->runJavaScript(call, worldId(ScriptWorld::Own),
                                      [this, request, alive = m_alive](const QVariant &result) {
                                          if (!*alive || request != m_findRequests)
                                              return;
                                          const QVariantList answer = result.toList();
                                          Q_EMIT textFound(answer.value(0).toInt(),
                                                           answer.value(1).toInt());
                                      });
        return;
    }
    const QWebEnginePage::FindFlags flags = direction == FindDirection::Backward
                                                ? QWebEnginePage::FindBackward
                                                : QWebEnginePage::FindFlags();
    // A find that a newer one replaced may still be answered, with nothing found.
    m_view->page()->findText(text, flags,
                             [this, request, alive = m_alive](const QWebEngineFindTextResult &r) {
                                 if (!*alive || request != m_findRequests)
                                     return;
                                 Q_EMIT textFound(r.activeMatch(), r.numberOfMatches());
                             });
}

void WebView::stopFinding()
{
    ++m_findRequests;
    if (!m_preparedStopCall.isEmpty() && showsPreparedPage()) {
        m_view->page()->runJavaScript(m_preparedStopCall, worldId(ScriptWorld::Own));
        m_foundText.clear();
        return;
    }
    m_view->page()->findText(QString());
    if (m_foundText.isEmpty())
        return;
    // The engine leaves the last match selected; a selection of the user's own stays.
    const QString argument =
        QString::fromUtf8(QJsonDocument(QJsonArray{m_foundText}).toJson(QJsonDocument::Compact));
    m_view->page()->runJavaScript(
        QStringLiteral("(() => { const s = getSelection(); if (s.toString().toLowerCase()"
                       " === %1[0].toLowerCase()) s.removeAllRanges(); })()")
            .arg(argument),
        QWebEngineScript::ApplicationWorld);
    m_foundText.clear();
}

} // namespace platform
