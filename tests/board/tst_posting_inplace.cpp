// SPDX-License-Identifier: GPL-3.0-or-later
// Posting beside a workstation that posts without the lock and rewrites the board in place
// (it empties the file, then writes it again): on a local disk and on a real SMB share,
// with that writer on the other mount as another workstation would be, and this program on
// a mount or through Samba's client library (the writer on the server's own disk: the
// posting benchmark). No old post and none of that writer's posts may go; ours may be lost
// only to that writer's own read-then-write, and are counted.

#include "inplace_race.h"
#include "settings_store.h"
#include "share_library_poster.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString WriterPath = QStringLiteral(INPLACE_WRITER_PATH);
const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");

QString stateText(const QString &name)
{
    QFile file(ShareState + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

class TestPostingInPlace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void besideAnInPlaceWriter_data();
    void besideAnInPlaceWriter();
};

void TestPostingInPlace::besideAnInPlaceWriter_data()
{
    QTest::addColumn<QString>("writerMount");     // empty: a local disk; else the writer's mount
    QTest::addColumn<bool>("oursThroughLibrary"); // else the first smbnetfs mount
    QTest::addColumn<int>("oldPosts");
    QTest::addColumn<int>("posts"); // on each side

    QTest::newRow("local disk") << QString() << false << 5000 << 30;
    QTest::newRow("share, the writer on the other smbnetfs mount")
        << u"share2"_qs << false << 2000 << 12;
    // The library copies the old post area on the server, which is no snapshot of a board
    // rewritten meanwhile.
    QTest::newRow("share, ours through the library, the writer on a smbnetfs mount")
        << u"share2"_qs << true << 2000 << 12;
    // Not through GVfs: its rewrite is a replace when the file is closed, which the server
    // refuses while another client holds the board open, and GVfs's close still tells
    // success; that writer's post is then lost on its own side, whatever this program does.
}

void TestPostingInPlace::besideAnInPlaceWriter()
{
    QFETCH(QString, writerMount);
    QFETCH(bool, oursThroughLibrary);
    QFETCH(int, oldPosts);
    QFETCH(int, posts);

    QTemporaryDir local;
    QTemporaryDir programFolder;
    std::unique_ptr<QTemporaryDir> onShare;
    QString ourFolder = local.path();
    QString writerFolder = local.path();
    QString serverFolder = local.path();
    QString boardFolder = local.path(); // where the board is written at the start
    std::unique_ptr<board::BoardFolderOpener> library;
    if (!writerMount.isEmpty()) {
        if (!stateText(u"skip"_qs).isEmpty())
            QSKIP(qPrintable(u"no SMB share: "_qs + stateText(u"skip"_qs)));
        if (stateText(u"share1"_qs).isEmpty())
            QSKIP("no SMB share: run through ctest, which starts tools/smb-share.sh");
        if (stateText(writerMount).isEmpty())
            QSKIP(qPrintable(u"no such mount: "_qs + stateText(u"skip3"_qs)));
        onShare = std::make_unique<QTemporaryDir>(stateText(u"share1"_qs) + u"/inplace-XXXXXX"_qs);
        QVERIFY(onShare->isValid());
        const QString name = QFileInfo(onShare->path()).fileName();
        ourFolder = onShare->path();
        boardFolder = ourFolder;
        writerFolder = stateText(writerMount) + u'/' + name;
        serverFolder = stateText(u"export"_qs) + u'/' + name;
        if (oursThroughLibrary) {
            ourFolder = postingtest::libraryFolder(stateText(u"port"_qs), name);
            library = postingtest::libraryOpener(ourFolder, stateText(u"password"_qs));
            QVERIFY(library);
            QCOMPARE(library->open(ourFolder).through, board::OpenedFolder::Through::ShareProtocol);
        }
    }
    const settings::SettingsStore ours(programFolder.path());
    ours.write(settings::LogFolder, ourFolder);
    ours.write(settings::Colour, u"Blue"_qs);
    ours.write(settings::UserName, u"Sato"_qs);
    QVERIFY(testing::writeFile(boardFolder + u"/BBS.htm"_qs, inplacerace::oldBoard(oldPosts)));

    board::PostTimes times;
    times.settlePause = writerMount.isEmpty() ? 50ms : 200ms;
    const inplacerace::Race race = inplacerace::run(WriterPath, writerFolder + u"/BBS.htm"_qs, ours,
                                                    posts, times, 5, 5, library.get());
    QVERIFY2(race.writerRereads >= 0, race.writerOutput.constData());

    QFile boardFile(serverFolder + u"/BBS.htm"_qs);
    QVERIFY(boardFile.open(QIODevice::ReadOnly));
    const inplacerace::Count count =
        inplacerace::count(boardFile.readAll(), oldPosts, posts, posts, race.oursFailed);
    qInfo("ours told posted %lld, on the board %d, lost to the writer's read-then-write %lld; "
          "told failed %lld; writer's reads tried again %d",
          static_cast<long long>(posts - race.oursFailed.size()), count.oursOnBoard,
          static_cast<long long>(posts - race.oursFailed.size() - count.oursOnBoard),
          static_cast<long long>(race.oursFailed.size()), race.writerRereads);
    QVERIFY(count.wellFormed);
    QCOMPARE(count.oldMissing, 0);
    QCOMPARE(count.writerMissing, 0);
    QCOMPARE(count.duplicates, 0);
    QCOMPARE(count.outOfOrder, 0);
    QCOMPARE(count.oursFailedButThere, 0);
}

QTEST_GUILESS_MAIN(TestPostingInPlace)
#include "tst_posting_inplace.moc"
