// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a file of a folder that others can write, as the board's view reads the board:
// through a link only to an ordinary file of the same folder, never anything else, and
// never a FIFO that would hold the reader up.

#include "board_folder.h"
#include "folder_file.h"
#include "line_reader.h"
#include "test_files.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFolderFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOnlyWhatLiesInTheFolder_data();
    void readsOnlyWhatLiesInTheFolder();
    void inPlaceOnlyOnTheFileRead_data();
    void inPlaceOnlyOnTheFileRead();
    void renameIntoAFreeName();
};

Q_DECLARE_METATYPE(platform::FolderError)

namespace {

QByteArray readBack(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

// The board folder on a local disk: the rewrite in place is granted only on the ordinary
// file with one name that was described, with no write bit missing, under a lock that a
// second opener does not get; a FIFO is answered at once.
void TestFolderFile::inPlaceOnlyOnTheFileRead_data()
{
    QTest::addColumn<QString>("board"); // "file", "hard link", "fifo", "replaced", "read-only",
                                        // "locked"
    QTest::addColumn<platform::FolderError>("error");

    using E = platform::FolderError;
    QTest::newRow("ordinary file") << u"file"_qs << E::None;
    QTest::newRow("a second name of another file") << u"hard link"_qs << E::NotOrdinary;
    QTest::newRow("a FIFO: answered at once, not waited on") << u"fifo"_qs << E::NotOrdinary;
    QTest::newRow("replaced since it was described") << u"replaced"_qs << E::Changed;
    QTest::newRow("no write bit (root too)") << u"read-only"_qs << E::NoPermission;
    QTest::newRow("held in place by another poster") << u"locked"_qs << E::HeldOpen;
}

void TestFolderFile::inPlaceOnlyOnTheFileRead()
{
    QFETCH(QString, board);
    QFETCH(platform::FolderError, error);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"BBS.htm"_qs);
    const QByteArray encoded = QFile::encodeName(path);
    QVERIFY(testing::writeFile(path, "<HTML>\r\n"));
    const auto folder = platform::localBoardFolder(dir.path());
    platform::EntryState seen;
    QVERIFY(folder->describe(u"BBS.htm"_qs, seen));
    if (board == u"hard link")
        QCOMPARE(::link(encoded.constData(), QFile::encodeName(dir.filePath(u"other"_qs)).constData()), 0);
    if (board == u"fifo") {
        QCOMPARE(::unlink(encoded.constData()), 0);
        QCOMPARE(::mkfifo(encoded.constData(), 0666), 0);
        QVERIFY(folder->describe(u"BBS.htm"_qs, seen));
    }
    if (board == u"replaced") {
        QVERIFY(testing::writeFile(path + u".new"_qs, "<HTML>\r\n"));
        QCOMPARE(::rename(QFile::encodeName(path + u".new"_qs).constData(), encoded.constData()), 0);
    }
    if (board == u"read-only")
        QCOMPARE(::chmod(encoded.constData(), 0444), 0);
    std::unique_ptr<platform::FolderFileHandle> holder;
    if (board == u"locked")
        QVERIFY(folder->openForWritingInPlace(u"BBS.htm"_qs, seen, holder));

    std::unique_ptr<platform::FolderFileHandle> file;
    QCOMPARE(folder->openForWritingInPlace(u"BBS.htm"_qs, seen, file).error, error);
    QCOMPARE(file != nullptr, error == platform::FolderError::None);
    if (board == u"read-only")
        QCOMPARE(folder->checkWritable(u"BBS.htm"_qs).error, platform::FolderError::NoPermission);
    if (board == u"file")
        QVERIFY(folder->checkWritable(u"BBS.htm"_qs));
}

// Never over what is there; over it only when asked, and then of a file, not a folder.
void TestFolderFile::renameIntoAFreeName()
{
    QTemporaryDir dir;
    QVERIFY(testing::writeFile(dir.filePath(u"a"_qs), "a"));
    QVERIFY(testing::writeFile(dir.filePath(u"b"_qs), "b"));
    const auto folder = platform::localBoardFolder(dir.path());
    using Replacing = platform::BoardFolder::Replacing;
    QCOMPARE(folder->rename(u"a"_qs, u"b"_qs, Replacing::No).error, platform::FolderError::Exists);
    QCOMPARE(readBack(dir.filePath(u"b"_qs)), QByteArray("b"));
    QVERIFY(folder->rename(u"a"_qs, u"c"_qs, Replacing::No));
    QVERIFY(folder->rename(u"c"_qs, u"b"_qs, Replacing::Yes));
    QCOMPARE(readBack(dir.filePath(u"b"_qs)), QByteArray("a"));
    QStringList names;
    QVERIFY(folder->list(QString(), names));
    QCOMPARE(names, QStringList{u"b"_qs});
    QCOMPARE(folder->rename(u"missing"_qs, u"d"_qs, Replacing::No).error,
             platform::FolderError::Missing);
}

void TestFolderFile::readsOnlyWhatLiesInTheFolder_data()
{
    // What stands at "folder/BBS.htm": "file", "fifo", "dir", or "link:" + its target, with
    // "%" for the temporary folder. folder/real.htm and outside.htm exist.
    QTest::addColumn<QString>("board");
    QTest::addColumn<bool>("read");

    QTest::newRow("the file itself") << u"file"_qs << true;
    QTest::newRow("link to a file of the folder") << u"link:real.htm"_qs << true;
    QTest::newRow("absolute link to a file of the folder") << u"link:%folder/real.htm"_qs << true;
    QTest::newRow("link through the folder's own path") << u"link:../folder/real.htm"_qs << true;
    QTest::newRow("link out of the folder") << u"link:../outside.htm"_qs << false;
    QTest::newRow("absolute link out of the folder") << u"link:%outside.htm"_qs << false;
    QTest::newRow("dangling link") << u"link:gone.htm"_qs << false;
    QTest::newRow("link to the folder itself") << u"link:."_qs << false;
    QTest::newRow("a folder") << u"dir"_qs << false;
    QTest::newRow("a FIFO: refused without waiting for a writer") << u"fifo"_qs << false;
    QTest::newRow("link to a FIFO of the folder") << u"link:pipe"_qs << false;
}

void TestFolderFile::readsOnlyWhatLiesInTheFolder()
{
    QFETCH(QString, board);
    QFETCH(bool, read);

    const QTemporaryDir dir;
    const QString root = dir.path() + u'/';
    QVERIFY(QDir(root).mkdir(u"folder"_qs));
    const QByteArray inside = "<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n";
    QVERIFY(testing::writeFile(root + u"folder/real.htm"_qs, inside));
    QVERIFY(testing::writeFile(root + u"outside.htm"_qs, "secret\r\n"));
    QCOMPARE(::mkfifo(QFile::encodeName(root + u"folder/pipe"_qs).constData(), 0600), 0);
    const QString path = root + u"folder/BBS.htm"_qs;
    if (board == u"file"_qs) {
        QVERIFY(testing::writeFile(path, inside));
    } else if (board == u"fifo"_qs) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (board == u"dir"_qs) {
        QVERIFY(QDir(root).mkdir(u"folder/BBS.htm"_qs));
    } else {
        const QString target = board.mid(5).replace(u'%', root);
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
                 0);
    }

    const std::optional<QByteArray> bytes = platform::readWholeFileInFolder(path);
    QCOMPARE(bytes.has_value(), read);
    if (read)
        QCOMPARE(*bytes, inside);
    const platform::FolderFile opened = platform::FolderFile::openForReading(path);
    QCOMPARE(opened.isOpen(), read);
    if (!read && board != u"dir"_qs)
        QCOMPARE(opened.status(), platform::FolderFile::Status::Refused);
    // A name that was resolved before is never taken through a link.
    platform::LineReader reader(path);
    QCOMPARE(reader.open(), board == u"file"_qs);
}

QTEST_GUILESS_MAIN(TestFolderFile)
#include "tst_folder_file.moc"
