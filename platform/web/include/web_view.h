// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The embedded web view: shows a local file or a web address and offers the five
// operations the windows use (navigate, back, forward, stop, refresh). Only this class
// knows QtWebEngine.
//
// A file can be shown through a page the view has written for it (page_preparer.h): that
// prepared page is the one local page the view trusts to load pictures from elsewhere,
// local and remote; its own scripts do not run and it cannot take the view elsewhere by
// itself (web_page.h). Scripts of the view's user run in a world of their own, which the
// page's content cannot reach. Web pages (http, https) keep their scripts; file: pages run
// none and read no local file. The prepared page loads nothing into frames, srcdoc frames
// included.
//
// An address for another program (any scheme the engine does not load itself: ssh:,
// mailto:, made-up ones) is never handed to the desktop on its own: when the user clicks a
// link to one, or a link whose server redirects to one, the view asks the user first, and
// only a yes hands it on. One that a page asks for by itself is refused without a question.

#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QWebEngineView;

namespace platform {

class Dialogs;
class PagePreparer;
class WebPage;

enum class NavigateResult { Started, Refused };
enum class FindDirection { Forward, Backward };
// Where a script of the view's user runs: in the page's own world, or in one of its own
// that nothing the page defines can reach.
enum class ScriptWorld { Page, Own };

class WebView : public QWidget
{
    Q_OBJECT
public:
    // Hands an address to the desktop, which opens it with the program set for its scheme.
    using DesktopOpener = std::function<void(const QUrl &)>;

    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // Where the view asks the user before an address goes to another program; the question
    // is owned by the view's window. Without dialogs no such address is handed on.
    // `dialogs` outlives the view.
    void setDialogs(Dialogs &dialogs) { m_dialogs = &dialogs; }
    // In place of the desktop's own opener (QDesktopServices), for tests.
    void setDesktopOpener(DesktopOpener opener) { m_desktopOpener = std::move(opener); }

    // A text that names an existing file (letter case ignored, "\" or "/" as separators)
    // opens that file; any other text is handed to the engine as an address. The view
    // loads on its own afterwards. Refused when the text cannot be made into an address.
    [[nodiscard]] NavigateResult navigate(const QString &target);
    // The page that `preparer` writes in place of the files that navigateToPreparedPage()
    // opens; the view keeps it as the one trusted local page. Set once, before the first
    // such navigation; `preparer` outlives the view's use of it.
    void setPagePreparer(PagePreparer &preparer);
    // As navigate(), for a local file that is shown through the prepared page, written
    // anew for each load of it the view starts. Refused for anything but a local file, or
    // without a prepared page.
    [[nodiscard]] NavigateResult navigateToPreparedPage(const QString &target);
    // The same for a source that only the preparer reads (a file on a share that the
    // engine cannot open): `source` goes to the preparer as it is, `url` is what url()
    // tells meanwhile.
    [[nodiscard]] NavigateResult navigateToPreparedSource(const QString &source, const QUrl &url);

    // Each does nothing without a page to go to.
    void goBack();
    void goForward();
    void stop();
    // Reloads the shown page; a local file is read again from disk.
    void refresh();

    // The shown page's address; the file's own file: address while its prepared page is
    // shown.
    QUrl url() const;
    bool canGoBack() const;
    // Whether the shown page is the prepared page of the file last opened with
    // navigateToPreparedPage; also while the error page stands in for it, the file being
    // out of reach.
    bool showsPreparedPage() const;

    // Runs `source` in `world` from the creation of every main frame's document, before
    // the page's content; the script decides by the page's address whether it has work.
    void addUserScript(const QString &name, const QString &source, ScriptWorld world);
    // Runs `call` in `world` of the shown page; `callback` gets its result later, unless
    // the view is gone by then.
    void runUserScript(const QString &call, ScriptWorld world,
                       const std::function<void(const QVariant &)> &callback = {});
    // Lets the prepared page find by its own user script (in the view's own world) in
    // place of the engine: `findCall` with %1 as the text (a script string) and %2 as the
    // step (1 forward, -1 backward) answers [active match from 1, number of matches];
    // `stopCall` clears its match.
    void setPreparedPageFind(const QString &findCall, const QString &stopCall);

    // The text of the shown page as the user reads it, handed to the callback later.
    void toPlainText(const std::function<void(const QString &)> &callback) const;

    // Finds `text` in the shown page, letter case ignored, and brings the active match into
    // view, highlighted (on the prepared page with a find of its own: as that find shows
    // it); the same text again moves to the next or previous match, wrapping at the ends.
    // textFound() tells the outcome of the last call only.
    void findText(const QString &text, FindDirection direction = FindDirection::Forward);
    // Clears the highlight or the selected match; an outcome still on its way is not told.
    void stopFinding();

Q_SIGNALS:
    // A load was handed to the engine (navigate, back, forward, refresh); the engine's own
    // start of loading follows later.
    void loadRequested();
    void loadStarted();
    void loadFinished(bool ok);
    // The outcome of the last findText(): the active match counted from 1, or 0 with no
    // match.
    void textFound(int activeMatch, int matchCount);
    // The user asked for `url`, an address for another program, and answered the question
    // about it: it was handed to the desktop when `handedOn`.
    void otherProgramAnswered(const QUrl &url, bool handedOn);
    // The shown page was scrolled, by the user or by a script.
    void scrolled();

private:
    QUrl addressOf(const QString &target) const;
    void askForOtherProgram(const QUrl &url);
    // Writes the prepared page anew, then `show`s it, unless the view was asked for
    // anything else meanwhile.
    void showPreparedPage(const std::function<void()> &show);
    QUrl preparedUrl() const;

    QWebEngineView *m_view = nullptr;
    WebPage *m_page = nullptr;
    PagePreparer *m_preparer = nullptr;
    Dialogs *m_dialogs = nullptr;
    DesktopOpener m_desktopOpener;
    // The shown file's own file: address; the engine shows its prepared page.
    QUrl m_sourceUrl;
    QString m_source; // what the preparer is given for it
    // Counts what the view was asked to load.
    quint64 m_loadsAsked = 0;
    // The prepared page was asked for and is being written: the engine has not got it yet.
    bool m_preparedAsked = false;
    QString m_preparedFindCall;
    QString m_preparedStopCall;
    // Cleared when the view goes: the engine answers open requests while it is torn down.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    quint64 m_findRequests = 0; // so that only the last find is told
    QString m_foundText;        // the text of the last find, until it is stopped
};

} // namespace platform
