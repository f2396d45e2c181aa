// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last step of the chain of credentials: the login box, asked through the dialog
// layer from the event loop, once per server and run. The answer is tried on a worker
// thread (no window waits on the share); a refused one is told in the box and asked
// again; one the server takes is kept for the run, and in the keyring when the user
// ticked remember. A cancel is kept for the run too: the board stays missing.

#include "share_connector.h"
#include "share_name.h"

#include <QObject>
#include <QSet>

#include <memory>

class QWidget;

namespace platform {

class Dialogs;
class ShareKeyring;

class ShareLoginAsker : public QObject
{
    Q_OBJECT

public:
    ShareLoginAsker(Dialogs &dialogs, std::shared_ptr<ShareLogins> logins,
                    std::shared_ptr<ShareKeyring> keyring, ShareChainOptions options,
                    QObject *parent = nullptr);

    // Asks for the share's server, unless this run asked already: then it tells at once
    // what came of that (loggedIn or cancelled).
    void ask(const ShareAddress &address, QWidget *owner = nullptr);

Q_SIGNALS:
    void loggedIn(const QString &serverKey);
    void cancelled(const QString &serverKey);
    // The server could not be asked (away, no such share or folder) after an answer.
    void failed(const QString &serverKey, platform::ShareAccess access);

private:
    void showBox(const ShareAddress &address, QWidget *owner, bool refused);
    void tryAnswer(const ShareAddress &address, QWidget *owner, const struct NetworkLogin &answer);

    Dialogs &m_dialogs;
    std::shared_ptr<ShareLogins> m_logins;
    std::shared_ptr<ShareKeyring> m_keyring;
    ShareChainOptions m_options;
    QSet<QString> m_asking;
    QSet<QString> m_loggedIn;
    QSet<QString> m_cancelled;
};

} // namespace platform
