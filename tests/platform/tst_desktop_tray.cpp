// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon against a tray watcher of the test's own on a private session bus: no icon
// until a tray is there, then one registered with the watcher; its tool tip and picture
// show what is unread until that window is active again; a click and the menu's entries
// open the windows, turn start at login on and off and end the program.
#include "autostart.h"
#include "desktop_presence.h"
#include "desktop_tray.h"
#include "private_session_bus.h"
#include "scripted_dialogs.h"
#include "stand_in_window.h"
#include "window_services.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using platform::WindowRole;

namespace {

const QString WatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

} // namespace

// The desktop's tray as far as an item sees it: the watcher that items register with.
class FakeTrayWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }
    QStringList items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        items.append(service.startsWith(u'/') ? message.service() : service);
        Q_EMIT StatusNotifierItemRegistered(items.last());
    }
    void RegisterStatusNotifierHost(const QString &) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierHostRegistered();
};

// Hears the watcher, which answers from a thread of its own, on the test's thread.
class Relay : public QObject
{
    Q_OBJECT
public:
    QString item;
Q_SIGNALS:
    void heard();
};

class TestDesktopTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void trayIcon();

private:
    // Asks without blocking: the item answers from this very thread.
    QVariant itemProperty(const QString &name);
    QDBusMessage callItem(const QString &method, const QVariantList &arguments);

    std::unique_ptr<testing::PrivateSessionBus> m_bus;
    std::optional<QDBusConnection> m_desktop; // the tray's side of the bus
    QString m_item;
};

void TestDesktopTray::initTestCase()
{
    m_bus = std::make_unique<testing::PrivateSessionBus>();
    if (!m_bus->isReady())
        QSKIP("dbus-daemon is not installed (package dbus-daemon)");
    m_desktop = m_bus->connect(QStringLiteral("desktop"));
    QVERIFY(m_desktop->isConnected());
}

QDBusMessage TestDesktopTray::callItem(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_item, ItemPath,
                                                       arguments.size() == 2 && method == QLatin1String("Get")
                                                           ? QStringLiteral("org.freedesktop.DBus.Properties")
                                                           : ItemInterface,
                                                       method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(m_desktop->asyncCall(call));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isFinished() && !finished.wait(10000))
        return {};
    return watcher.reply();
}

