// SPDX-License-Identifier: GPL-3.0-or-later
// A private folder in the temporary folder goes with its object, and the sweep at a later
// start removes the folders of processes that ended without removing theirs, never a live
// process's.

#include "private_temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Prefix = QStringLiteral("zepachat-board-");

// A process of its own that makes a private folder and keeps it until stop() kills it, so
// the folder stays behind as a killed program leaves it.
class FolderOwner
{
public:
    explicit FolderOwner(const QString &parent)
    {
        int toParent[2];
        if (::pipe(toParent) != 0)
            return;
        const QByteArray parentName = QFile::encodeName(parent);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toParent[0]);
            auto *folder = new platform::PrivateTempFolder(QFile::decodeName(parentName), Prefix);
            const QByteArray path = QFile::encodeName(folder->path()) + '\n';
            [[maybe_unused]] const ssize_t written = ::write(toParent[1], path.data(), path.size());
            ::close(toParent[1]);
            // Until the test kills it; a test that died leaves no process behind for long.
            ::alarm(60);
            for (;;)
                ::pause();
        }
        ::close(toParent[1]);
        QByteArray path;
        char byte;
        while (::read(toParent[0], &byte, 1) == 1 && byte != '\n')
            path.append(byte);
        ::close(toParent[0]);
        m_path = QFile::decodeName(path);
    }
    ~FolderOwner() { stop(); }

    QString path() const { return m_path; }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    QString m_path;
};

} // namespace

class TestPrivateTempFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void theFolderGoesWithItsObject();
    void theSweepRemovesOnlyFoldersOfEndedProcesses();
};

void TestPrivateTempFolder::theFolderGoesWithItsObject()
{
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    QString path;
    {
        platform::PrivateTempFolder folder(parent.path(), Prefix);
        QVERIFY(folder.isValid());
        path = folder.path();
        QVERIFY(QFileInfo(path).fileName().startsWith(Prefix));
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        QFile file(folder.filePath(QStringLiteral("BBS.htm")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("board");
    }
    QVERIFY(!QFileInfo::exists(path));
}

void TestPrivateTempFolder::theSweepRemovesOnlyFoldersOfEndedProcesses()
{
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString parentPath = parent.path();

    FolderOwner killed(parentPath);
    FolderOwner live(parentPath);
    QVERIFY(!killed.path().isEmpty());
    QVERIFY(!live.path().isEmpty());
    killed.stop();
    platform::PrivateTempFolder own(parentPath, Prefix);
    QVERIFY(own.isValid());
    // One without a lock file may be one whose lock is being made this moment.
    const QString lockless = parentPath + QLatin1Char('/') + Prefix + QStringLiteral("nolock");
    QVERIFY(QDir().mkdir(lockless));
    // Another program's folder of the same kind, whose process has ended too.
    FolderOwner other(parentPath);
    QVERIFY(!other.path().isEmpty());
    const QString otherKind = parentPath + QStringLiteral("/elsewhere-") + QFileInfo(other.path()).fileName();
    QVERIFY(QDir().rename(other.path(), otherKind));
    other.stop();
    // A link named like a folder, to an ended process's folder.
    FolderOwner linked(parentPath);
    const QString hidden = parentPath + QStringLiteral("/hidden");
    QVERIFY(QDir().rename(linked.path(), hidden));
    linked.stop();
    const QString link = parentPath + QLatin1Char('/') + Prefix + QStringLiteral("link");
    QVERIFY(QFile::link(hidden, link));

    QCOMPARE(platform::PrivateTempFolder::removeLeftovers(parentPath, Prefix), 1);
    QVERIFY(!QFileInfo::exists(killed.path()));
    QVERIFY(QFileInfo::exists(live.path() + QLatin1Char('/') + platform::PrivateTempFolder::lockFileName()));
    QVERIFY(QFileInfo::exists(own.filePath(platform::PrivateTempFolder::lockFileName())));
    QVERIFY(QFileInfo(lockless).isDir());
    QVERIFY(QFileInfo(otherKind).isDir());
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo(hidden + QLatin1Char('/') + platform::PrivateTempFolder::lockFileName()).exists());

    // Once the live one is killed too, its folder is a leftover like any other.
    live.stop();
    QCOMPARE(platform::PrivateTempFolder::removeLeftovers(parentPath, Prefix), 1);
    QVERIFY(!QFileInfo::exists(live.path()));
    QVERIFY(QFileInfo::exists(own.path()));
}

QTEST_GUILESS_MAIN(TestPrivateTempFolder)
#include "tst_private_temp_folder.moc"
