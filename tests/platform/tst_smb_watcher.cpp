// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the share folder's watcher on the test share of its own (tools/smb-share.sh
// run): another client's change is told, by notification and by polling, and a server
// stopped and started again is told when it is back.
#include "share_connector.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"
#include "smb_folder_watcher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using platform::SmbFolderWatcher;

namespace {

// An unset variable gives an empty string, which init() takes as "no share" and skips the test.
const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");

// A file that can't be opened reads the same as an empty one, so a missing "skip" file means the
// test runs. Trimming drops the line end, which would otherwise become part of the port, the path
// or the password.
QString stateText(const QString &name)
{
    QFile file(ShareState + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool runShareScript(const QString &action)
{
    QProcess script;
    script.start(QStringLiteral(SMB_SHARE_SCRIPT), {action, ShareState});
    // A script that doesn't start, or still runs after 30 s, counts as a failure, just like a
    // non-zero exit code.
    return script.waitForFinished(30000) && script.exitCode() == 0;
}

// Another workstation's post: a new board put in place through a client of its own.
bool postFromAnotherClient(const platform::ShareAddress &address,
                           const std::shared_ptr<platform::ShareLogins> &logins,
                           const QByteArray &bytes)
{
    bool done = false;
    // The lambda uses the caller's variables by reference. That holds because the thread is joined
    // before the function returns, and the join also makes `done` readable without a lock.
    std::thread other([&] {
        const auto folder = platform::smbBoardFolder(address, logins);
        std::unique_ptr<platform::FolderFileHandle> file;
        // Each step runs only if the one before it succeeded. The bytes are written and the file
        // closed under a temporary name first, so the rename puts a complete board in place of the
        // old one.
        done = folder->createNew(u"BBS.htm.new"_qs, file) && file->write(bytes) && file->close()
               && folder->rename(u"BBS.htm.new"_qs, u"BBS.htm"_qs,
                                 platform::BoardFolder::Replacing::Yes);
    });
    other.join();
    return done;
}

// A watcher already in the wanted mode returns at once, without a signal. `ms` limits the wait for
// each mode change, not the whole call: passing through another mode first starts a new wait.
bool waitForMode(SmbFolderWatcher &watcher, SmbFolderWatcher::Mode mode, int ms = 5000)
{
    QSignalSpy spy(&watcher, &SmbFolderWatcher::modeChanged);
    while (watcher.mode() != mode) {
        if (!spy.wait(ms))
            return watcher.mode() == mode;
    }
    return true;
}

} // namespace

class TestSmbWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row too, so both rows of tellsAnotherClientsPost start
    // with a fresh folder and login.
    void init();
    void tellsAnotherClientsPost_data();
    void tellsAnotherClientsPost();
    void tellsTheServersReturn();

private:
    platform::ShareAddress m_address;
    std::shared_ptr<platform::ShareLogins> m_logins;
    QString m_export;
};

void TestSmbWatcher::init()
{
    if (ShareState.isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
    if (const QString skip = stateText(u"skip"_qs); !skip.isEmpty())
        QSKIP(qPrintable(u"no SMB share: "_qs + skip));
    m_export = stateText(u"export"_qs) + u"/w"_qs;
    // Removes what an earlier row or run left, so the first post below meets an empty folder.
    QDir(m_export).removeRecursively();
    QVERIFY(QDir().mkpath(m_export));
    // Each hex digit is one class of user and 7 is read, write and execute, so an account other
    // than the folder's maker can create and rename files here.
    QFile::setPermissions(m_export, QFileDevice::Permissions(0x7777));
    m_address = platform::parseShareName(u"smb://127.0.0.1:%1/share/w"_qs.arg(stateText(u"port"_qs)))
                    .address;
    m_logins = std::make_shared<platform::ShareLogins>();
    const platform::ShareCredentials typed{platform::ShareCredentials::Source::Typed,
                                           u"nobody"_qs, u"ZEPA"_qs, stateText(u"password"_qs)};
    QCOMPARE(platform::tryLogin(m_address, typed, *m_logins, {}).access,
             platform::ShareAccess::Reached);
    // The board exists before any watcher starts, so later posts are changes to a known file.
    // Their sizes differ as well: 8 bytes here, then 16 or 22.
    QVERIFY(postFromAnotherClient(m_address, m_logins, "<HTML>\r\n"));
}

void TestSmbWatcher::tellsAnotherClientsPost_data()
{
    QTest::addColumn<bool>("notification");
    QTest::addColumn<SmbFolderWatcher::Mode>("mode");
    // The same share from a server that refuses to notify (ZEPA_SHARE_NOTIFY=no, the
    // share started with --no-notify): the watcher polls by itself.
    const bool refuses = qEnvironmentVariable("ZEPA_SHARE_NOTIFY") == u"no";
    QTest::newRow("told by the server")
        << true << (refuses ? SmbFolderWatcher::Mode::Polling : SmbFolderWatcher::Mode::Notified);
    QTest::newRow("polling") << false << SmbFolderWatcher::Mode::Polling;
}

void TestSmbWatcher::tellsAnotherClientsPost()
{
    QFETCH(bool, notification);
    QFETCH(SmbFolderWatcher::Mode, mode);
    SmbFolderWatcher::Options options;
    options.useNotification = notification;
    options.pollIntervalMs = 200;
    SmbFolderWatcher watcher(m_address, m_logins, options);
    QVERIFY(waitForMode(watcher, mode));
    // The first look of a polling watcher is its starting point.
    QSignalSpy changed(&watcher, &SmbFolderWatcher::changed);
    // 500 ms spans two polls of 200 ms, so silence here shows that an unchanged folder isn't told
    // as a change.
    if (!notification)
        QVERIFY(!changed.wait(500));

    QVERIFY(postFromAnotherClient(m_address, m_logins, "<HTML>\r\n<BODY>\r\n"));
    QVERIFY(changed.wait(5000));
    // The change must have been told without the watcher leaving the expected mode.
    QCOMPARE(watcher.mode(), mode);
}

void TestSmbWatcher::tellsTheServersReturn()
{
    if (qEnvironmentVariable("ZEPA_SHARE_NOTIFY") == u"no")
        QSKIP("runs with the server that notifies");
    SmbFolderWatcher::Options options;
    options.pollIntervalMs = 200;
    options.timeoutMs = 2000;
    SmbFolderWatcher watcher(m_address, m_logins, options);
    QVERIFY(waitForMode(watcher, SmbFolderWatcher::Mode::Notified));
    QSignalSpy changed(&watcher, &SmbFolderWatcher::changed);

    QVERIFY(runShareScript(u"stop-server"_qs));
    QVERIFY(waitForMode(watcher, SmbFolderWatcher::Mode::Away));
    // The signal may have come while waitForMode ran the event loop, and wait() sees only new
    // ones, so the count is checked first.
    QVERIFY(changed.count() >= 1 || changed.wait(2000)); // the board is out of reach
    // Drops the signals of the loss, so the check after the restart counts only what came later.
    changed.clear();

    QVERIFY(runShareScript(u"start-server"_qs));
    QVERIFY(waitForMode(watcher, SmbFolderWatcher::Mode::Notified));
    QVERIFY(changed.count() >= 1 || changed.wait(2000));
    // And it is told again from then on.
    changed.clear();
    QVERIFY(postFromAnotherClient(m_address, m_logins, "<HTML>\r\n<BODY>\r\n<HR>\r\n"));
    QVERIFY(changed.wait(5000));
}

QTEST_GUILESS_MAIN(TestSmbWatcher)
#include "tst_smb_watcher.moc"