QVariant TestDesktopTray::itemProperty(const QString &name)
{
    const QDBusMessage reply = callItem(QStringLiteral("Get"), {ItemInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

namespace {

// The tool tip's title: (icon name, icon pictures, title, text).
QString toolTipTitle(const QVariant &property)
{
    const QDBusArgument argument = property.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

// The pictures' bytes, every size one after the other.
QByteArray pictures(const QVariant &property)
{
    const QDBusArgument argument = property.value<QDBusArgument>();
    QByteArray all;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        all += bytes;
    }
    argument.endArray();
    return all;
}

QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

void TestDesktopTray::trayIcon()
{
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services(dialogs);
    for (const WindowRole role : {WindowRole::Board, WindowRole::Hotline, WindowRole::Settings}) {
        services.registerWindow(role, [role](platform::WindowServices &s) {
            return new testing::StandInWindow(s, role);
        });
    }
    QTemporaryDir config;
    platform::Autostart autostart(config.path(), {}, QStringLiteral("local.zepachat.zepachat"),
                                  QStringLiteral("/opt/zepa chat/zepachat"));
    platform::DesktopPresence presence(services, &autostart);
    platform::Window *board = services.show(WindowRole::Board);
    QVERIFY(QTest::qWaitForWindowExposed(board));

    // No tray yet: no icon, also once the look for it has had its answer (replies come in
    // order on one connection, so a later call's reply comes after it).
    presence.startTray();
    {
        QDBusPendingCallWatcher ping(QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                           QStringLiteral("/org/freedesktop/DBus"),
                                           QStringLiteral("org.freedesktop.DBus"),
                                           QStringLiteral("GetId"))));
        QSignalSpy answered(&ping, &QDBusPendingCallWatcher::finished);
        QVERIFY(ping.isFinished() || answered.wait(10000));
        QCoreApplication::processEvents();
    }
    QVERIFY(!presence.tray()->hasIcon());

    // The tray comes: the icon is made and registered with its watcher. The watcher answers
    // from a thread of its own, as another program would: Qt asks it with a blocking call.
    QThread desktopThread;
    desktopThread.start();
    auto *watcher = new FakeTrayWatcher;
    watcher->moveToThread(&desktopThread);
    const auto stopThread = qScopeGuard([&] {
        m_desktop->unregisterService(WatcherName);
        m_desktop->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        desktopThread.quit();
        desktopThread.wait();
        delete watcher;
    });
    Relay relay;
    connect(watcher, &FakeTrayWatcher::StatusNotifierItemRegistered, &relay,
            [&relay](const QString &service) {
                relay.item = service;
                Q_EMIT relay.heard();
            });
    QSignalSpy registered(&relay, &Relay::heard);
    QSignalSpy made(presence.tray(), &platform::DesktopTray::iconMade);
    QVERIFY(m_desktop->registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    QVERIFY(m_desktop->registerService(WatcherName));
    QVERIFY(made.wait(10000));
    QVERIFY(registered.wait(10000));
    m_item = relay.item;
    QCOMPARE(toolTipTitle(itemProperty(QStringLiteral("ToolTip"))), QStringLiteral("ゼパチャット"));
    const QByteArray readPicture = pictures(itemProperty(QStringLiteral("IconPixmap")));
    QVERIFY(!readPicture.isEmpty());

    // Posts arrive while another window is active, then a hotline line: both show.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    services.askForAttention(*board);
    QCOMPARE(toolTipTitle(itemProperty(QStringLiteral("ToolTip"))),
             platform::DesktopTray::toolTipFor(true, false));
    QVERIFY(pictures(itemProperty(QStringLiteral("IconPixmap"))) != readPicture);

    // A click on the icon brings the board window up: its posts are read.
    QVERIFY(callItem(QStringLiteral("Activate"), {0, 0}).type() == QDBusMessage::ReplyMessage);
    QVERIFY(QTest::qWaitForWindowActive(board));
    QCOMPARE(toolTipTitle(itemProperty(QStringLiteral("ToolTip"))), QStringLiteral("ゼパチャット"));
    QCOMPARE(pictures(itemProperty(QStringLiteral("IconPixmap"))), readPicture);

    // Start at login, on and off, from the menu.
    QMenu *menu = presence.tray()->menu();
    QVERIFY(menu);
    QAction *startAtLogin = entry(menu, QStringLiteral("ログイン時に起動する"));
    QVERIFY(startAtLogin && startAtLogin->isCheckable() && !startAtLogin->isChecked());
    startAtLogin->trigger();
    QVERIFY(startAtLogin->isChecked());
    QVERIFY(QFile::exists(autostart.userEntryPath()));
    startAtLogin->trigger();
    QVERIFY(!startAtLogin->isChecked());
    QVERIFY(!QFile::exists(autostart.userEntryPath()));

    // The hotline from the menu: the board window goes, as its hotline button makes it go.
    entry(menu, QStringLiteral("ホットラインを開く"))->trigger();
    QVERIFY(services.isLoaded(WindowRole::Hotline));
    QVERIFY(!services.isLoaded(WindowRole::Board));
    platform::Window *hotline = services.window(WindowRole::Hotline);
    QVERIFY(QTest::qWaitForWindowActive(hotline));
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    services.askForAttention(*hotline);
    QCOMPARE(toolTipTitle(itemProperty(QStringLiteral("ToolTip"))),
             platform::DesktopTray::toolTipFor(false, true));
    // The board from the menu while the hotline stands in for it: the hotline comes up.
    entry(menu, QStringLiteral("掲示板を開く"))->trigger();
    QVERIFY(QTest::qWaitForWindowActive(hotline));
    QVERIFY(!services.isLoaded(WindowRole::Board));
    QCOMPARE(toolTipTitle(itemProperty(QStringLiteral("ToolTip"))), QStringLiteral("ゼパチャット"));

    // Lines unread in a hotline window that is then closed: nothing is left to read.
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    services.askForAttention(*hotline);
    QVERIFY(presence.linesUnread());
    QSignalSpy hotlineGone(hotline, &QObject::destroyed);
    hotline->close();
    QVERIFY(hotlineGone.wait(10000));
    QVERIFY(!presence.linesUnread());
    QCOMPARE(toolTipTitle(itemProperty(QStringLiteral("ToolTip"))), QStringLiteral("ゼパチャット"));

    // The end, from the menu: every window closes.
    board = services.show(WindowRole::Board);
    QVERIFY(services.show(WindowRole::Settings));
    QCoreApplication::processEvents(); // the hotline's unload has been looked at
    QSignalSpy ended(&services, &platform::WindowServices::allWindowsUnloaded);
    entry(menu, QStringLiteral("終了"))->trigger();
    QVERIFY(ended.wait(10000));
    QVERIFY(!services.anyLoaded());
}

QTEST_MAIN(TestDesktopTray)
#include "tst_desktop_tray.moc"
