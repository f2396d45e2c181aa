#pragma once
// The embedded web view: shows a local file or a web address and offers the five
// operations the windows use (navigate, back, forward, stop, refresh). Only this class
// knows QtWebEngine.
//
// The board file is untrusted content: anyone who can write the shared folder writes it.
// The view shows a copy of it made for the engine (board_page_copy.h) with none of its
// scripts running, and a board page cannot take the view elsewhere by itself
// (web_page.h). The view's own script for the board (board_view_script.js) runs in a
// world of its own and puts new posts into the shown page. Web pages (http, https) keep
// their scripts; file: pages run none and read no local file.

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QWebEngineView;

namespace platform {

class BoardPageCopy;
class WebPage;

enum class NavigateResult { Started, Refused };
enum class FindDirection { Forward, Backward };

class WebView : public QWidget
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // A text that names an existing file (letter case ignored, "\" or "/" as separators)
    // opens that file; any other text is handed to the engine as an address. The view
    // loads on its own afterwards. Refused when the text cannot be made into an address.
    [[nodiscard]] NavigateResult navigate(const QString &target);
    // The same for the board file, which from now on is the page that gets the board
    // page's script.
    [[nodiscard]] NavigateResult navigateToBoard(const QString &target);

    // Each does nothing without a page to go to.
    void goBack();
    void goForward();
    void stop();
    // Reloads the shown page; a local file is read again from disk.
    void refresh();

    // The shown page's address; the board file's file: address while the board is shown.
    QUrl url() const;
    bool canGoBack() const;
    // Whether the shown page is the board file last opened with navigateToBoard; also while
    // the error page stands in for it, the board file being out of reach.
    bool showsBoard() const;

    // Puts the HTML of new posts above the first post of the shown board page, keeping
    // the reader's scroll position and selection. `done` learns later whether it was put
    // there; it is false on any other page.
    void insertNewPosts(const QString &html, const std::function<void(bool)> &done);

    // The text of the shown page as the user reads it, handed to the callback later.
    void toPlainText(const std::function<void(const QString &)> &callback) const;

    // Finds `text` in the shown page, letter case ignored, and brings the active match into
    // view, highlighted (on the board page: selected, the board page's script finding it
    // within a run of text); the same text again moves to the next or previous match,
    // wrapping at the ends. textFound() tells the outcome of the last call only.
    void findText(const QString &text, FindDirection direction = FindDirection::Forward);
    // Clears the highlight or the selected match; an outcome still on its way is not told.
    void stopFinding();

Q_SIGNALS:
    // A load was handed to the engine (navigate, back, forward, refresh); the engine's own
    // start of loading follows later.
    void loadRequested();
    void loadStarted();
    void loadFinished(bool ok);
    // insertNewPosts put its posts into the page.
    void newPostsInserted();
    // The outcome of the last findText(): the active match counted from 1, or 0 with no
    // match.
    void textFound(int activeMatch, int matchCount);

private:
    QUrl addressOf(const QString &target) const;
    // Writes the board's copy anew, then `show`s it, unless the view was asked for
    // anything else meanwhile.
    void showBoardCopy(const std::function<void()> &show);

    QWebEngineView *m_view = nullptr;
    WebPage *m_page = nullptr;
    BoardPageCopy *m_boardCopy = nullptr;
    // The board file's file: address; the engine shows the board's copy.
    QUrl m_boardUrl;
    // Counts what the view was asked to load.
    quint64 m_loadsAsked = 0;
    // The board was asked for and its copy is being written: the engine has not got it yet.
    bool m_boardAsked = false;
    // Cleared when the view goes: the engine answers open requests while it is torn down.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    quint64 m_findRequests = 0; // so that only the last find is told
    QString m_foundText;        // the text of the last find, until it is stopped
};

} // namespace platform
