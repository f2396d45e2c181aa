// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page inside the web view. Decides for each page that the view opens whether its
// scripts run: those of web pages (http, https) do; those of the trusted page (the view's
// prepared page), of file: pages and of anything else do not. Only the trusted page may
// load pictures from elsewhere, local and remote. And keeps the trusted page in its place:
// it cannot take the view elsewhere by itself (a refresh, a form, a script) and loads
// nothing into frames; a click on one of its links opens the link as in a browser. A page
// that a link opens has the rules of its own kind from its first load.
// No address for another program (any scheme but the engine's own: ssh:, mailto:, …) is
// opened or handed to the desktop from here: when the user asked for one (a click, or a
// server's redirect of a click) the page tells of it, and the view asks the user.
// A page that cannot be loaded is replaced by a small page of its own, in Japanese, at the
// failed address: the engine's own error page is off (its renderer prints on the terminal).

#include <QSet>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineLoadingInfo;

namespace platform {

class WebPage final : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit WebPage(QObject *parent = nullptr);

    // The address of the trusted page; nothing while the view has none.
    void setTrustedUrl(const QUrl &url) { m_trustedUrl = url; }
    // The address of the file the trusted page stands for, which the error page names when
    // the trusted page cannot be loaded.
    void setTrustedSource(const QUrl &file) { m_trustedSource = file; }
    // The view reloads the trusted page, or steps to it in its history, itself next.
    void expectTrustedLoad() { m_trustedLoadExpected = true; }
    // Whether the page shown is the page of a load that failed; url() is then the address
    // that failed.
    bool showsErrorPage() const { return m_showsErrorPage; }

Q_SIGNALS:
    // The trusted page asked for `url` by itself, and it was not opened.
    void navigationRefused(const QUrl &url);
    // The user asked for `url`, an address for another program, by a click on a link or a
    // server's redirect of one; it was not opened.
    void otherProgramWanted(const QUrl &url);
    // The engine reloaded the trusted page, or stepped to it in its history, by itself (its
    // context menu), or was about to: the view is to reload it, so that the page is made
    // from its file as it is now.
    void trustedLoadWanted();
    // The engine's loadStarted and loadFinished as the view tells them: the error page's
    // own load is part of the load that failed, which ends (not ok) once it is shown.
    void pageLoadStarted();
    void pageLoadFinished(bool ok);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    class LocalPageRequests;

    bool trustedMayOpen(const QUrl &url, NavigationType type, bool isMainFrame);
    bool isTrusted(const QUrl &url) const;
    void applySettingsFor(const QUrl &url);
    void loadingChanged(const QWebEngineLoadingInfo &info);

    QUrl m_trustedUrl;
    QUrl m_trustedSource;
    // A link of the trusted page was clicked and its page is on the way: the server's
    // redirects of it are let through, while a redirect of the trusted page's own asking is
    // not.
    bool m_leavingTrusted = false;
    bool m_trustedLoadExpected = false;
    bool m_reloadTrustedWhenShown = false;
    bool m_showsErrorPage = false;
    // The error page was asked for and has not ended loading.
    bool m_errorPageLoading = false;
    // The addresses (data:) of the error pages shown, so that a step back or forward to
    // one of them is told as the failed load it stands for.
    QSet<QUrl> m_errorPages;
};

} // namespace platform
