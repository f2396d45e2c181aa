// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's notification service as a test plays it: records each notification and
// each closing asked for, and sends the service's signals (a click) when told.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace testing {

// Stands in for the desktop's notifications on a D-Bus connection: calls from the code under test
// arrive at the public slots, are appended to lists, and are announced by a Qt signal a test can
// wait on. Clicks travel the other way, as bus messages built by hand. serve() comes first, since
// no call reaches the slots until it has succeeded.
struct Notice
{
    uint replacesId = 0;
    QString summary;
    QString body;
    uint id = 0;
};

class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    static constexpr const char *Name = "org.freedesktop.Notifications";
    static constexpr const char *Path = "/org/freedesktop/Notifications";

    explicit FakeNotificationService(QDBusConnection bus) : m_bus(bus) { }
    ~FakeNotificationService() override
    {
        m_bus.unregisterService(QLatin1String(Name));
        m_bus.unregisterObject(QLatin1String(Path));
    }
    bool serve()
    {
        // The object goes up before the name, so whoever sees the name appear finds the object
        // behind it. If the object can't be registered, the name isn't claimed. Exporting slots
        // alone keeps notified() and closeAsked() off the bus.
        return m_bus.registerObject(QLatin1String(Path), this, QDBusConnection::ExportAllSlots)
               && m_bus.registerService(QLatin1String(Name));
    }
    // The user clicks notification `id`; a token first, as services that hand one out do.
    void click(uint id, const QString &activationToken = {})
    {
        if (!activationToken.isEmpty())
            send(QStringLiteral("ActivationToken"), {QVariant::fromValue(id), activationToken});
        send(QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), QStringLiteral("default")});
    }

    QList<Notice> notices;
    QList<uint> closed;

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    }
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &, int)
    {
        // Two new notifications get 1 and 2; one that then replaces 1 is answered 1 again, and the
        // next new one gets 3.
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        notices.append({replacesId, summary, body, id});
        Q_EMIT notified();
        return id;
    }
    void CloseNotification(uint id)
    {
        // Only recorded: the entry in `notices` stays, and no signal goes out on the bus.
        closed.append(id);
        Q_EMIT closeAsked();
    }

Q_SIGNALS:
    void notified();
    void closeAsked();

private:
    void send(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(Path), QLatin1String(Name), name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    uint m_lastId = 0;
};

} // namespace testing
