// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reaching a share: the chain of credentials offices have, tried silently in this order
// until one lets the user in: what this run already found for the server, a Kerberos
// ticket when the user has one, a password the desktop's keyring holds, guest. The one
// that works is kept in the run's ShareLogins for every context. Only when all are
// refused is a login needed (the login box, ShareLoginAsker). Network work: call it from
// a worker thread.

#include "share_logins.h"

#include <QString>

namespace platform {

struct ShareAddress;
class ShareKeyring;

enum class ShareAccess {
    Reached,      // logged in, the share and the folder are there
    LoginNeeded,  // every credential was refused
    Unreachable,  // no server answers (address, port, network, or the server is down)
    NoSuchShare,  // logged in, but the server has no such share
    NoSuchFolder, // logged in to the share, but the folder is not there
};

struct ShareConnection
{
    ShareAccess access = ShareAccess::Unreachable;
    int systemError = 0;
    ShareCredentials::Source source = ShareCredentials::Source::Guest; // when logged in
};

struct ShareChainOptions
{
    int timeoutMs = 5000;
    // Whether to try a Kerberos ticket: userHasKerberosTicket() in the program.
    bool tryKerberos = false;
    // The user's own login name, which the ticket's step and a guest login go by, as a
    // Windows workstation's do: a server that does not know the name lets it in as its
    // guest. Anonymous follows guest. Empty: anonymous only, and no ticket's step.
    QString userName;
};

// Whether this user has a Kerberos ticket cache (KRB5CCNAME, or the default file cache).
[[nodiscard]] bool userHasKerberosTicket();

[[nodiscard]] ShareConnection reachShare(const ShareAddress &address, ShareLogins &logins,
                                         ShareKeyring *keyring, const ShareChainOptions &options);

// Tries credentials the user typed; kept in `logins` when the server takes them.
// LoginNeeded when it refuses them.
[[nodiscard]] ShareConnection tryLogin(const ShareAddress &address,
                                       const ShareCredentials &credentials, ShareLogins &logins,
                                       const ShareChainOptions &options);

} // namespace platform
