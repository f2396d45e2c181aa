// SPDX-License-Identifier: GPL-3.0-or-later
// The chain of credentials, each tried on a context of its own so that a refused one
// leaves no connection behind.
#include "share_connector.h"

#include "share_keyring.h"
#include "share_name.h"
#include "smb_context.h"

#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

enum class Outcome { Reached, Refused, Stop };

struct Trial
{
    Outcome outcome = Outcome::Stop;
    ShareConnection connection;
};

// A login the server (or, for a ticket, the library) will not make. The library answers
// a Kerberos login it cannot even try (no ticket for the server, no key server) with EINVAL.
bool isRefusal(int error, ShareCredentials::Source source)
{
    return error == EACCES || error == EPERM
           || (error == EINVAL && source == ShareCredentials::Source::Kerberos);
}

Trial tryOne(const ShareAddress &address, const ShareCredentials &credentials, int timeoutMs)
{
    Trial trial;
    const SmbContext context(credentials, timeoutMs);
    SMBCCTX *ctx = context.get();
    if (ctx == nullptr) {
        trial.connection = {ShareAccess::Unreachable, ENOMEM, credentials.source};
        return trial;
    }
    errno = 0;
    SMBCFILE *root = smbc_getFunctionOpendir(ctx)(ctx, address.shareUrl().constData());
    const int error = errno;
    if (root == nullptr) {
        if (isRefusal(error, credentials.source)) {
            trial.outcome = Outcome::Refused;
            trial.connection = {ShareAccess::LoginNeeded, error, credentials.source};
            return trial;
        }
        const bool noShare = error == ENOENT || error == ENODEV || error == ENOTDIR;
        trial.connection = {noShare ? ShareAccess::NoSuchShare : ShareAccess::Unreachable, error,
                            credentials.source};
        trial.outcome = noShare ? Outcome::Reached : Outcome::Stop;
        return trial;
    }
    smbc_getFunctionClosedir(ctx)(ctx, root);
    trial.outcome = Outcome::Reached;
    trial.connection = {ShareAccess::Reached, 0, credentials.source};
    if (!address.folders.isEmpty()) {
        struct stat info
        {
        };
        if (smbc_getFunctionStat(ctx)(ctx, address.libraryUrl().constData(), &info) != 0
            || !S_ISDIR(info.st_mode))
            trial.connection = {ShareAccess::NoSuchFolder, errno, credentials.source};
    }
    return trial;
}

// Kept only when new: a change makes every context drop its connections to the server.
void keep(ShareLogins &logins, const QString &server, const ShareCredentials &credentials)
{
    const auto known = logins.credentialsFor(server);
    if (known && known->source == credentials.source && known->user == credentials.user
        && known->domain == credentials.domain && known->password == credentials.password)
        return;
    logins.setCredentials(server, credentials);
}

} // namespace

bool userHasKerberosTicket()
{
    const QByteArray name = qgetenv("KRB5CCNAME");
    if (name.isEmpty())
        return QFileInfo::exists(QStringLiteral("/tmp/krb5cc_%1").arg(::getuid()));
    if (name.startsWith("FILE:"))
        return QFileInfo::exists(QString::fromLocal8Bit(name.mid(5)));
    if (name.startsWith('/'))
        return QFileInfo::exists(QString::fromLocal8Bit(name));
    return true; // a KEYRING:, KCM: or DIR: cache: the library finds out
}

ShareConnection reachShare(const ShareAddress &address, ShareLogins &logins, ShareKeyring *keyring,
                           const ShareChainOptions &options)
{
    QList<ShareCredentials> chain;
    if (const auto known = logins.credentialsFor(address.server))
        chain << *known;
    // With no name the library would log in anonymously and call that the ticket's login.
    if (options.tryKerberos && !options.userName.isEmpty())
        chain << ShareCredentials{ShareCredentials::Source::Kerberos, options.userName, {}, {}};
    if (keyring != nullptr) {
        if (const auto kept = keyring->find(address))
            chain << *kept;
    }
    if (!options.userName.isEmpty())
        chain << ShareCredentials{ShareCredentials::Source::Guest, options.userName, {}, {}};
    chain << ShareCredentials{ShareCredentials::Source::Guest, {}, {}, {}};

    ShareConnection last{ShareAccess::LoginNeeded, EACCES, ShareCredentials::Source::Guest};
    for (const ShareCredentials &credentials : chain) {
        const Trial trial = tryOne(address, credentials, options.timeoutMs);
        if (trial.outcome == Outcome::Refused) {
            last = trial.connection;
            continue;
        }
        if (trial.outcome == Outcome::Reached)
            keep(logins, address.server, credentials);
        return trial.connection;
    }
    logins.forget(address.server);
    return last;
}

ShareConnection tryLogin(const ShareAddress &address, const ShareCredentials &credentials,
                         ShareLogins &logins, const ShareChainOptions &options)
{
    const Trial trial = tryOne(address, credentials, options.timeoutMs);
    if (trial.outcome == Outcome::Reached)
        keep(logins, address.server, credentials);
    return trial.connection;
}

} // namespace platform
