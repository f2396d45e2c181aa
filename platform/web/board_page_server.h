#pragma once
// Serves the board file to the web engine under a scheme of its own, so that the page the
// engine parses is not the file as it lies on disk but the file with a few things put in
// front and between its posts (board_page.h). The file's bytes are never changed.
// Only files that a view registered as its board are served; a request for any other
// address of the scheme fails.

#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace platform {

// The scheme's name; it is registered with the engine before the application object
// exists (prepareWebEngine).
inline constexpr char BoardScheme[] = "zepa-board";

// Registers the scheme with the engine: call before the application object is made.
void registerBoardScheme();

// The address under which the board at `realPath` (a path on this file system) is served.
QUrl boardPageUrl(const QString &realPath);

class BoardPageServer final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    // The server of the default profile, made and installed there at the first call.
    static BoardPageServer &instance();

    // A view shows the board at `realPath`; each add is matched by one remove.
    void addBoard(const QString &realPath);
    void removeBoard(const QString &realPath);

    // The file is read on a worker thread; the engine gets its answer when the read is
    // done, unless it gave up on the request meanwhile.
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    explicit BoardPageServer(QObject *parent);

    QHash<QString, int> m_boards;
};

} // namespace platform
