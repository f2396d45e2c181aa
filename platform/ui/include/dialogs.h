// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The modal dialogs the windows use: message box, yes/no question, folder picker, file-open
// dialog.
// The windows reach them only through this interface, so tests can answer them.

#include <QString>

#include <optional>

class QWidget;

namespace platform {

enum class MessageIcon { Information, Exclamation };

// What the network login box asks about, and what the user answered. The password is
// held only as long as it is needed and never written to a file or a log.
struct NetworkLoginRequest
{
    QString server;
    QString share;
    QString user;   // filled in to start with
    QString domain; // filled in to start with
    bool refused = false; // the last answer was refused by the server: say so
};

struct NetworkLogin
{
    QString user;
    QString domain;
    QString password;
    bool remember = false; // keep it in the desktop's keyring
};

class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Shows the text with the title, the icon and one OK button; returns when confirmed.
    virtual void messageBox(QWidget *owner, const QString &text, const QString &title,
                            MessageIcon icon) = 0;

    // Shows the text, as plain text, with the title and the buttons Yes and No; No is the
    // default, and Escape or the close box answer no. True for yes. A dialog layer that
    // cannot ask answers no.
    [[nodiscard]] virtual bool askYesNo(QWidget * /*owner*/, const QString & /*text*/,
                                        const QString & /*title*/)
    {
        return false;
    }

    // The folder picker: only file-system folders can be confirmed. The chosen folder's
    // path as the system spells it, or nothing when the user cancels. It opens in the
    // user's home folder, or in `startFolder` (a real path) when that is a folder.
    [[nodiscard]] virtual std::optional<QString> pickFolder(QWidget *owner,
                                                            const QString &prompt) = 0;
    [[nodiscard]] virtual std::optional<QString> pickFolder(QWidget *owner, const QString &prompt,
                                                            const QString &startFolder)
    {
        static_cast<void>(startFolder);
        return pickFolder(owner, prompt);
    }

    // The file-open dialog: the chosen file's full path, or nothing when cancelled.
    [[nodiscard]] virtual std::optional<QString> openFile(QWidget *owner) = 0;

    // The network login box for a share: user, domain, password and whether to remember
    // it; nothing when cancelled. A dialog layer that cannot ask cancels.
    [[nodiscard]] virtual std::optional<NetworkLogin>
    askNetworkLogin(QWidget * /*owner*/, const NetworkLoginRequest & /*request*/)
    {
        return std::nullopt;
    }
};

// The real dialogs, Qt's.
class QtDialogs final : public Dialogs
{
public:
    void messageBox(QWidget *owner, const QString &text, const QString &title,
                    MessageIcon icon) override;
    [[nodiscard]] bool askYesNo(QWidget *owner, const QString &text, const QString &title) override;
    [[nodiscard]] std::optional<QString> pickFolder(QWidget *owner, const QString &prompt) override;
    [[nodiscard]] std::optional<QString> pickFolder(QWidget *owner, const QString &prompt,
                                                    const QString &startFolder) override;
    [[nodiscard]] std::optional<QString> openFile(QWidget *owner) override;
    // In login_dialog.cpp.
    [[nodiscard]] std::optional<NetworkLogin>
    askNetworkLogin(QWidget *owner, const NetworkLoginRequest &request) override;
};

} // namespace platform
