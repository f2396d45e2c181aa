// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy per user and program folder: the first start listens on a local socket
// in the user's runtime folder, named after its program folder; a later start of the same
// folder hands its request (bring the window up, with the activation token it was started
// with) to the first and ends. A socket left by a copy that was killed is taken over.

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace platform {

// The user's runtime folder: $XDG_RUNTIME_DIR, or where none is set (a terminal over ssh)
// a folder of the user's own in the temporary folder, made with mode 0700 and used only
// when it is a folder of this user that nobody else may enter. Empty when there is none.
QString userRuntimeFolder();

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The socket for `programFolder` lies in `runtimeFolder` (the user's own, mode 0700).
    SingleInstance(const QString &runtimeFolder, const QString &programFolder,
                   QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        First,      // this is the one copy; later starts' requests come as requested()
        HandedOver, // another copy runs and took the request: this one ends
        Failed,     // neither (no runtime folder, the socket refused): errorString() says why
    };
    // Takes the place of the first copy, or hands `activationToken` to the copy that holds
    // it. `timeout` bounds each wait on the other copy and on another start's claim.
    [[nodiscard]] Claim claim(const QString &activationToken,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The socket's path (for tests and the developer's eyes).
    QString socketPath() const { return m_socketPath; }
    QString errorString() const { return m_error; }

Q_SIGNALS:
    // A later start asked for the window; `activationToken` may be empty.
    void requested(const QString &activationToken);

private:
    bool handOver(const QString &activationToken, std::chrono::milliseconds timeout);
    bool listen();
    void takeRequest();

    QString m_runtimeFolder;
    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QString m_error;
};

} // namespace platform
