#include "web_page.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace platform {
namespace {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

WebPage::WebPage(QObject *parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent)
{
    // What QtWebEngine 6.4 does with these, as measured here:
    // - JavascriptEnabled governs the page's main world only: off, no <script>, event
    //   handler attribute or javascript: link of the page runs, nor runJavaScript() in the
    //   main world; scripts in the application world (the view's own page script, and
    //   runJavaScript() there) still run, though their timers (setTimeout) never fire;
    //   animation frames, promises and mutation observers do. Set per page in
    //   acceptNavigationRequest, before the new page's request is made: a switch made
    //   then holds for that page.
    // - LocalContentCanAccessFileUrls governs what a file: page may load from file:
    //   addresses, pictures as well as fetch() and XMLHttpRequest: off, a file: page shows
    //   no local picture and its scripts read no local file. It does not govern a page of
    //   a scheme with LocalAccessAllowed (the board's): there file: pictures load either
    //   way, and only the page's scripts being off keeps fetch() from local files.
    // - LocalContentCanAccessRemoteUrls (off by default) governs what a file: page (and a
    //   page of a local scheme) may load from the network: off, nothing at all, pictures
    //   included. The board's scheme is not a local one, so its remote pictures load.
    // So file: pages get neither: should their scripts ever run, they can neither read a
    // local file nor call out. Pictures in a local HTML file opened as an address do not
    // show; the board's do.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    // A load that did not end on the page it was for (stopped, failed, a download) leaves
    // the switch as the page actually shown wants it.
    connect(this, &QWebEnginePage::loadFinished, this, [this] {
        m_leavingBoard = false;
        allowScriptsFor(this->url());
    });
}

void WebPage::allowScriptsFor(const QUrl &url)
{
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, isWebAddress(url));
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // For a load the view started itself (an address, history, a reload) url() is already
    // the new address; for one the page asks for, it is still the page shown.
    const bool fromBoard = !m_boardUrl.isEmpty() && this->url() == m_boardUrl;
    if (fromBoard && !boardMayOpen(url, type, isMainFrame)) {
        Q_EMIT navigationRefused(url);
        return false;
    }
    if (isMainFrame)
        allowScriptsFor(url);
    return true;
}

bool WebPage::boardMayOpen(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return false;
    switch (type) {
    case NavigationTypeLinkClicked:
        m_leavingBoard = url.adjusted(QUrl::RemoveFragment) != m_boardUrl;
        break;
    case NavigationTypeRedirect:
        // A <meta http-equiv=refresh> of the board, unless a clicked link is on its way.
        if (!m_leavingBoard)
            return false;
        break;
    case NavigationTypeTyped:
    case NavigationTypeBackForward:
    case NavigationTypeReload:
        break;
    case NavigationTypeFormSubmitted:
    case NavigationTypeOther:
        return false;
    }
    return true;
}

} // namespace platform
