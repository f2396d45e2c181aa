// SPDX-License-Identifier: GPL-3.0-or-later
// The library's contexts: one per thread, and throwaway ones for trying a login.
//
// The library asks for credentials through a callback with fixed-size buffers; it gets
// them from the run's ShareLogins. A context never falls back to an anonymous login by
// itself (a wrong password would then pass as guest where the share lets guests in):
// guest is a step of the chain of its own. Kerberos only where the chain found a ticket
// that works: a context that tries Kerberos first refuses a user name with an empty
// password (EINVAL), which is how a guest logs in; so each thread has one context of each
// kind.
#include "smb_context.h"

#include "share_logins.h"
#include "smb_threads.h"

#include <QByteArray>
#include <QMutex>
#include <QSet>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <memory>

namespace platform {
namespace {

// Making and starting a context reads the library's configuration into global state.
QMutex &startMutex()
{
    static QMutex mutex;
    return mutex;
}

void copyInto(char *buffer, int size, const QString &text)
{
    if (size <= 0)
        return;
    const QByteArray bytes = text.toUtf8();
    std::snprintf(buffer, size_t(size), "%s", bytes.constData());
}

void fill(const ShareCredentials &credentials, char *workgroup, int workgroupSize, char *user,
          int userSize, char *password, int passwordSize)
{
    if (!credentials.domain.isEmpty())
        copyInto(workgroup, workgroupSize, credentials.domain);
    copyInto(user, userSize, credentials.user);
    copyInto(password, passwordSize, credentials.password);
}

SMBCCTX *newContext(bool kerberos, int timeoutMs,
                    smbc_get_auth_data_with_context_fn callback, void *userData)
{
    enableSmbThreads();
    const QMutexLocker locker(&startMutex());
    SMBCCTX *context = smbc_new_context();
    if (context == nullptr)
        return nullptr;
    smbc_setDebug(context, 0);
    smbc_setFunctionAuthDataWithContext(context, callback);
    smbc_setOptionUserData(context, userData);
    smbc_setOptionUseKerberos(context, kerberos ? 1 : 0);
    smbc_setOptionUseCCache(context, kerberos ? 1 : 0);
    smbc_setOptionFallbackAfterKerberos(context, 0);
    smbc_setOptionNoAutoAnonymousLogin(context, 1);
    smbc_setOptionOpenShareMode(context, SMBC_SHAREMODE_DENY_NONE);
    smbc_setTimeout(context, timeoutMs);
    if (smbc_init_context(context) == nullptr) {
        smbc_free_context(context, 1);
        return nullptr;
    }
    return context;
}

// Connecting, in any context: see forThisThread.
QMutex &connectMutex()
{
    static QMutex mutex;
    return mutex;
}

struct ThreadContext
{
    SMBCCTX *context = nullptr;
    const ShareLogins *logins = nullptr;
    quint64 generation = 0;
    QSet<QByteArray> connectedShares; // since the context was made or its servers dropped

    ~ThreadContext()
    {
        if (context != nullptr)
            smbc_free_context(context, 1);
    }
};

void answerFromLogins(SMBCCTX *context, const char *server, const char * /*share*/,
                      char *workgroup, int workgroupSize, char *user, int userSize,
                      char *password, int passwordSize)
{
    const auto *thread = static_cast<const ThreadContext *>(smbc_getOptionUserData(context));
    copyInto(user, userSize, {});
    copyInto(password, passwordSize, {});
    if (thread == nullptr || thread->logins == nullptr)
        return;
    if (const auto credentials = thread->logins->credentialsFor(QString::fromUtf8(server)))
        fill(*credentials, workgroup, workgroupSize, user, userSize, password, passwordSize);
}

} // namespace

struct SmbContext::Trial
{
    ShareCredentials credentials;
};

namespace {

void answerTrial(SMBCCTX *context, const char * /*server*/, const char * /*share*/,
                 char *workgroup, int workgroupSize, char *user, int userSize, char *password,
                 int passwordSize)
{
    const auto *trial = static_cast<const ShareCredentials *>(smbc_getOptionUserData(context));
    fill(*trial, workgroup, workgroupSize, user, userSize, password, passwordSize);
}

} // namespace

SMBCCTX *SmbContext::forThisThread(const ShareLogins &logins, int timeoutMs, bool kerberos)
{
    thread_local ThreadContext withPassword;
    thread_local ThreadContext withTicket;
    ThreadContext &thread = kerberos ? withTicket : withPassword;
    if (thread.context == nullptr) {
        thread.context = newContext(kerberos, timeoutMs, answerFromLogins, &thread);
        thread.logins = &logins;
        thread.generation = logins.generation();
        return thread.context;
    }
    if (thread.logins != &logins || thread.generation != logins.generation()) {
        smbc_getFunctionPurgeCachedServers(thread.context)(thread.context);
        thread.connectedShares.clear();
        thread.logins = &logins;
        thread.generation = logins.generation();
    }
    smbc_setTimeout(thread.context, timeoutMs);
    return thread.context;
}

SMBCCTX *SmbContext::forThisThread(const ShareLogins &logins, int timeoutMs, bool kerberos,
                                   const QByteArray &shareUrl)
{
    SMBCCTX *context = forThisThread(logins, timeoutMs, kerberos);
    if (context == nullptr)
        return nullptr;
    auto *thread = static_cast<ThreadContext *>(smbc_getOptionUserData(context));
    if (thread->connectedShares.contains(shareUrl))
        return context;
    const QMutexLocker locker(&connectMutex());
    struct stat state {};
    // A failure is the caller's to meet on its own call; only a connection counts.
    if (smbc_getFunctionStat(context)(context, shareUrl.constData(), &state) == 0)
        thread->connectedShares.insert(shareUrl);
    return context;
}

SmbContext::SmbContext(const ShareCredentials &credentials, int timeoutMs)
    : m_trial(new Trial{credentials})
{
    const bool kerberos = credentials.source == ShareCredentials::Source::Kerberos;
    m_context = newContext(kerberos, timeoutMs, answerTrial, &m_trial->credentials);
}

SmbContext::~SmbContext()
{
    if (m_context != nullptr)
        smbc_free_context(m_context, 1);
    delete m_trial;
}

} // namespace platform
