#pragma once
// Keeps the board shown in the web view in step with the board file: the file is looked at
// every little while, and when it only gained posts at its top the new posts are put
// into the shown page; any other change reloads the page. Only a whole read of the board
// counts: right after another workstation's post a share can hand back the file cut short
// or find it missing for a moment, and then the file is looked at again at the next look.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace platform {
class FileFollower;
class WebView;
} // namespace platform

namespace board {

class BoardFollower : public QObject
{
    Q_OBJECT
public:
    BoardFollower(platform::WebView &view, std::chrono::milliseconds interval,
                  QObject *parent = nullptr);

    // Opens the board file (a path text as the settings give it) and follows it.
    void show(const QString &boardText);
    // Follows nothing until the next show(); the shown page is left alone.
    void stop();
    // While paused the file is not looked at; on resuming it is looked at once.
    void setPaused(bool paused);

    // After a post to `boardText`: the post shows at once when the file is the shown board
    // and only grew at its top; otherwise the page is reloaded.
    void catchUpAfterPost(const QString &boardText);

private:
    // The board file's bytes when the read is whole; otherwise nothing, and the file is
    // looked at again at the next look.
    std::optional<QByteArray> readWholeBoard();
    void catchUp();
    void reload();
    void loadStarted();
    void loadFinished(bool ok);
    void inserted(bool ok, const QByteArray &now, quint64 page);

    platform::WebView &m_view;
    platform::FileFollower *m_follower = nullptr;
    QString m_boardPath;
    bool m_following = false;
    // The bytes that the shown page was made from; nothing when that is not known.
    // Always a whole read.
    std::optional<QByteArray> m_shown;
    // The file as it was when the engine began to load it.
    std::optional<QByteArray> m_atLoadStart;
    bool m_loading = false;
    quint64 m_loadsStarted = 0;
    bool m_inserting = false;
    // The file changed while a load or an insertion was under way.
    bool m_behind = false;
};

} // namespace board
