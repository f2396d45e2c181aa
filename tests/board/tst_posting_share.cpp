// Posting to a board on a real SMB share, reached through two mounts as two workstations
// would: posters on both at once, a lock left by a killed poster, a board held open by
// the other workstation, posts that follow each other from both sides. The share is
// started by tools/smb-share.sh around these tests; where this machine cannot have one
// they skip with its reason.

#include "board_file.h"
#include "board_format.h"
#include "posting.h"
#include "posting_test_support.h"
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using board::PostResult;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(board::PostResult)

namespace {

const QString PostManyPath = QStringLiteral(POST_MANY_PATH);
const QString ShareState = QStringLiteral(SMB_SHARE_STATE);

QString stateText(const QString &name)
{
    QFile file(ShareState + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QByteArray Header = "<HTML>\r\n<BODY>\r\n";
const QByteArray Footer = "</BODY>\r\n</HTML>\r\n";

QByteArray satoPost(const QByteArray &message)
{
    return "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n<FONT COLOR=Blue>Sato</FONT> >"
           + message + "\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
}

// A folder of its own on the share, seen through both mounts and, for the checks, in the
// server's own folder; and one workstation (program folder with settings) per mount.
class SharedFolder
{
public:
    SharedFolder()
    {
        const QString share1 = stateText(QStringLiteral("share1"));
        if (share1.isEmpty())
            return;
        m_onShare = std::make_unique<QTemporaryDir>(share1 + QStringLiteral("/posting-XXXXXX"));
        if (!m_onShare->isValid())
            return;
        const QString name = QFileInfo(m_onShare->path()).fileName();
        m_folders[0] = m_onShare->path();
        m_folders[1] = stateText(QStringLiteral("share2")) + QLatin1Char('/') + name;
        m_onServer = stateText(QStringLiteral("export")) + QLatin1Char('/') + name;
        for (int mount = 0; mount < 2; ++mount) {
            const settings::SettingsStore store(m_programFolders[mount].path());
            store.write(settings::LogFolder, m_folders[mount]);
            store.write(settings::Colour, QStringLiteral("Blue"));
            store.write(settings::UserName, QStringLiteral("Sato"));
        }
    }

    bool isValid() const { return m_onShare && m_onShare->isValid(); }

    QString folder(int mount) const { return m_folders[mount]; }
    QString board(int mount) const { return m_folders[mount] + QStringLiteral("/BBS.htm"); }
    QString programFolder(int mount) const { return m_programFolders[mount].path(); }
    settings::SettingsStore store(int mount) const
    {
        return settings::SettingsStore(m_programFolders[mount].path());
    }
    // What the server holds, without any client's cache.
    QByteArray boardOnServer() const { return readAll(m_onServer + QStringLiteral("/BBS.htm")); }
    QStringList entriesOnServer() const { return folderEntries(m_onServer); }

    bool writeBoard(const QByteArray &bytes) const
    {
        QFile file(board(0));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private:
    std::unique_ptr<QTemporaryDir> m_onShare;
    QString m_folders[2];
    QString m_onServer;
    QTemporaryDir m_programFolders[2];
};

// Starts the helper and waits for the word it says once it is ready.
bool startHelper(QProcess &helper, const QStringList &arguments, const QByteArray &word)
{
    return postingtest::startHelper(helper, PostManyPath, arguments, word);
}

} // namespace

class TestPostingShare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void postersOnBothMounts();
    void lockOfTheOtherMount_data();
    void lockOfTheOtherMount();
    void boardOpenOnTheOtherMount();
    void postsFromEachMountInTurn();
};

void TestPostingShare::init()
{
    const QString skip = stateText(QStringLiteral("skip"));
    if (!skip.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no SMB share: ") + skip));
    if (stateText(QStringLiteral("share1")).isEmpty())
        QSKIP("no SMB share: run through ctest, which starts tools/smb-share.sh");
}

void TestPostingShare::postersOnBothMounts()
{
    constexpr int PostersPerMount = 4;
    constexpr int PostsEach = 25;

    const SharedFolder shared;
    QVERIFY(shared.isValid());
    QVERIFY(shared.writeBoard({}));

    // A web view on each workstation reads the board 50 times a second meanwhile, so the
    // share refuses some of the renames for a moment.
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int mount = 0; mount < 2; ++mount) {
        auto reader = std::make_unique<QProcess>();
        reader->start(PostManyPath,
                      {QStringLiteral("read-loop"), shared.board(mount), QStringLiteral("20")});
        QVERIFY(reader->waitForStarted());
        readers.push_back(std::move(reader));
    }
    std::vector<std::unique_ptr<QProcess>> posters;
    QStringList prefixes;
    for (int mount = 0; mount < 2; ++mount) {
        for (int p = 0; p < PostersPerMount; ++p) {
            const QString prefix = QStringLiteral("m%1p%2-").arg(mount).arg(p);
            prefixes << prefix;
            auto poster = std::make_unique<QProcess>();
            poster->setProcessChannelMode(QProcess::MergedChannels);
            // Generous waits: this case is about every post landing once, and the whole
            // suite runs beside it; a busy answer after the default waits would be true.
            poster->start(PostManyPath,
                          {QStringLiteral("post-many"), shared.programFolder(mount), prefix,
                           QString::number(PostsEach), QStringLiteral("60000"),
                           QStringLiteral("30000"), QStringLiteral("10000")});
            posters.push_back(std::move(poster));
        }
    }
    for (const auto &poster : posters) {
        QVERIFY(poster->waitForFinished(120000));
        // Every failed post is listed with its result: busy (5) or any other.
        QVERIFY2(poster->exitCode() == 0, poster->readAll().constData());
    }
    for (const auto &reader : readers) {
        reader->closeWriteChannel();
        QVERIFY(reader->waitForFinished(30000));
        QVERIFY(reader->readAllStandardOutput().trimmed().toInt() > 0);
    }

    postingtest::verifyPostsOfPosters(shared.boardOnServer(), prefixes, PostsEach);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
}

void TestPostingShare::lockOfTheOtherMount_data()
{
    QTest::addColumn<bool>("killHolder");
    QTest::addColumn<PostResult>("expected");

    QTest::newRow("holder killed: its lock is taken over once stale") << true << PostResult::Posted;
    QTest::newRow("live holder: busy") << false << PostResult::BoardBusy;
}

void TestPostingShare::lockOfTheOtherMount()
{
    QFETCH(bool, killHolder);
    QFETCH(PostResult, expected);

    const SharedFolder shared;
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(shared.writeBoard(before));

    QProcess holder;
    QVERIFY(startHelper(holder,
                        {QStringLiteral("hold-lock"),
                         shared.folder(0) + QLatin1Char('/') + QLatin1String(board::LockName)},
                        "locked"));
    if (killHolder) {
        holder.kill();
        QVERIFY(holder.waitForFinished());
    }

    // Stale after a fraction of a second: the post waits that long for the lock to age.
    const board::PostTimes times{
        .staleLock = 300ms, .lockTimeout = 5s, .replaceTimeout = 2s, .rereadPause = 1100ms};
    const board::PostTimes liveTimes{
        .staleLock = 60s, .lockTimeout = 300ms, .replaceTimeout = 2s, .rereadPause = 1100ms};
    QCOMPARE(board::postMessage(shared.store(1), QStringLiteral("second"),
                                killHolder ? times : liveTimes),
             expected);

    if (expected == PostResult::Posted) {
        QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
        QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
    } else {
        QCOMPARE(shared.boardOnServer(), before);
        QCOMPARE(shared.entriesOnServer(),
                 (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock")}));
        holder.write("\n");
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
    }
}

void TestPostingShare::boardOpenOnTheOtherMount()
{
    const SharedFolder shared;
    QVERIFY(shared.isValid());
    const QByteArray before = Header + satoPost("first") + Footer;
    QVERIFY(shared.writeBoard(before));

    QProcess reader;
    QVERIFY(startHelper(reader, {QStringLiteral("hold-open"), shared.board(1)}, "open"));
    const board::PostTimes times{
        .staleLock = 60s, .lockTimeout = 5s, .replaceTimeout = 300ms, .rereadPause = 1100ms};
    QCOMPARE(board::postMessage(shared.store(0), QStringLiteral("second"), times),
             PostResult::BoardBusy);
    QCOMPARE(shared.boardOnServer(), before);
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});

    reader.write("\n");
    QVERIFY(reader.waitForFinished());
    QCOMPARE(board::postMessage(shared.store(0), QStringLiteral("second"), times),
             PostResult::Posted);
    QCOMPARE(shared.boardOnServer(), Header + satoPost("second") + satoPost("first") + Footer);
}

void TestPostingShare::postsFromEachMountInTurn()
{
    // Each mount reads the board right after the other one replaced it.
    const SharedFolder shared;
    QVERIFY(shared.isValid());
    QVERIFY(shared.writeBoard({}));
    QByteArray expected;
    for (int i = 1; i <= 6; ++i) {
        const QByteArray message = "turn-" + QByteArray::number(i);
        QCOMPARE(board::postMessage(shared.store(i % 2), QString::fromLatin1(message)),
                 PostResult::Posted);
        expected.prepend(satoPost(message));
    }
    QCOMPARE(shared.boardOnServer(), Header + expected + Footer);
    QCOMPARE(shared.entriesOnServer(), QStringList{QStringLiteral("BBS.htm")});
}

QTEST_GUILESS_MAIN(TestPostingShare)
#include "tst_posting_share.moc"
