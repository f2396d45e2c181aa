// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Notices when a file changes by looking at its size and modification time at a steady
// interval, through the file's folder (board_folder.h). Network shares deliver no change notifications to other machines, but every
// one of them answers a stat; each look asks the server, past the client's cache of the
// file's attributes, which would otherwise hide another machine's change for about a
// second. The look runs on a pool thread: a share that is slow to answer never holds up
// the thread that follows the file. The path text is resolved (resolvePath) at the first
// look, again when this workstation's mounts change, and again when a look finds nothing
// where the file was: not at every look, which on a share lists each folder of the path.
// A caller that reaches the file another way (a share through its own protocol) gives a
// locator of its own, and may look at once when it is told of a change (lookNow).

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QSocketNotifier;

namespace platform {

class BoardFolder;

class FileFollower : public QObject
{
    Q_OBJECT
public:
    // Where a path text's file is: its folder, its name there, and its path for the log
    // and for comparing (no folder: not to be had now). Run on a pool thread.
    struct Located
    {
        std::shared_ptr<BoardFolder> folder;
        QString name;
        QString realPath;
    };
    using Locator = std::function<Located(const QString &pathText)>;

    // `mountTable`: a file that signals a change of this process's mounts as urgent data
    // (poll's POLLPRI), as /proc/self/mountinfo does; empty for none.
    explicit FileFollower(std::chrono::milliseconds interval, QObject *parent = nullptr,
                          const QString &mountTable = QStringLiteral("/proc/self/mountinfo"));
    ~FileFollower() override;

    // Starts looking at the file, a path text as the program builds it (see resolvePath);
    // its size and time at the first look are the starting point.
    void follow(const QString &pathText);
    // No more looks until follow() again.
    void stop();
    // The next look reports a change whatever it finds: for a caller whose last read of
    // the file was not to be trusted, while size and time may already be the final ones.
    void lookAgain();
    // Looks from now on every `interval`.
    void setInterval(std::chrono::milliseconds interval);
    // The next look resolves the path text again (the mounts changed).
    void resolveAgain();
    // How path texts are located from the next follow() on; this computer's file system
    // (resolvePath) until set.
    void setLocator(Locator locator)
    {
        m_locator = locator ? std::move(locator) : Locator(locateLocally);
    }
    // Looks now, or right after the look under way (someone told that the file changed).
    void lookNow();
    // The path on this file system that the last look looked at; empty before it.
    const QString &realPath() const { return m_realPath; }
    // Whether the last look found the file; false before the first look.
    bool fileThere() const { return m_last && m_last->exists; }

Q_SIGNALS:
    // The size or the modification time differs from the last look.
    void changed();
    // A look resolved the path text to another path than before.
    void realPathChanged(const QString &realPath);

private:
    struct Look
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Look &) const = default;
    };
    // A look, and where it looked: the path, its folder and the file's own name there.
    struct Looked
    {
        Look look;
        QString realPath;
        std::shared_ptr<BoardFolder> folder;
        QString name;
    };
    // Looks where `last` looked; with no `last`, or nothing there, locates the text first.
    static Looked lookAt(const QString &pathText, const Looked &last, const Locator &locator);
    static Located locateLocally(const QString &pathText);
    void look();
    void looked(const Looked &now, quint64 generation);
    void updateTimer();

    QTimer m_timer;
    Locator m_locator = locateLocally;
    QString m_pathText;
    QString m_realPath;
    Looked m_lastLooked;
    bool m_resolveAgain = true;
    QSocketNotifier *m_mountsChanged = nullptr;
    QFile *m_mountTable = nullptr;
    // Nothing until the first look since follow().
    std::optional<Look> m_last;
    bool m_following = false;
    bool m_lookAgain = false;
    bool m_looking = false;
    // Told of a change while a look was under way: another look follows it at once.
    bool m_lookWanted = false;
    // Counts follow() and stop(), so a look begun before either is not taken for one after.
    quint64 m_generation = 0;
};

} // namespace platform
