// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_notifier.h"

#include "session_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace platform {
namespace {

// Shows chat messages as one desktop notification over D-Bus, replaced in place as more arrive.
// tell() stores the latest sender and text and raises the count; while the service's capabilities
// are unknown they are asked for first, then sendNotice() sends what is stored. One
// GetCapabilities or Notify call is out at a time: meanwhile tell() and withdraw() just update the
// state and leave a flag for the reply handler. The service's signals are matched against
// m_shownId, and an error reply goes through giveUp(), which resets the state.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

const QString ApplicationName = QStringLiteral("ゼパチャット");
const QString IconName = QStringLiteral("zepachat");
const QString DesktopEntry = QStringLiteral("local.zepachat.zepachat");
// %1: how many messages the notification counts.
const QString GroupSummary = QStringLiteral("%1件の新しい書き込み");
const QString OpenAction = QStringLiteral("開く");
const QString DefaultAction = QStringLiteral("default");
const QString Ellipsis = QStringLiteral("…");

// Takes in tabs, newlines and wide blanks such as the ideographic space U+3000, which plainLine()
// all turns into a plain space.
bool isLineBreakOrBlank(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return QChar::isSpace(c) || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

// Control and format characters: C0 and C1 controls, and the invisible ones of category Cf,
// which hold every direction mark, embedding, override and isolate (U+200E, U+202A to
// U+202E, U+2066 to U+2069, U+061C) and the soft hyphen; unpaired surrogates with them.
bool isHidden(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format
           || category == QChar::Other_Surrogate || c == QChar::ReplacementCharacter;
}

// A service that renders markup in the body would take a sender's "<" for a tag.
QString escapedForMarkup(const QString &text)
{
    // One pass over the source text, so the ampersands written here are not escaped a second time.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>')
            out += u"&gt;";
        else
            out += c;
    }
    return out;
}

QString startOf(const QString &message)
{
    return DesktopNotifier::plainLine(message, DesktopNotifier::MessageStartLength);
}

QString summaryOf(const QString &sender)
{
    return DesktopNotifier::plainLine(sender, DesktopNotifier::SummaryLength);
}

QDBusMessage callOf(const QString &method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

} // namespace

// Makes one line of at most `length` code points, the ellipsis included; `length` has to be at
// least 1. Runs of blanks and line breaks become one space, and those at either end vanish: "ab",
// two newlines and "cd" give "ab cd".
QString DesktopNotifier::plainLine(const QString &text, qsizetype length)
{
    // By code points, so that a character outside the basic plane is kept or cut whole.
    QList<char32_t> kept;
    bool blankPending = false;
    for (const char32_t c : text.toUcs4()) {
        // Tested before isHidden(): a newline is a control character too, and would otherwise
        // vanish and join the words on both sides of it.
        if (isLineBreakOrBlank(c)) {
            // The space is only noted here and written before the next visible character, so none
            // is left at the end; with nothing kept yet it is dropped.
            blankPending = !kept.isEmpty();
            continue;
        }
        if (isHidden(c))
            continue;
        if (blankPending)
            kept.append(U' ');
        blankPending = false;
        kept.append(c);
        if (kept.size() > length)
            break; // enough to know that it is cut
    }
    if (kept.size() > length) {
        // Leaves room for the ellipsis. With length 6, "abcd efgh" stops at seven characters, is
        // cut to "abcd " and loses its blank, giving "abcd…".
        kept.resize(length - 1);
        while (!kept.isEmpty() && kept.last() == U' ')
            kept.removeLast();
        return QString::fromUcs4(kept.constData(), kept.size()) + Ellipsis;
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) { }

// With a connection passed in, bus() uses it as it is and does not ask sessionBusKnown().
DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(std::make_unique<QDBusConnection>(bus))
{
}

DesktopNotifier::~DesktopNotifier() = default;

// Opens the connection at first use and keeps it. The fallback names a connection that was never
// opened, so it reports itself as not connected and callers need no separate case for a missing
// bus.
QDBusConnection &DesktopNotifier::bus()
{
    // Without a known bus a connection is not even tried: the bus library would launch one.
    if (!m_bus)
        m_bus = std::make_unique<QDBusConnection>(
            sessionBusKnown() ? QDBusConnection::sessionBus()
                              : QDBusConnection(QStringLiteral("zepa-no-session-bus")));
    // The signals are subscribed to once, before the first call goes out, so no close or click on
    // a shown notification is missed.
    if (!m_listening && m_bus->isConnected()) {
        m_listening = true;
        m_bus->connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                       SLOT(serviceClosed(uint,uint)));
        m_bus->connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                       SLOT(serviceInvoked(uint,QString)));
        // Sent right before ActionInvoked by services that hand out activation tokens.
        m_bus->connect(Service, Path, Interface, QStringLiteral("ActivationToken"), this,
                       SLOT(serviceActivationToken(uint,QString)));
    }
    return *m_bus;
}

