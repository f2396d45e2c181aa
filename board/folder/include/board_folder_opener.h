// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opens the board's folder for a log folder text: a share name (`\\server\share\path`,
// `smb://server[:port]/share/path`) is spoken to through Samba's client library, reached
// with the run's chain of credentials; anything else, and a share the library cannot log
// in to but this user has mounted, is a folder of this computer's file system. One place
// for posting, the board window and the settings window's check. Network work: call open()
// from a worker thread, never from a window's.

#include "board_folder.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class ShareKeyring;
class ShareLoginAsker;
class ShareLogins;
struct ShareAddress;
} // namespace platform

namespace board {

// Why a board's folder could not be opened, for the window to put into words.
enum class FolderProblem {
    None,
    ServerUnreachable, // no server answers at that name and port
    LoginRefused,      // every credential refused, and nobody could be asked
    LoginCancelled,    // the user cancelled the login box (this run)
    NoSuchShare,       // logged in, the server has no such share
    NoSuchFolder,      // no such folder (on the share, or on this computer)
    NotUsable,         // no usable folder name: a broken share name, a link out of the
                       // folder, or the board's name taken by a folder or a device
};

struct OpenedFolder
{
    // How the folder is reached: this computer's file system (a local disk or a mount) or
    // the share's own protocol (watch it with the share's change notification).
    enum class Through { ThisComputer, ShareProtocol };

    std::shared_ptr<platform::BoardFolder> folder; // null unless problem is None
    QString name;                                  // the board file's name in it
    FolderProblem problem = FolderProblem::None;
    Through through = Through::ThisComputer;
    bool ok() const { return problem == FolderProblem::None; }
};

// What came of asking the user for a server's login.
enum class LoginAnswer { LoggedIn, Cancelled, Failed };
// Asks the user for the share's login and waits for the answer: called on the opener's
// (worker) thread; the box itself belongs to the event loop (askThroughEventLoop).
using LoginAsking = std::function<LoginAnswer(const platform::ShareAddress &address)>;

// A LoginAsking that has `asker` ask from its own (the event loop's) thread while the
// calling worker waits; Cancelled when the asker is gone or is asked from its own thread.
[[nodiscard]] LoginAsking askThroughEventLoop(platform::ShareLoginAsker &asker);

struct ShareOptions
{
    int timeoutMs = 5000;  // every call on a share ends within about this
    bool tryKerberos = false;
    QString userName;      // the user's own login name: the ticket's and guest's name
};

class BoardFolderOpener
{
public:
    // The logins and keyring are the run's, shared with the login box's asker; no keyring
    // (nullptr) skips that step.
    BoardFolderOpener(std::shared_ptr<platform::ShareLogins> logins,
                      std::shared_ptr<platform::ShareKeyring> keyring, ShareOptions options = {},
                      LoginAsking askLogin = {});
    // Only this computer's file system: plain paths and mounted shares.
    BoardFolderOpener();

    // The folder of `logFolderText` (as the settings give it) and the board's name there.
    [[nodiscard]] OpenedFolder open(const QString &logFolderText) const;
    // The same for a board path text (log folder + "\BBS.htm").
    [[nodiscard]] OpenedFolder openForBoard(const QString &boardText) const;

    const std::shared_ptr<platform::ShareLogins> &logins() const { return m_logins; }

private:
    OpenedFolder openOnShare(const platform::ShareAddress &address,
                             const QString &logFolderText) const;

    std::shared_ptr<platform::ShareLogins> m_logins;
    std::shared_ptr<platform::ShareKeyring> m_keyring;
    ShareOptions m_options;
    LoginAsking m_askLogin;
    mutable QMutex m_chainMutex;

    // Why each share was last not reached, so that a board window looking every second
    // logs a reason once, and again only when it changes or after the share was reached.
    class ReasonsTold
    {
    public:
        void reached(const QString &share);
        // Whether `why` is news for `share` (and so to be logged); noted as told.
        bool isNews(const QString &share, FolderProblem why);

    private:
        QMutex m_mutex;
        QHash<QString, FolderProblem> m_told;
    };
    mutable ReasonsTold m_reasonsTold;
};

// The directory lookup of the board file in the log folder `folderText`: an ordinary file,
// not hidden, on this computer's file system; on a share spoken to through its own
// protocol, an ordinary file as the server describes it. Network work: from a worker.
[[nodiscard]] bool boardFileIsIn(const BoardFolderOpener &folders, const QString &folderText);

// This computer's file system alone: the board path text resolved (letter case, mounts of
// share names), its folder, and the board's name in it.
[[nodiscard]] OpenedFolder openLocalBoard(const QString &boardText);

} // namespace board
