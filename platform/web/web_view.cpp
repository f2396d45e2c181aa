#include "web_view.h"

#include "board_page_server.h"
#include "path_resolver.h"
#include "web_page.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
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
const QString BoardSchemePlaceholder = QStringLiteral("@BOARD_SCHEME@");

// The board page's script runs in a world of its own: the board's posts may hold markup of
// any kind, and nothing they define can reach it. The page's own world runs no script on
// the board at all.
constexpr quint32 BoardWorld = QWebEngineScript::ApplicationWorld;

QString boardScript()
{
    QFile resource(BoardScriptResource);
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(resource.readAll())
        .replace(BoardSchemePlaceholder, QString::fromLatin1(BoardScheme));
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

WebView::WebView(QWidget *parent)
    : QWidget(parent), m_view(new QWebEngineView(this)), m_page(new WebPage(m_view))
{
    registerBoardViewScript();
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    m_page->settings()->setDefaultTextEncoding(DefaultTextEncoding);

    QWebEngineScript script;
    script.setName(BoardScriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(BoardWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(boardScript());
    m_page->scripts().insert(script);

    connect(m_view, &QWebEngineView::loadStarted, this, &WebView::loadStarted);
    connect(m_view, &QWebEngineView::loadFinished, this, &WebView::loadFinished);
}

WebView::~WebView()
{
    // The engine ends its load and answers its scripts while it is torn down; nobody is
    // to hear of that.
    *m_alive = false;
    disconnect(m_view, nullptr, this, nullptr);
    if (!m_boardUrl.isEmpty())
        BoardPageServer::instance().removeBoard(m_boardUrl.toLocalFile());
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
    if (!url.isValid() || !url.isLocalFile())
        return NavigateResult::Refused;
    if (url != m_boardUrl) {
        BoardPageServer &server = BoardPageServer::instance();
        server.addBoard(url.toLocalFile());
        if (!m_boardUrl.isEmpty())
            server.removeBoard(m_boardUrl.toLocalFile());
        m_boardUrl = url;
        m_servedBoardUrl = boardPageUrl(url.toLocalFile());
        m_page->setBoardUrl(m_servedBoardUrl);
    }
    m_view->setUrl(m_servedBoardUrl);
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
    return showsBoard() ? m_boardUrl : m_view->url();
}

bool WebView::canGoBack() const
{
    return m_view->history()->canGoBack();
}

bool WebView::showsBoard() const
{
    return !m_servedBoardUrl.isEmpty() && m_view->url() == m_servedBoardUrl;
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
    m_page->runJavaScript(call, BoardWorld, [this, done, alive = m_alive](const QVariant &result) {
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
    m_page->toPlainText(callback);
}

} // namespace platform
