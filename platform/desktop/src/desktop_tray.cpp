// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_tray.h"

#include "session_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

// Resources of a static library must be registered by hand, from the global namespace.
static void initDesktopResources()
{
    Q_INIT_RESOURCE(desktop);
}

namespace platform {
namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// How long the watcher may take to say whether a tray shows items.
constexpr int WatcherAnswerMs = 3000;

const QString ProgramName = QStringLiteral("ゼパチャット");
const QString UnreadPosts = QStringLiteral("新しい書き込みがあります");
const QString UnreadLines = QStringLiteral("ホットラインに新しい発言があります");
const QString OpenBoardText = QStringLiteral("掲示板を開く");
const QString OpenHotlineText = QStringLiteral("ホットラインを開く");
const QString StartAtLoginText = QStringLiteral("ログイン時に起動する");
const QString EndText = QStringLiteral("終了");
const QString IconPath = QStringLiteral(":/desktop/zepachat.svg");
constexpr int IconPixels = 64;

// The program's picture, with a red mark in its upper right corner while something is
// unread.
QIcon pictureFor(bool unread)
{
    QPixmap picture = QIcon(IconPath).pixmap(IconPixels, IconPixels);
    if (unread) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, IconPixels / 16));
        painter.setBrush(QColor(220, 0, 0));
        const int mark = IconPixels * 7 / 16;
        painter.drawEllipse(IconPixels - mark - 2, 2, mark, mark);
    }
    return QIcon(picture);
}

} // namespace

DesktopTray::DesktopTray(QObject *parent) : QObject(parent)
{
    initDesktopResources();
}

DesktopTray::~DesktopTray()
{
    delete m_icon;
}

QString DesktopTray::toolTipFor(bool posts, bool lines)
{
    QString tip = ProgramName;
    if (posts)
        tip += u'\n' + UnreadPosts;
    if (lines)
        tip += u'\n' + UnreadLines;
    return tip;
}

void DesktopTray::start()
{
    // Without a session bus there is no tray to find; asking would launch a bus.
    if (m_watching || !sessionBusKnown())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_watching = true;
    auto *watcher = new QDBusServiceWatcher(WatcherService, bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &DesktopTray::lookForTray);
    // A watcher that is there before any tray shows items says so when one comes.
    bus.connect(WatcherService, WatcherPath, WatcherInterface,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(lookForTray()));
    lookForTray();
}

void DesktopTray::lookForTray()
{
    if (m_icon || m_lookUnderWay)
        return;
    // Qt looks once per process and keeps the answer, so the icon is made only once a tray
    // is known to show it: asked without blocking, so a hung watcher holds up nothing.
    QDBusMessage ask = QDBusMessage::createMethodCall(WatcherService, WatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << WatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    m_lookUnderWay = true;
    auto *call = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(ask, WatcherAnswerMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_lookUnderWay = false;
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError() && reply.value().variant().toBool())
            makeIcon();
    });
}

void DesktopTray::makeIcon()
{
    if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_menu = std::make_unique<QMenu>();
    connect(m_menu->addAction(OpenBoardText), &QAction::triggered, this,
            &DesktopTray::openBoardAsked);
    connect(m_menu->addAction(OpenHotlineText), &QAction::triggered, this,
            &DesktopTray::openHotlineAsked);
    m_startAtLoginAction = m_menu->addAction(StartAtLoginText);
    m_startAtLoginAction->setCheckable(true);
    m_startAtLoginAction->setChecked(m_startAtLogin);
    connect(m_startAtLoginAction, &QAction::triggered, this, &DesktopTray::startAtLoginAsked);
    m_menu->addSeparator();
    connect(m_menu->addAction(EndText), &QAction::triggered, this, &DesktopTray::endAsked);

    m_icon = new QSystemTrayIcon;
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT clicked();
    });
    showUnread();
    m_icon->show();
    Q_EMIT iconMade();
}

void DesktopTray::setUnread(bool posts, bool lines)
{
    if (posts == m_posts && lines == m_lines)
        return;
    m_posts = posts;
    m_lines = lines;
    showUnread();
}

void DesktopTray::setStartAtLogin(bool on)
{
    m_startAtLogin = on;
    if (m_startAtLoginAction)
        m_startAtLoginAction->setChecked(on);
}

void DesktopTray::showUnread()
{
    if (!m_icon)
        return;
    m_icon->setIcon(pictureFor(m_posts || m_lines));
    m_icon->setToolTip(toolTipFor(m_posts, m_lines));
}

} // namespace platform
