// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells the user of new messages through the desktop's notification service (the D-Bus
// service org.freedesktop.Notifications): one notification naming the sender and the start
// of the message, which later messages replace, counted, while it is still shown; a click
// on it asks for the window. Every call to the service is asynchronous, and where no
// service answers nothing is shown.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QDBusConnection;
class QDBusMessage;

namespace platform {

class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // Through the desktop's session bus, connected to at the first message.
    explicit DesktopNotifier(QObject *parent = nullptr);
    // Through `bus` (tests pass a bus of their own).
    DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // How much of a message a notification shows.
    static constexpr qsizetype MessageStartLength = 100;

    // A message from `sender`, both plain text.
    void tell(const QString &sender, const QString &message);
    // What was told has been seen: the notification goes, and the count starts afresh.
    void withdraw();

Q_SIGNALS:
    // The user clicked the notification.
    void activated();
    // No notification service answered; nothing is shown.
    void unavailable();

private:
    // D-Bus delivers the service's signals to slots named by text.
    Q_SLOT void serviceClosed(uint id, uint reason);
    Q_SLOT void serviceInvoked(uint id, const QString &action);

    QDBusConnection &bus();
    void askCapabilities();
    void sendNotice();
    void giveUp();

    std::unique_ptr<QDBusConnection> m_bus;
    bool m_listening = false;
    // Whether the service renders the body as markup; unknown until it has been asked.
    std::optional<bool> m_bodyMarkup;
    // The notification on screen, 0 for none, and how many messages it counts.
    uint m_shownId = 0;
    int m_count = 0;
    QString m_latestSender;
    QString m_latestMessage;
    // A call to the service is on its way; what was told meanwhile goes out after it.
    bool m_callUnderWay = false;
    bool m_toldMeanwhile = false;
    bool m_withdrawnMeanwhile = false;
};

} // namespace platform
