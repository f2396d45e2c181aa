// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tells the user of new messages through the desktop's notification service (the D-Bus
// service org.freedesktop.Notifications): one notification naming the sender and the start
// of the message, which later messages replace while it is still shown (counted, or as the
// latest lines of a conversation); a click on it asks for the window. Every call to the
// service is asynchronous, and where no service answers nothing is shown.
//
// Names and messages come from other workstations and are plain text of anyone's making:
// the summary is one line without control, format or direction characters, cut to
// SummaryLength; the body likewise line by line, and escaped where the service renders
// markup.

#include <QObject>
#include <QString>
#include <QStringList>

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

    // How much of a message a notification shows, and of a name in its summary, in
    // characters (the last of them "…" where the text was cut).
    static constexpr qsizetype MessageStartLength = 100;
    static constexpr qsizetype SummaryLength = 64;
    // How many of a conversation's latest lines the notification shows.
    static constexpr qsizetype ConversationLines = 3;

    enum class Grouping {
        CountedPosts, // "N件の新しい書き込み" over the latest sender and message
        Conversation, // the latest sender over the latest few lines
    };
    void setGrouping(Grouping grouping) { m_grouping = grouping; }

    // One line of plain text of at most `length` characters: line breaks and runs of blanks
    // become one blank, control and format characters (direction overrides among them) go.
    static QString plainLine(const QString &text, qsizetype length);

    // A message from `sender`, both plain text.
    void tell(const QString &sender, const QString &message);
    // What was told has been seen: the notification goes, and the count starts afresh.
    void withdraw();

Q_SIGNALS:
    // The user clicked the notification. `activationToken` is the one the service handed
    // over for bringing the window to the front (empty when it gave none); on Wayland it is
    // already where the platform takes it at the window's next activation.
    void activated(const QString &activationToken);
    // No notification service answered; nothing is shown.
    void unavailable();

private:
    // D-Bus delivers the service's signals to slots named by text.
    Q_SLOT void serviceClosed(uint id, uint reason);
    Q_SLOT void serviceInvoked(uint id, const QString &action);
    Q_SLOT void serviceActivationToken(uint id, const QString &token);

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
    Grouping m_grouping = Grouping::CountedPosts;
    QString m_latestSender;
    QString m_latestMessage;
    QStringList m_latestLines; // Conversation: the last few, oldest first
    QString m_activationToken;
    // A call to the service is on its way; what was told meanwhile goes out after it.
    bool m_callUnderWay = false;
    bool m_toldMeanwhile = false;
    bool m_withdrawnMeanwhile = false;
};

} // namespace platform
