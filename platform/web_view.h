#pragma once
// The embedded web view: shows a local file or a web address and offers the five
// operations the windows use (navigate, back, forward, stop, refresh). Only this class
// knows QtWebEngine.

#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineView;

namespace platform {

enum class NavigateResult { Started, Refused };
enum class HistoryResult { Moved, NoPage };

class WebView : public QWidget
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);

    // A text that names an existing file (letter case ignored, "\" or "/" as separators)
    // opens that file; any other text is handed to the engine as an address. The view
    // loads on its own afterwards. Refused when the text cannot be made into an address.
    NavigateResult navigate(const QString &target);

    HistoryResult goBack();
    HistoryResult goForward();
    void stop();
    // Reloads the shown page; a local file is read again from disk.
    void refresh();

    QUrl url() const;
    bool canGoBack() const;
    bool canGoForward() const;

    // The text of the shown page as the user reads it, handed to the callback later.
    void toPlainText(const std::function<void(const QString &)> &callback) const;

Q_SIGNALS:
    // A load was handed to the engine (navigate, back, forward, refresh); the engine's own
    // start of loading follows later.
    void loadRequested();
    void loadStarted();
    void loadFinished(bool ok);

private:
    QWebEngineView *m_view = nullptr;
};

} // namespace platform
