// SPDX-License-Identifier: GPL-3.0-or-later
// A log folder written as a share name, on a real SMB share: one settings value posts
// through GVfs and through smbnetfs, found in this process's mount table, and without a
// mount of that share the board is missing. The share and its mounts are started by
// share_names_share.sh around this test; where this machine cannot have them, it skips
// with the reason.

#include "board_file.h"
#include "path_resolver.h"
#include "posting.h"
#include "settings_store.h"
#include "test_files.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using board::PostResult;

namespace {

const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");

QString stateText(const QString &name)
{
    QFile file(ShareState + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// The mount point of each of the fixture's mounts, by the name its state file has.
QString mountPointOf(const QString &mount)
{
    const QString root = stateText(QStringLiteral("root"));
    if (mount == u"share1")
        return root + QStringLiteral("/mnt1");
    if (mount == u"share3")
        return root + QStringLiteral("/mnt3");
    return stateText(QStringLiteral("mount4"));
}

// This process's mount table, narrowed to one of the fixture's mounts: other shares of the
// same name (other test runs on this machine) must not answer for it.
QByteArray ownMountLine(const QString &mountPoint)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == QFile::encodeName(mountPoint))
            return line + '\n';
    }
    return {};
}

// A folder of its own on the share with an empty board, and a workstation whose log folder
// is the folder's share name.
class ShareFolder
{
public:
    explicit ShareFolder(const QString &throughMount)
    {
        m_onShare = std::make_unique<QTemporaryDir>(stateText(throughMount)
                                                    + QStringLiteral("/names-XXXXXX"));
        if (!m_onShare->isValid())
            return;
        m_name = QFileInfo(m_onShare->path()).fileName();
        m_onServer = stateText(QStringLiteral("export")) + QLatin1Char('/') + m_name;
        m_valid = testing::writeFile(m_onShare->path() + QStringLiteral("/BBS.htm"), {});
    }

    bool isValid() const { return m_valid; }
    QString name() const { return m_name; }
    // Without any client's cache.
    QByteArray boardOnServer() const
    {
        QFile file(m_onServer + QStringLiteral("/BBS.htm"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString boardThrough(const QString &mount) const
    {
        return stateText(mount) + QLatin1Char('/') + m_name + QStringLiteral("/BBS.htm");
    }

private:
    std::unique_ptr<QTemporaryDir> m_onShare;
    QString m_name;
    QString m_onServer;
    bool m_valid = false;
};

#define SKIP_WITHOUT_SHARE(mount)                                                                  \
    do {                                                                                           \
        if (!stateText(QStringLiteral("skip")).isEmpty())                                          \
            QSKIP(qPrintable(stateText(QStringLiteral("skip"))));                                  \
        if (stateText(mount).isEmpty())                                                            \
            QSKIP(qPrintable(QStringLiteral("no GVfs mount: ")                                     \
                             + stateText(QStringLiteral("skip3"))));                               \
    } while (false)

} // namespace

class TestShareNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void postsThroughShareName_data();
    void postsThroughShareName();
    void shareNotMounted();
};

void TestShareNames::postsThroughShareName_data()
{
    // `mount`: the only mount this workstation has; `name`: the log folder, %1 the
    // folder's name, %2 the share's port.
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("name");

    QTest::newRow("GVfs, UNC name without the port")
        << u"share3"_qs << u"\\\\127.0.0.1\\share\\%1"_qs;
    QTest::newRow("GVfs, smb:// name with the port, in other case")
        << u"share3"_qs << u"SMB://127.0.0.1:%2/SHARE/%1"_qs;
    QTest::newRow("smbnetfs listing the server, UNC name without the port")
        << u"share4"_qs << u"\\\\127.0.0.1\\share\\%1"_qs;
    QTest::newRow("smbnetfs listing the server, slashes, share in other case")
        << u"share4"_qs << u"//127.0.0.1/Share/%1/"_qs;
    QTest::newRow("smbnetfs by server and port")
        << u"share1"_qs << u"smb://127.0.0.1:%2/share/%1"_qs;
}

void TestShareNames::postsThroughShareName()
{
    QFETCH(QString, mount);
    QFETCH(QString, name);
    SKIP_WITHOUT_SHARE(mount);
    // Made through another mount than the one posted through.
    const ShareFolder folder(u"share2"_qs);
    QVERIFY(folder.isValid());
    const QString logFolder =
        QString(name).replace(u"%1"_qs, folder.name()).replace(u"%2"_qs, stateText(u"port"_qs));
    const QByteArray line = ownMountLine(mountPointOf(mount));
    QVERIFY2(!line.isEmpty(), qPrintable(mountPointOf(mount)));
    const platform::ScopedShareEnvironment workstation({line, QString()});

    // The names the start-up looks for (upper-cased) and the post writes to.
    QVERIFY(board::boardFileIsThere(board::boardFilePath(logFolder.toUpper())));
    // The share's name as written: smbnetfs takes it in any case, as the server does.
    const QString resolved = platform::resolvePath(board::boardFilePath(logFolder));
    const QString throughMount = stateText(mount) + u'/' + folder.name() + u"/BBS.htm"_qs;
    QVERIFY2(resolved.compare(throughMount, Qt::CaseInsensitive) == 0, qPrintable(resolved));

    const QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    const settings::SettingsStore store(programFolder.path());
    store.write(settings::LogFolder, logFolder);
    store.write(settings::Colour, u"Blue"_qs);
    store.write(settings::UserName, u"Sato"_qs);
    QCOMPARE(board::postMessage(store, u"共有名から"_qs), PostResult::Posted);
    QCOMPARE(store.read(settings::LogFolder), logFolder);

    const QByteArray post =
        "<FONT COLOR=Blue>Sato</FONT> >" + QByteArray::fromHex("8ba4974c96bc82a982e7");
    QVERIFY2(folder.boardOnServer().contains(post), folder.boardOnServer().constData());
    QVERIFY(!QFileInfo::exists(folder.boardThrough(u"share2"_qs) + u".lock"_qs));
}

// A share name whose share has no mount here: the board is missing, nothing is written
// anywhere, and the log says how to mount the share.
void TestShareNames::shareNotMounted()
{
    SKIP_WITHOUT_SHARE(u"share1"_qs);
    const ShareFolder folder(u"share1"_qs);
    QVERIFY(folder.isValid());
    // This workstation has only the GVfs mount of the test share (where this machine has
    // GVfs): another share of the server, and a share of another server, are not mounted.
    // An smbnetfs mount would reach any server by its name, and ask it.
    const platform::ScopedShareEnvironment workstation(
        {ownMountLine(mountPointOf(u"share3"_qs)), QString()});

    for (const QString &logFolder :
         {u"\\\\127.0.0.1\\other\\%1"_qs, u"\\\\192.0.2.1\\share\\%1"_qs}) {
        const QString text = logFolder.arg(folder.name());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"The share //.*/(other|share) has no mount on this workstation"_qs,
                                                QRegularExpression::CaseInsensitiveOption));
        QVERIFY(!board::boardFileIsThere(board::boardFilePath(text.toUpper())));
        const QTemporaryDir programFolder;
        QVERIFY(programFolder.isValid());
        const settings::SettingsStore store(programFolder.path());
        store.write(settings::LogFolder, text);
        QCOMPARE(board::postMessage(store, u"hi"_qs), PostResult::BoardMissing);
    }
    QCOMPARE(folder.boardOnServer(), QByteArray());
}

QTEST_GUILESS_MAIN(TestShareNames)
#include "tst_share_names.moc"
