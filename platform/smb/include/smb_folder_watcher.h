// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells when the board's folder on a share changes: the server's change notification
// where it gives one (an idle watcher then costs the server nothing), otherwise a look at
// one entry every poll interval. A share that goes away and comes back is told as a
// change when it is back. Runs on a thread of its own with its own library context;
// changed() arrives on the watcher's thread. Destroying the watcher never waits on the
// share: its thread ends by itself at its next wake.

#include "share_name.h"

#include <QObject>

#include <memory>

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

    Mode mode() const;

    struct Shared; // what the watcher and its thread both hold

Q_SIGNALS:
    void changed();
    void modeChanged(platform::SmbFolderWatcher::Mode mode);

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
