// SPDX-License-Identifier: GPL-3.0-or-later
// The folder watcher's thread: it waits in the library's notify call, which wakes every
// short while so that the thread can end; where the server refuses to notify (or polling
// is asked for) it looks at the watched entry every interval instead. While the share is
// away it tries every interval until it answers again. The thread holds what it shares
// with the watcher, so the watcher may go while the thread still waits on the share.
#include "smb_folder_watcher.h"

#include "share_logins.h"
#include "smb_context.h"

#include <QMetaObject>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace platform {

struct SmbFolderWatcher::Shared
{
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<Mode> mode{Mode::Starting};
    QMutex mutex;
    SmbFolderWatcher *owner = nullptr; // under the mutex; null once the watcher is gone

    void tell()
    {
        const QMutexLocker locker(&mutex);
        if (owner != nullptr)
            QMetaObject::invokeMethod(owner, &SmbFolderWatcher::changed, Qt::QueuedConnection);
    }
    void setMode(Mode next)
    {
        if (mode.exchange(next) == next)
            return;
        const QMutexLocker locker(&mutex);
        if (owner == nullptr)
            return;
        SmbFolderWatcher *watcher = owner;
        QMetaObject::invokeMethod(
            owner, [watcher, next] { Q_EMIT watcher->modeChanged(next); }, Qt::QueuedConnection);
    }
};

namespace {

using Mode = SmbFolderWatcher::Mode;
constexpr unsigned WakeMs = 100; // how soon the thread ends once asked

int onNotify(const smbc_notify_callback_action * /*actions*/, size_t count, void *data)
{
    auto *shared = static_cast<SmbFolderWatcher::Shared *>(data);
    if (count > 0)
        shared->tell();
    return shared->stop.load() ? 1 : 0;
}

class WatcherThread
{
public:
    WatcherThread(std::shared_ptr<SmbFolderWatcher::Shared> shared, const ShareAddress &address,
                  std::shared_ptr<ShareLogins> logins, const SmbFolderWatcher::Options &options)
        : m_shared(std::move(shared)), m_address(address), m_logins(std::move(logins)),
          m_options(options)
    {
    }

    void run();

private:
    enum class NotifyEnd { Stopped, Refused, Away };
    enum class Look { Same, Changed, Away };

    NotifyEnd notifyUntilStopped(SMBCCTX *context);
    void poll(SMBCCTX *context);
    Look look(SMBCCTX *context);
    void goneAway(SMBCCTX *context);
    void waitOneInterval();

    std::shared_ptr<SmbFolderWatcher::Shared> m_shared;
    ShareAddress m_address;
    std::shared_ptr<ShareLogins> m_logins;
    SmbFolderWatcher::Options m_options;
    QByteArray m_lastLook;
};

void WatcherThread::run()
{
    bool notifyRefused = !m_options.useNotification;
    while (!m_shared->stop) {
        const auto credentials = m_logins->credentialsFor(m_address.server);
        const bool kerberos =
            credentials && credentials->source == ShareCredentials::Source::Kerberos;
        SMBCCTX *context = SmbContext::forThisThread(*m_logins, m_options.timeoutMs, kerberos,
                                                     m_address.shareUrl());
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

void WatcherThread::waitOneInterval()
{
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.pollIntervalMs);
    while (!m_shared->stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(WakeMs));
}

WatcherThread::NotifyEnd WatcherThread::notifyUntilStopped(SMBCCTX *context)
{
    SMBCFILE *dir =
        smbc_getFunctionOpendir(context)(context, m_address.libraryUrl().constData());
    if (dir == nullptr) {
        goneAway(context);
        return NotifyEnd::Away;
    }
    const bool wasAway = m_shared->mode == Mode::Away;
    m_shared->setMode(Mode::Notified);
    if (wasAway)
        m_shared->tell(); // back: whatever changed meanwhile is worth a look
    const uint32_t filter = SMBC_NOTIFY_CHANGE_FILE_NAME | SMBC_NOTIFY_CHANGE_DIR_NAME
                            | SMBC_NOTIFY_CHANGE_SIZE | SMBC_NOTIFY_CHANGE_LAST_WRITE;
    errno = 0;
    const int notified = smbc_getFunctionNotify(context)(context, dir, 0, filter, WakeMs,
                                                         onNotify, m_shared.get());
    const int error = errno;
    smbc_getFunctionClosedir(context)(context, dir);
    if (notified == 0)
        return NotifyEnd::Stopped;
    // Samba with "change notify = no" answers ENOSYS at once.
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) {
        m_shared->setMode(Mode::Polling);
        return NotifyEnd::Refused;
    }
    goneAway(context);
    return NotifyEnd::Away;
}

void WatcherThread::goneAway(SMBCCTX *context)
{
    if (m_shared->mode == Mode::Notified || m_shared->mode == Mode::Polling)
        m_shared->tell(); // the board is out of reach now
    m_shared->setMode(Mode::Away);
    // A broken connection is not used again.
    smbc_getFunctionPurgeCachedServers(context)(context);
}

void WatcherThread::poll(SMBCCTX *context)
{
    const bool first = m_lastLook.isEmpty();
    const bool wasAway = m_shared->mode == Mode::Away;
    const Look seen = look(context);
    if (seen == Look::Away) {
        goneAway(context);
        return;
    }
    m_shared->setMode(Mode::Polling);
    if (!first && (seen == Look::Changed || wasAway))
        m_shared->tell();
}

// The watched entry's size, time and number, against the last look.
WatcherThread::Look WatcherThread::look(SMBCCTX *context)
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

} // namespace

SmbFolderWatcher::SmbFolderWatcher(const ShareAddress &address,
                                   std::shared_ptr<ShareLogins> logins, const Options &options,
                                   QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    std::thread([thread = WatcherThread(m_shared, address, std::move(logins), options),
                 shared = m_shared]() mutable {
        thread.run();
        shared->ended = true;
    }).detach();
}

SmbFolderWatcher::~SmbFolderWatcher()
{
    m_shared->stop = true;
    {
        const QMutexLocker locker(&m_shared->mutex);
        m_shared->owner = nullptr;
    }
    // It ends at its next wake; only a call still waiting on a share that does not answer
    // keeps it longer, and then it is left to end by itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * WakeMs);
    while (!m_shared->ended && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

SmbFolderWatcher::Mode SmbFolderWatcher::mode() const
{
    return m_shared->mode.load();
}

} // namespace platform
