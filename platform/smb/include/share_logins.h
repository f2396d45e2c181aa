// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The credentials this run reaches each share server with, once found (a Kerberos
// ticket, the keyring, guest, or what the user typed into the login box). Kept in memory
// only, never written anywhere; shared by every thread's library context.

#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <optional>

namespace platform {

struct ShareCredentials
{
    enum class Source { Kerberos, Keyring, Guest, Typed };
    Source source = Source::Guest;
    QString user;     // empty: Kerberos (the ticket's own name) or guest
    QString domain;   // the workgroup or domain; empty: the server's own
    QString password; // never logged
};

class ShareLogins
{
public:
    // Kept under the server's name as the library names it (it tells the callback no
    // port), in lower case.
    [[nodiscard]] std::optional<ShareCredentials> credentialsFor(const QString &server) const;
    void setCredentials(const QString &server, const ShareCredentials &credentials);
    void forget(const QString &server);
    // Changes with every change of any entry, and differs between any two tables, so a
    // context drops connections made with credentials that no longer hold.
    quint64 generation() const { return m_generation.load(); }

    ShareLogins();

private:
    mutable QMutex m_mutex;
    QHash<QString, ShareCredentials> m_byServer;
    std::atomic<quint64> m_generation;
};

} // namespace platform
