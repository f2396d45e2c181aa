// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells when the board's folder on a share changes: the server's change notification
// where it gives one (an idle watcher then costs the server nothing), otherwise a look at
// one entry every poll interval. A share that goes away and comes back is told as a
// change when it is back. Runs on a thread of its own with its own library context;
// changed() arrives on the watcher's thread.

#include "share_name.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

using SMBCCTX = struct _SMBCCTX; // the library's context, as its header names it

namespace platform {

class ShareLogins;

class SmbFolderWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Starting, Notified, Polling, Away };
    Q_ENUM(Mode)

    struct Options
    {
        QString watchedName = QStringLiteral("BBS.htm"); // what polling looks at
        int pollIntervalMs = 1000;
        int timeoutMs = 5000;
        bool useNotification = true; // false: poll only
    };

    SmbFolderWatcher(const ShareAddress &address, std::shared_ptr<ShareLogins> logins,
                     const Options &options, QObject *parent = nullptr);
    ~SmbFolderWatcher() override;

    Mode mode() const { return m_mode.load(); }

Q_SIGNALS:
    void changed();
    void modeChanged(platform::SmbFolderWatcher::Mode mode);

private:
    enum class NotifyEnd { Stopped, Refused, Away };
    enum class Look { Same, Changed, Away };
    void run();
    void waitOneInterval();
    NotifyEnd notifyUntilStopped(SMBCCTX *context);
    void poll(SMBCCTX *context);
    Look look(SMBCCTX *context);
    void goneAway(SMBCCTX *context);
    void setMode(Mode mode);
    void tell();

    ShareAddress m_address;
    std::shared_ptr<ShareLogins> m_logins;
    Options m_options;
    std::atomic<Mode> m_mode{Mode::Starting};
    std::atomic<bool> m_stop{false};
    QByteArray m_lastLook;
    std::thread m_thread;
};

} // namespace platform
