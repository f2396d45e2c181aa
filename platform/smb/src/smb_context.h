// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This thread's context of Samba's client library. The library's contexts are not shared
// between threads: each thread that speaks to a share gets one of its own, made on first
// use and freed when the thread ends. The context asks the run's ShareLogins for the
// credentials of each server it connects to.

#include <QByteArray>

#include <libsmbclient.h>

namespace platform {

class ShareLogins;
struct ShareCredentials;

class SmbContext
{
public:
    // This thread's context, answering logins from `logins`; connections made under
    // other credentials (another ShareLogins, or one changed since) are dropped first.
    // Every call is bounded by `timeoutMs`. `kerberos`: the context that logs in with the
    // user's ticket. nullptr when the library cannot start.
    static SMBCCTX *forThisThread(const ShareLogins &logins, int timeoutMs, bool kerberos);
    // The same, connected to the share at `shareUrl` ("smb://server/share"). The library
    // fails now and then (EINVAL, ENOMEM) when several threads connect at the same moment,
    // each in its own context, so this thread's first connection to a share is made while
    // no other thread of the process is making one.
    static SMBCCTX *forThisThread(const ShareLogins &logins, int timeoutMs, bool kerberos,
                                  const QByteArray &shareUrl);

    // A context of its own for trying `credentials` on one server (the chain of logins),
    // freed with the object. Kerberos credentials use only the ticket.
    SmbContext(const ShareCredentials &credentials, int timeoutMs);
    ~SmbContext();
    SmbContext(const SmbContext &) = delete;
    SmbContext &operator=(const SmbContext &) = delete;
    SMBCCTX *get() const { return m_context; }

private:
    SMBCCTX *m_context = nullptr;
    struct Trial;
    Trial *m_trial = nullptr;
};

} // namespace platform
