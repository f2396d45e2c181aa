#include "web_view.h"

#include "platform/path_resolver.h"

#include <QFileInfo>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace platform {
namespace {

// Board files carry no charset declaration; their text is code page 932.
const QString DefaultTextEncoding = QStringLiteral("shift_jis");

// A text that starts with a separator is a path on this machine even when nothing is
// there; the engine then shows its own "file not found" page instead of guessing a host.
bool looksLikePath(const QString &text)
{
    return text.startsWith(QLatin1Char('\\')) || text.startsWith(QLatin1Char('/'));
}

} // namespace

WebView::WebView(QWidget *parent) : QWidget(parent), m_view(new QWebEngineView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    m_view->settings()->setDefaultTextEncoding(DefaultTextEncoding);
    // Posters' pictures may be web addresses on an intranet server; the board itself is a
    // local file, which the engine otherwise keeps from loading anything remote.
    m_view->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    connect(m_view, &QWebEngineView::loadStarted, this, &WebView::loadStarted);
    connect(m_view, &QWebEngineView::loadFinished, this, &WebView::loadFinished);
}

NavigateResult WebView::navigate(const QString &target)
{
    const QString resolved = resolvePath(target);
    QUrl url;
    if (!target.isEmpty() && (QFileInfo(resolved).isFile() || looksLikePath(target)))
        url = QUrl::fromLocalFile(resolved);
    else
        url = QUrl::fromUserInput(target);
    if (!url.isValid())
        return NavigateResult::Refused;
    m_view->setUrl(url);
    Q_EMIT loadRequested();
    return NavigateResult::Started;
}

HistoryResult WebView::goBack()
{
    if (!m_view->history()->canGoBack())
        return HistoryResult::NoPage;
    m_view->back();
    Q_EMIT loadRequested();
    return HistoryResult::Moved;
}

HistoryResult WebView::goForward()
{
    if (!m_view->history()->canGoForward())
        return HistoryResult::NoPage;
    m_view->forward();
    Q_EMIT loadRequested();
    return HistoryResult::Moved;
}

void WebView::stop()
{
    m_view->stop();
}

void WebView::refresh()
{
    m_view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
    Q_EMIT loadRequested();
}

QUrl WebView::url() const
{
    return m_view->url();
}

bool WebView::canGoBack() const
{
    return m_view->history()->canGoBack();
}

bool WebView::canGoForward() const
{
    return m_view->history()->canGoForward();
}

void WebView::toPlainText(const std::function<void(const QString &)> &callback) const
{
    m_view->page()->toPlainText(callback);
}

} // namespace platform