void DesktopNotifier::tell(const QString &sender, const QString &message)
{
    // Counted into the notification that is shown, or about to be.
    m_count = m_shownId != 0 || m_callUnderWay ? m_count + 1 : 1;
    m_latestSender = summaryOf(sender);
    m_latestMessage = startOf(message);
    // A count of 1 means a new notification, so lines of an earlier one must not show up in it.
    if (m_count == 1)
        m_latestLines.clear();
    m_latestLines.append(m_latestMessage);
    while (m_latestLines.size() > ConversationLines)
        m_latestLines.removeFirst();
    // Messages told while a call is out are gathered into one later notice: three that arrive
    // during the first Notify lead to a single further one with count 4. A newer message also
    // cancels a withdrawal that was waiting.
    if (m_callUnderWay) {
        m_toldMeanwhile = true;
        m_withdrawnMeanwhile = false;
        return;
    }
    if (!bus().isConnected()) {
        // No session bus at all: told as if no service answered, after this call returns.
        m_count = 0;
        QMetaObject::invokeMethod(this, &DesktopNotifier::unavailable, Qt::QueuedConnection);
        return;
    }
    // Asks whether the capability is known, not whether it is true: m_bodyMarkup is an optional,
    // and a known false goes straight to sendNotice() too.
    if (m_bodyMarkup)
        sendNotice();
    else
        askCapabilities();
}

void DesktopNotifier::withdraw()
{
    m_count = 0;
    // The id of a notification being sent is not known until the reply, so closing it is left to
    // the reply handler. Messages told before this moment are dropped.
    if (m_callUnderWay) {
        m_toldMeanwhile = false;
        m_withdrawnMeanwhile = true;
        return;
    }
    if (m_shownId == 0)
        return;
    QDBusMessage close = callOf(QStringLiteral("CloseNotification"));
    close << m_shownId;
    // Cleared after the id went into the message and before the call, so the NotificationClosed
    // that follows no longer matches and cannot reset a newer count.
    m_shownId = 0;
    bus().asyncCall(close);
}

void DesktopNotifier::askCapabilities()
{
    m_callUnderWay = true;
    // The watcher is a child of the notifier, so a reply that comes after the notifier is
    // destroyed calls nothing.
    auto *watcher =
        new QDBusPendingCallWatcher(bus().asyncCall(callOf(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_callUnderWay = false;
        // A reply of another type than a string list counts as an error here as well.
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            giveUp();
            return;
        }
        m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        // The message was withdrawn before anything was shown, so there is nothing to send or
        // close; the capability just learned is kept for the next one.
        if (m_withdrawnMeanwhile && !m_toldMeanwhile) {
            m_withdrawnMeanwhile = false;
            return;
        }
        m_toldMeanwhile = false;
        m_withdrawnMeanwhile = false;
        sendNotice();
    });
}

void DesktopNotifier::sendNotice()
{
    // With CountedPosts and three messages the title is "3件の新しい書き込み" and the body names the latest
    // sender before the text; a single message has the sender as its title. An empty sender falls
    // back to the program's name.
    const bool grouped = m_count > 1 && m_grouping == Grouping::CountedPosts;
    const QString summary = grouped                      ? GroupSummary.arg(m_count)
                            : m_latestSender.isEmpty() ? ApplicationName
                                                         : m_latestSender;
    QString body = m_grouping == Grouping::Conversation ? m_latestLines.join(u'\n')
                   : grouped && !m_latestSender.isEmpty()
                       ? m_latestSender + QStringLiteral(": ") + m_latestMessage
                       : m_latestMessage;
    // Escaped after the text was cut to length, so no entity is cut in half. An unknown capability
    // is treated as markup.
    if (m_bodyMarkup.value_or(true))
        body = escapedForMarkup(body);
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), DesktopEntry},
        {QStringLiteral("category"), QStringLiteral("im.received")},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
    };
    QDBusMessage notify = callOf(QStringLiteral("Notify"));
    // m_shownId is the notification to replace, 0 for a new one. The actions alternate key and
    // label, and -1 leaves the display time to the service.
    notify << ApplicationName << m_shownId << IconName << summary << body
           << QStringList{DefaultAction, OpenAction} << hints << qint32(-1);

    m_callUnderWay = true;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_callUnderWay = false;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            giveUp();
            return;
        }
        // Stored before the steps below: sendNotice() replaces the notification by this id, and
        // withdraw() closes it by the same.
        m_shownId = reply.value();
        if (m_toldMeanwhile) {
            m_toldMeanwhile = false;
            sendNotice();
        } else if (m_withdrawnMeanwhile) {
            m_withdrawnMeanwhile = false;
            withdraw();
        }
    });
}

void DesktopNotifier::giveUp()
{
    // The service went, or never was: the next message asks afresh.
    m_bodyMarkup.reset();
    m_shownId = 0;
    m_count = 0;
    m_toldMeanwhile = false;
    m_withdrawnMeanwhile = false;
    // Emitted last, so a slot that calls tell() at once finds the state already reset.
    Q_EMIT unavailable();
}

void DesktopNotifier::serviceClosed(uint id, uint /*reason*/)
{
    if (id == 0 || id != m_shownId)
        return;
    m_shownId = 0;
    // With a call out, the count belongs to the notice that call is about to show, so it is kept.
    if (!m_callUnderWay)
        m_count = 0;
}

void DesktopNotifier::serviceInvoked(uint id, const QString &action)
{
    if (id == 0 || id != m_shownId || action != DefaultAction)
        return;
    // Taken out of the member, so that a token serves one activation only.
    const QString token = std::exchange(m_activationToken, QString());
    // Qt's Wayland plug-in hands this to the compositor at the window's next activation.
    if (!token.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    Q_EMIT activated(token);
}

void DesktopNotifier::serviceActivationToken(uint id, const QString &token)
{
    if (id != 0 && id == m_shownId)
        m_activationToken = token;
}

} // namespace platform
