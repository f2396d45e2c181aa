// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_page.h"

#include "platform_log.h"

#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <utility>

namespace platform {
namespace {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The schemes the engine loads itself; any other address is for another program, which
// the engine would hand to the desktop's opener.
bool isOtherProgramsAddress(const QUrl &url)
{
    static const QSet<QString> engineSchemes{
        QStringLiteral("http"),
        QStringLiteral("https"),
        QStringLiteral("file"),
        QStringLiteral("data"),
        QStringLiteral("about"),
        QStringLiteral("blob"),
        QStringLiteral("filesystem"),
        QStringLiteral("javascript"),
        QStringLiteral("ws"),
        QStringLiteral("wss"),
        QStringLiteral("view-source"),
        QStringLiteral("chrome"),
        QStringLiteral("chrome-error"),
        QStringLiteral("chrome-untrusted"),
        QStringLiteral("chrome-extension"),
        QStringLiteral("devtools"),
        QStringLiteral("qrc"),
    };
    return !engineSchemes.contains(url.scheme().toLower());
}

// The engine's code for a load that was stopped or replaced by another, or became a
// download: nothing failed that the user should be told of.
constexpr int LoadAborted = -3;

// Plain text with no script and nothing loaded from elsewhere.
QString errorPageHtml(const QUrl &failed)
{
    const QString address = failed.toDisplayString().toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                          "<title>%1</title></head><body><h1>%1</h1><p>%2</p><p>%3</p>"
                          "</body></html>")
        .arg(QStringLiteral("ページを表示できません"), QStringLiteral("ページを表示できません。"),
             address);
}

} // namespace

// Refuses whatever a local page other than the trusted one asks for: its settings refuse
// that too, but not while it is being opened from the trusted page, whose settings it then
// still has. Qt calls it on the UI thread.
class WebPage::LocalPageRequests final : public QWebEngineUrlRequestInterceptor
{
public:
    explicit LocalPageRequests(WebPage &page) : QWebEngineUrlRequestInterceptor(&page), m_page(page)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        const QUrl page = info.firstPartyUrl();
        if (page.isLocalFile() && !m_page.isTrusted(page))
            info.block(true);
    }

private:
    WebPage &m_page;
};

WebPage::WebPage(QObject *parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent)
{
    // What QtWebEngine 6.4 does with these, as measured here:
    // - JavascriptEnabled governs the page's main world only: off, no <script>, event
    //   handler attribute or javascript: link of the page runs, nor runJavaScript() in the
    //   main world; scripts in the application world (the view's own page script, and
    //   runJavaScript() there) still run, though their timers (setTimeout) never fire;
    //   animation frames, promises and mutation observers do.
    // - LocalContentCanAccessFileUrls (on by default) governs everything a file: page
    //   loads from file: addresses: <img> as well as fetch() and XMLHttpRequest. On, a
    //   page's <script> read a local file; off, a file: page shows no local picture.
    // - LocalContentCanAccessRemoteUrls (off by default) governs everything a file: page
    //   loads from the network: off, nothing at all, pictures included; on, its scripts
    //   may also send anything anywhere.
    // Neither can tell a picture from a script's request, so: scripts run on web pages
    // (http, https) only; the trusted page may load local and remote pictures, and its
    // scripts are off, with a script policy in the page as a second wall; any other file:
    // page loads nothing from elsewhere, so that should its scripts ever run they can
    // neither read a local file nor call out (its local pictures do not show). All three
    // are set per page in acceptNavigationRequest, before the new page's request is
    // made: a switch made then holds for that page.
    applySettingsFor(QUrl());
    // An address for another program reaches acceptNavigationRequest only on a user's
    // gesture (a click, or a server's redirect of a click), and is handed to the desktop by
    // the engine itself when accepted there; it never is. One that a page asks for by
    // itself the engine drops without asking. Set here so that no other default applies.
    settings()->setUnknownUrlSchemePolicy(
        QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    setUrlRequestInterceptor(new LocalPageRequests(*this));
    // The engine's error page is made by a renderer that, sandboxed, prints a font
    // configuration error on the terminal; the page's own takes its place.
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(this, &QWebEnginePage::loadingChanged, this, &WebPage::loadingChanged);
    // A load that did not end on the page it was for (stopped, failed, a download) leaves
    // the switch as the page actually shown wants it.
    connect(this, &QWebEnginePage::loadFinished, this, [this] {
        m_leavingTrusted = false;
        applySettingsFor(m_showsErrorPage ? QUrl() : this->url());
        if (std::exchange(m_reloadTrustedWhenShown, false) && this->url() == m_trustedUrl)
            Q_EMIT trustedLoadWanted();
    });
}

bool WebPage::isTrusted(const QUrl &url) const
{
    // An anchor of the trusted page is still the trusted page.
    return !m_trustedUrl.isEmpty() && url.adjusted(QUrl::RemoveFragment) == m_trustedUrl;
}

void WebPage::applySettingsFor(const QUrl &url)
{
    const bool trusted = isTrusted(url);
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, isWebAddress(url));
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, trusted);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, trusted);
}

