// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a session bus is known: named by its address, or found as the bus socket in the
// runtime folder; an address that leads nowhere, a runtime folder without a socket, or
// nothing at all is no bus (and the bus library would launch one of its own there).
#include "session_bus.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

class TestSessionBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void known_data();
    void known();
};

void TestSessionBus::known_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("runtimeBus"); // what $XDG_RUNTIME_DIR/bus is: socket, file, none
    QTest::addColumn<bool>("known");
    QTest::newRow("address set") << "unix:path=/run/user/1000/bus" << "none" << true;
    QTest::newRow("address set, no runtime folder") << "unix:abstract=/tmp/dbus-x" << "" << true;
    QTest::newRow("socket in the runtime folder") << "" << "socket" << true;
    QTest::newRow("address leading nowhere") << "disabled:" << "socket" << false;
    QTest::newRow("a plain file named bus") << "" << "file" << false;
    QTest::newRow("runtime folder without a bus") << "" << "none" << false;
    QTest::newRow("nothing at all") << "" << "" << false;
}

void TestSessionBus::known()
{
    QFETCH(QString, address);
    QFETCH(QString, runtimeBus);
    QFETCH(bool, known);
    QTemporaryDir runtime;
    QProcessEnvironment environment;
    if (!address.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    QLocalServer socket;
    if (!runtimeBus.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const QString busPath = QDir(runtime.path()).filePath(QStringLiteral("bus"));
    if (runtimeBus == QLatin1String("socket"))
        QVERIFY(socket.listen(busPath));
    if (runtimeBus == QLatin1String("file")) {
        QFile file(busPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(platform::sessionBusKnown(environment), known);
}

QTEST_GUILESS_MAIN(TestSessionBus)
#include "tst_session_bus.moc"
