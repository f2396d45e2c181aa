// SPDX-License-Identifier: GPL-3.0-or-later
// The login box's round: ask, try on a worker, ask again when refused.
#include "share_login_asker.h"

#include "dialogs.h"
#include "share_keyring.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace platform {

// Gets a login for a share server from the user and reports the outcome through signals that carry
// the server's key, not the share. ask() queues showBox(), which hands a typed answer to
// tryAnswer(); a refusal leads back to showBox(). Three key sets hold the state: a key sits in
// m_asking while a round runs, then moves to m_loggedIn or m_cancelled, or to neither when the
// server is unreachable, so a later ask() opens a box again. Only the login attempt and the
// keyring write run on a worker; the sets have no lock, so ask() belongs on this object's thread.
ShareLoginAsker::ShareLoginAsker(Dialogs &dialogs, std::shared_ptr<ShareLogins> logins,
                                 std::shared_ptr<ShareKeyring> keyring, ShareChainOptions options,
                                 QObject *parent)
    : QObject(parent), m_dialogs(dialogs), m_logins(std::move(logins)),
      m_keyring(std::move(keyring)), m_options(std::move(options))
{
}

void ShareLoginAsker::ask(const ShareAddress &address, QWidget *owner)
{
    // Lower-cased, with the port only when one is set: "NAS" gives "nas", with port 1445
    // "nas:1445", and these two are asked for separately.
    const QString key = address.serverKey();
    if (m_loggedIn.contains(key)) {
        QTimer::singleShot(0, this, [this, key] { Q_EMIT loggedIn(key); });
        return;
    }
    if (m_cancelled.contains(key)) {
        QTimer::singleShot(0, this, [this, key] { Q_EMIT cancelled(key); });
        return;
    }
    if (m_asking.contains(key))
        return; // its answer is told to every caller
    m_asking.insert(key);
    // From the event loop, never inside the caller's handler.
    const QPointer<QWidget> guardedOwner(owner);
    QTimer::singleShot(0, this, [this, address, guardedOwner] {
        showBox(address, guardedOwner.data(), false);
    });
}

void ShareLoginAsker::showBox(const ShareAddress &address, QWidget *owner, bool refused)
{
    const QString key = address.serverKey();
    NetworkLoginRequest request;
    request.server = address.server;
    request.share = address.share;
    request.refused = refused;
    if (const auto known = m_logins->credentialsFor(address.server)) {
        request.user = known->user;
        request.domain = known->domain;
    }
    const std::optional<NetworkLogin> answer = m_dialogs.askNetworkLogin(owner, request);
    if (!answer) {
        // Both sets change before the signal, so a handler that calls ask() again gets the stored
        // cancel instead of being dropped as still asking.
        m_asking.remove(key);
        m_cancelled.insert(key);
        Q_EMIT cancelled(key);
        return;
    }
    tryAnswer(address, owner, *answer);
}

void ShareLoginAsker::tryAnswer(const ShareAddress &address, QWidget *owner,
                                const NetworkLogin &answer)
{
    const ShareCredentials credentials{ShareCredentials::Source::Typed, answer.user,
                                       answer.domain, answer.password};
    const bool remember = answer.remember;
    auto *watcher = new QFutureWatcher<ShareConnection>(this);
    const QPointer<QWidget> guardedOwner(owner);
    // Connected before setFuture(), so that a quick worker cannot finish unheard.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, address, guardedOwner] {
                watcher->deleteLater();
                const QString key = address.serverKey();
                const ShareConnection connection = watcher->result();
                if (connection.access == ShareAccess::LoginNeeded) {
                    // The key stays in m_asking across refusals, so other callers keep waiting on
                    // this same round.
                    showBox(address, guardedOwner.data(), true);
                    return;
                }
                m_asking.remove(key);
                if (connection.access == ShareAccess::Unreachable) {
                    Q_EMIT failed(key, connection.access);
                    return;
                }
                m_loggedIn.insert(key);
                Q_EMIT loggedIn(key);
                // Results other than Reached still count as a login here: both signals go out,
                // loggedIn() first.
                if (connection.access != ShareAccess::Reached)
                    Q_EMIT failed(key, connection.access);
            });
    // The worker gets copies and never `this`, which may be destroyed while the attempt still
    // runs.
    const std::shared_ptr<ShareLogins> logins = m_logins;
    const std::shared_ptr<ShareKeyring> keyring = m_keyring;
    const ShareChainOptions options = m_options;
    watcher->setFuture(QtConcurrent::run([address, credentials, remember, logins, keyring,
                                          options] {
        const ShareConnection connection = tryLogin(address, credentials, *logins, options);
        // A refused login is not stored, and a keyring that fails to store does not change the
        // outcome.
        if (connection.access != ShareAccess::LoginNeeded && remember && keyring)
            static_cast<void>(keyring->remember(address, credentials));
        return connection;
    }));
}

} // namespace platform
