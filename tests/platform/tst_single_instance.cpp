// SPDX-License-Identifier: GPL-3.0-or-later
// One running copy per program folder: a later start of the same folder hands its request
// to the first, another folder's start is a copy of its own, and a socket left by a killed
// copy does not keep the next start from becoming the first.
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using platform::SingleInstance;
using Claim = SingleInstance::Claim;

namespace {

// The socket file a killed copy leaves: bound and listened on once, then nobody behind it.
bool leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    qstrncpy(address.sun_path, bytes.constData(), sizeof address.sun_path);
    const bool made = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                      && ::listen(fd, 1) == 0;
    ::close(fd);
    return made && QFile::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void laterStartHandsOver_data();
    void laterStartHandsOver();
    void otherFolderIsACopyOfItsOwn();
    void staleSocketTakenOver();
    void noRuntimeFolderFails();
    void runtimeFolderWithoutTheVariable();
};

// Without XDG_RUNTIME_DIR the socket goes into a folder of the user's own in the temporary
// folder, which counts only while nobody else may enter it.
void TestSingleInstance::runtimeFolderWithoutTheVariable()
{
    QTemporaryDir temp;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        oldRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", oldRuntime);
        oldTemp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTemp);
    });
    qputenv("XDG_RUNTIME_DIR", "/run/user/4711");
    QCOMPARE(platform::userRuntimeFolder(), QStringLiteral("/run/user/4711"));

    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString own = platform::userRuntimeFolder();
    QVERIFY(own.startsWith(temp.path() + QStringLiteral("/zepachat-runtime-")));
    QCOMPARE(QFile::permissions(own) & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                        | QFile::ExeOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QTemporaryDir program;
    SingleInstance first(own, program.path());
    QCOMPARE(first.claim({}), Claim::First);

    // Opened to others (as a folder another user made there first would be): not used.
    QVERIFY(QFile::setPermissions(own, QFile::permissions(own) | QFile::ExeOther | QFile::ReadOther));
    QCOMPARE(platform::userRuntimeFolder(), QString());
}

void TestSingleInstance::laterStartHandsOver_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("with an activation token") << QStringLiteral("ws-token_0815:42");
    QTest::newRow("without one") << QString();
}

void TestSingleInstance::laterStartHandsOver()
{
    QFETCH(QString, token);
    QTemporaryDir runtime;
    QTemporaryDir program;
    SingleInstance first(runtime.path(), program.path());
    QCOMPARE(first.claim(QStringLiteral("first's own")), Claim::First);
    QSignalSpy requested(&first, &SingleInstance::requested);

    // The same folder by another spelling of its path.
    SingleInstance later(runtime.path(), program.path() + QStringLiteral("/."));
    QCOMPARE(later.claim(token), Claim::HandedOver);
    QVERIFY(requested.wait());
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.first().first().toString(), token);

    // The first stays the first for every later start.
    SingleInstance third(runtime.path(), program.path());
    QCOMPARE(third.claim({}), Claim::HandedOver);
    QVERIFY(requested.wait());
}

void TestSingleInstance::otherFolderIsACopyOfItsOwn()
{
    QTemporaryDir runtime;
    QTemporaryDir program;
    QTemporaryDir otherProgram;
    SingleInstance first(runtime.path(), program.path());
    QCOMPARE(first.claim({}), Claim::First);
    SingleInstance other(runtime.path(), otherProgram.path());
    QCOMPARE(other.claim({}), Claim::First);
    QVERIFY(first.socketPath() != other.socketPath());
}

void TestSingleInstance::staleSocketTakenOver()
{
    QTemporaryDir runtime;
    QTemporaryDir program;
    const QString path = SingleInstance(runtime.path(), program.path()).socketPath();
    QVERIFY(leaveStaleSocket(path));

    SingleInstance next(runtime.path(), program.path());
    QCOMPARE(next.claim({}), Claim::First);
    QSignalSpy requested(&next, &SingleInstance::requested);
    SingleInstance later(runtime.path(), program.path());
    QCOMPARE(later.claim(QStringLiteral("t")), Claim::HandedOver);
    QVERIFY(requested.wait());
}

void TestSingleInstance::noRuntimeFolderFails()
{
    QTemporaryDir program;
    SingleInstance instance(QString(), program.path());
    QCOMPARE(instance.claim({}), Claim::Failed);
    QVERIFY(!instance.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
