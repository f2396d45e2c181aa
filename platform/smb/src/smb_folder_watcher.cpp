// SPDX-License-Identifier: GPL-3.0-or-later
// The folder watcher's thread: it waits in the library's notify call, which wakes every
// short while so that the watcher can end; where the server refuses to notify (or polling is asked for) it looks at the watched
// entry every interval instead. While the share is away it tries every interval until it
// answers again.
#include "smb_folder_watcher.h"

#include "share_logins.h"
#include "smb_context.h"

#include <QMetaObject>

#include <chrono>
#include <sys/stat.h>

namespace platform {
namespace {

constexpr unsigned WakeMs = 100; // how soon the watcher can end

struct NotifyState
{
    SmbFolderWatcher *watcher;
    std::atomic<bool> *stop;
    void (*tell)(SmbFolderWatcher *);
};

int onNotify(const smbc_notify_callback_action * /*actions*/, size_t count, void *data)
{
    auto *state = static_cast<NotifyState *>(data);
    if (count > 0)
        state->tell(state->watcher);
    return state->stop->load() ? 1 : 0;
}

} // namespace

SmbFolderWatcher::SmbFolderWatcher(const ShareAddress &address,
                                   std::shared_ptr<ShareLogins> logins, const Options &options,
                                   QObject *parent)
    : QObject(parent), m_address(address), m_logins(std::move(logins)), m_options(options)
{
    m_thread = std::thread([this] { run(); });
}

SmbFolderWatcher::~SmbFolderWatcher()
{
    m_stop = true;
    m_thread.join();
}

void SmbFolderWatcher::tell()
{
    QMetaObject::invokeMethod(this, &SmbFolderWatcher::changed, Qt::QueuedConnection);
}

void SmbFolderWatcher::setMode(Mode mode)
{
    if (m_mode.exchange(mode) == mode)
        return;
    QMetaObject::invokeMethod(
        this, [this, mode] { Q_EMIT modeChanged(mode); }, Qt::QueuedConnection);
}

void SmbFolderWatcher::run()
{
    bool notifyRefused = !m_options.useNotification;
    while (!m_stop) {
        const auto credentials = m_logins->credentialsFor(m_address.server);
        const bool kerberos =
            credentials && credentials->source == ShareCredentials::Source::Kerberos;
        SMBCCTX *context = SmbContext::forThisThread(*m_logins, m_options.timeoutMs, kerberos);
        if (context == nullptr)
            return;
        if (notifyRefused) {
            poll(context);
            waitOneInterval();
            continue;
        }
        switch (notifyUntilStopped(context)) {
        case NotifyEnd::Stopped:
            return;
        case NotifyEnd::Refused:
            notifyRefused = true;
            break;
        case NotifyEnd::Away:
            waitOneInterval();
            break;
        }
    }
}

void SmbFolderWatcher::waitOneInterval()
{
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.pollIntervalMs);
    while (!m_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(WakeMs));
}

SmbFolderWatcher::NotifyEnd SmbFolderWatcher::notifyUntilStopped(SMBCCTX *context)
{
    SMBCFILE *dir =
        smbc_getFunctionOpendir(context)(context, m_address.libraryUrl().constData());
    if (dir == nullptr) {
        goneAway(context);
        return NotifyEnd::Away;
    }
    const bool wasAway = m_mode == Mode::Away;
    setMode(Mode::Notified);
    if (wasAway)
        tell(); // back: whatever changed meanwhile is worth a look
    NotifyState state{this, &m_stop, [](SmbFolderWatcher *w) { w->tell(); }};
    const uint32_t filter = SMBC_NOTIFY_CHANGE_FILE_NAME | SMBC_NOTIFY_CHANGE_DIR_NAME
                            | SMBC_NOTIFY_CHANGE_SIZE | SMBC_NOTIFY_CHANGE_LAST_WRITE;
    errno = 0;
    const int notified =
        smbc_getFunctionNotify(context)(context, dir, 0, filter, WakeMs, onNotify, &state);
    const int error = errno;
    smbc_getFunctionClosedir(context)(context, dir);
    if (notified == 0)
        return NotifyEnd::Stopped;
    // Samba with "change notify = no" answers ENOSYS at once.
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) {
        setMode(Mode::Polling);
        return NotifyEnd::Refused;
    }
    goneAway(context);
    return NotifyEnd::Away;
}

void SmbFolderWatcher::goneAway(SMBCCTX *context)
{
    if (m_mode == Mode::Notified || m_mode == Mode::Polling)
        tell(); // the board is out of reach now
    setMode(Mode::Away);
    // A broken connection is not used again.
    smbc_getFunctionPurgeCachedServers(context)(context);
}

void SmbFolderWatcher::poll(SMBCCTX *context)
{
    const bool first = m_lastLook.isEmpty();
    const bool wasAway = m_mode == Mode::Away;
    const Look seen = look(context);
    if (seen == Look::Away) {
        goneAway(context);
        return;
    }
    setMode(Mode::Polling);
    if (!first && (seen == Look::Changed || wasAway))
        tell();
}

// The watched entry's size, time and number, against the last look.
SmbFolderWatcher::Look SmbFolderWatcher::look(SMBCCTX *context)
{
    struct stat info
    {
    };
    const QByteArray url = m_address.libraryUrl(m_options.watchedName);
    QByteArray seen;
    errno = 0;
    if (smbc_getFunctionStat(context)(context, url.constData(), &info) == 0) {
        seen = QByteArray::number(qint64(info.st_size)) + ' '
               + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
               + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' '
               + QByteArray::number(quint64(info.st_ino));
    } else if (errno == ENOENT) {
        seen = "missing";
    } else {
        return Look::Away;
    }
    const bool changed = seen != m_lastLook;
    m_lastLook = seen;
    return changed ? Look::Changed : Look::Same;
}

} // namespace platform