void WebPage::loadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        if (m_errorPageLoading && info.url().scheme() == QLatin1String("data")) {
            m_errorPages.insert(info.url());
            m_showsErrorPage = true;
            return; // the failed load goes on
        }
        m_showsErrorPage = m_errorPages.contains(info.url());
        m_errorPageLoading = false;
        Q_EMIT pageLoadStarted();
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        break;
    }
    if (std::exchange(m_errorPageLoading, false) || m_showsErrorPage) {
        Q_EMIT pageLoadFinished(false);
        return;
    }
    // With the engine's error page off a failed load leaves the page shown as it was; a
    // server's own answer to a failed request (a 404 page) is shown as it came.
    const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                        && info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain
                        && info.errorCode() != LoadAborted;
    if (!failed) {
        Q_EMIT pageLoadFinished(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
        return;
    }
    const QUrl failedUrl = info.url();
    const QUrl named =
        !m_trustedUrl.isEmpty() && failedUrl == m_trustedUrl && !m_trustedSource.isEmpty()
            ? m_trustedSource
            : failedUrl;
    qCInfo(platformLog, "Could not load %s (%s); showing the error page",
           qUtf8Printable(named.toDisplayString()), qUtf8Printable(info.errorString()));
    m_errorPageLoading = true;
    setHtml(errorPageHtml(named), failedUrl);
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // For a load the view started itself (an address, history, a reload) url() is already
    // the new address; for one the page asks for, it is still the page shown.
    const bool fromTrusted = !m_trustedUrl.isEmpty() && this->url() == m_trustedUrl;
    if (isOtherProgramsAddress(url)) {
        // In this engine a server's redirect of a click to such an address comes as a
        // clicked link too.
        if (type == NavigationTypeLinkClicked || type == NavigationTypeRedirect)
            Q_EMIT otherProgramWanted(url);
        else if (fromTrusted)
            Q_EMIT navigationRefused(url);
        return false;
    }
    if (fromTrusted && !trustedMayOpen(url, type, isMainFrame)) {
        Q_EMIT navigationRefused(url);
        return false;
    }
    if (!isMainFrame) {
        // A local page other than the trusted one shows nothing in a frame: its settings
        // refuse that too, but not while it is being opened from the trusted page.
        return !(this->url().isLocalFile() && !isTrusted(this->url()));
    }
    // The trusted page on disk may be older than its file: the view writes it anew before
    // each load of its own. A reload the engine asks for by itself is done by the view
    // instead; a step back or forward to the trusted page is let through and followed by the
    // view's reload, since the engine's history cannot be stepped again from here.
    const bool againToTrusted =
        !m_trustedUrl.isEmpty() && url == m_trustedUrl
        && (type == NavigationTypeReload || type == NavigationTypeBackForward);
    if (againToTrusted && !std::exchange(m_trustedLoadExpected, false)) {
        if (type == NavigationTypeReload) {
            Q_EMIT trustedLoadWanted();
            return false;
        }
        m_reloadTrustedWhenShown = true;
    }
    // A page that a link of the trusted page opens is still asked for by the trusted page,
    // under its settings: the engine holds a server's redirect of a web page to them, and
    // refuses to open a local page unless they let local pages load local files. They give
    // a web page nothing (they govern local pages only); a local page keeps only the one
    // that opens it and runs no script, and whatever it asks for, a frame (above) or a
    // picture (LocalPageRequests), is refused. The new page's own settings follow once it
    // is shown.
    if (fromTrusted && (type == NavigationTypeLinkClicked || type == NavigationTypeRedirect)) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, isWebAddress(url));
        if (url.isLocalFile() && !isTrusted(url))
            settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    } else {
        applySettingsFor(url);
    }
    return true;
}

bool WebPage::trustedMayOpen(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return false;
    switch (type) {
    case NavigationTypeLinkClicked:
        m_leavingTrusted = url.adjusted(QUrl::RemoveFragment) != m_trustedUrl;
        break;
    case NavigationTypeRedirect:
        // A <meta http-equiv=refresh> of the trusted page, unless a clicked link is on its way.
        if (!m_leavingTrusted)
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
