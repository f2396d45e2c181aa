#include "web_view.h"

#include "board_page_copy.h"
#include "path_resolver.h"
#include "platform_log.h"
#include "web_page.h"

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
// any kind, and nothing they define can reach it. The page's own world runs no script on
// the board at all.
constexpr quint32 BoardWorld = QWebEngineScript::ApplicationWorld;

QString boardScriptFor(const QUrl &boardUrl)
{
    QFile resource(BoardScriptResource);
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(platformLog, "The board page's script %s cannot be read: %s",
                  qUtf8Printable(BoardScriptResource), qUtf8Printable(resource.errorString()));
        return {};
    }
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

WebView::WebView(QWidget *parent)
    : QWidget(parent), m_view(new QWebEngineView(this)), m_page(new WebPage(m_view)),
      m_boardCopy(new BoardPageCopy(this))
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
    script.setSourceCode(boardScriptFor(m_boardCopy->url()));
    m_page->scripts().insert(script);
    m_page->setBoardUrl(m_boardCopy->url());
    // Lets the engine make its page now rather than at the first load, which comes only
    // once the board's copy is written: a window that was shown before the engine made
    // its page did not become active (measured under Xvfb).
    m_page->runJavaScript(QString(), BoardWorld);

    connect(m_page, &WebPage::boardLoadWanted, this, &WebView::refresh);
    connect(m_page, &WebPage::pageLoadStarted, this, &WebView::loadStarted);
    connect(m_page, &WebPage::pageLoadFinished, this, &WebView::loadFinished);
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
    m_boardAsked = false;
    m_view->setUrl(url);
    Q_EMIT loadRequested();
    return NavigateResult::Started;
}

NavigateResult WebView::navigateToBoard(const QString &target)
{
    const QUrl url = addressOf(target);
    if (!url.isValid() || !url.isLocalFile() || m_boardCopy->url().isEmpty())
        return NavigateResult::Refused;
    m_boardUrl = url;
    m_page->setBoardFile(url);
    showBoardCopy([this] {
        m_boardAsked = false;
        m_view->setUrl(m_boardCopy->url());
    });
    m_boardAsked = true;
    Q_EMIT loadRequested();
    return NavigateResult::Started;
}

void WebView::showBoardCopy(const std::function<void()> &show)
{
    // Anything asked of the view meanwhile wins over the copy's showing.
    m_boardAsked = false;
    const quint64 asked = ++m_loadsAsked;
    m_boardCopy->write(m_boardUrl.toLocalFile(), [this, show, asked] {
        if (asked == m_loadsAsked)
            show();
    });
}

void WebView::goBack()
{
    if (!m_view->history()->canGoBack())
        return;
    if (!m_boardUrl.isEmpty() && m_view->history()->backItem().url() == m_boardCopy->url())
        showBoardCopy([this] {
            m_page->expectBoardLoad();
            m_view->back();
        });
    else {
        ++m_loadsAsked;
        m_boardAsked = false;
        m_view->back();
    }
    Q_EMIT loadRequested();
}

void WebView::goForward()
{
    if (!m_view->history()->canGoForward())
        return;
    if (!m_boardUrl.isEmpty() && m_view->history()->forwardItem().url() == m_boardCopy->url())
        showBoardCopy([this] {
            m_page->expectBoardLoad();
            m_view->forward();
        });
    else {
        ++m_loadsAsked;
        m_boardAsked = false;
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
    if (showsBoard()) {
        showBoardCopy([this] {
            // Reloading the error page would show it again; the board is opened anew.
            if (m_page->showsErrorPage()) {
                m_view->setUrl(m_boardCopy->url());
                return;
            }
            m_page->expectBoardLoad();
            m_view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
        });
    } else if (m_page->showsErrorPage()) {
        // As for the board: the address is tried anew.
        ++m_loadsAsked;
        m_boardAsked = false;
        m_view->setUrl(m_view->url());
    } else {
        ++m_loadsAsked;
        m_boardAsked = false;
        m_view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
    }
    Q_EMIT loadRequested();
}

QUrl WebView::url() const
{
    return m_boardAsked || showsBoard() ? m_boardUrl : m_view->url();
}

bool WebView::canGoBack() const
{
    return m_view->history()->canGoBack();
}

bool WebView::showsBoard() const
{
    return !m_boardUrl.isEmpty() && m_view->url() == m_boardCopy->url();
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
