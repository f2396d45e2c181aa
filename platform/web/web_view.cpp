#include "web_view.h"

#include "path_resolver.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

// Resources of a static library must be registered by hand, outside any namespace.
static void registerBoardViewScript()
{
    Q_INIT_RESOURCE(board_view);
}

namespace platform {
namespace {

const QString BoardScriptName = QStringLiteral("zepa-board-view");
const QString BoardScriptResource = QStringLiteral(":/platform/board_view_script.js");
const QString BoardUrlPlaceholder = QStringLiteral("@BOARD_URL@");

// The board page's script runs in a world of its own: the board's posts may hold markup of
// any kind, and nothing they define can reach it.
constexpr quint32 BoardWorld = QWebEngineScript::ApplicationWorld;

QString boardScriptFor(const QUrl &boardUrl)
{
    QFile resource(BoardScriptResource);
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    QString address = boardUrl.toString(QUrl::FullyEncoded);
    address.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    address.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QString::fromUtf8(resource.readAll()).replace(BoardUrlPlaceholder, address);
}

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
    registerBoardViewScript();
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

WebView::~WebView()
{
    // The engine ends its load and answers its scripts while it is torn down; nobody is
    // to hear of that.
    *m_alive = false;
    disconnect(m_view, nullptr, this, nullptr);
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
    m_view->setUrl(url);
    Q_EMIT loadRequested();
    return NavigateResult::Started;
}

NavigateResult WebView::navigateToBoard(const QString &target)
{
    const QUrl url = addressOf(target);
    if (!url.isValid())
        return NavigateResult::Refused;
    if (url != m_boardUrl) {
        QWebEngineScriptCollection &scripts = m_view->page()->scripts();
        for (const QWebEngineScript &old : scripts.find(BoardScriptName))
            scripts.remove(old);
        QWebEngineScript script;
        script.setName(BoardScriptName);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(BoardWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(boardScriptFor(url));
        scripts.insert(script);
        m_boardUrl = url;
    }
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

bool WebView::showsBoard() const
{
    return !m_boardUrl.isEmpty() && m_view->url() == m_boardUrl;
}

void WebView::insertNewPosts(const QString &html, const std::function<void(bool)> &done)
{
    if (!showsBoard()) {
        done(false);
        return;
    }
    const QString argument =
        QString::fromUtf8(QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact));
    const QString call =
        QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.insertPosts(%1[0]) === true")
            .arg(argument);
    m_view->page()->runJavaScript(call, BoardWorld,
                                  [this, done, alive = m_alive](const QVariant &result) {
                                      if (!*alive)
                                          return;
                                      const bool inserted = result.toBool();
                                      done(inserted);
                                      if (inserted)
                                          Q_EMIT newPostsInserted();
                                  });
}

void WebView::toPlainText(const std::function<void(const QString &)> &callback) const
{
    m_view->page()->toPlainText(callback);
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
    if (showsBoard()) {
        // The board page finds by itself (see its script): the engine's find would lay out
        // the whole board first.
        const QString argument =
            QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
        const QString call =
            QStringLiteral("typeof zepaBoard === 'object' ? zepaBoard.find(%1[0], %2) : [0, 0]")
                .arg(argument)
                .arg(direction == FindDirection::Backward ? -1 : 1);
        m_view->page()->runJavaScript(
            call, BoardWorld, [this, request, alive = m_alive](const QVariant &result) {
                if (!*alive || request != m_findRequests)
                    return;
                const QVariantList answer = result.toList();
                Q_EMIT textFound(answer.value(0).toInt(), answer.value(1).toInt());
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
    if (showsBoard()) {
        m_view->page()->runJavaScript(
            QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.stopFinding()"), BoardWorld);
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
