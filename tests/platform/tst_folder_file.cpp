// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a file of a folder that others can write, as the board's view reads the board:
// through a link only to an ordinary file of the same folder, never anything else, and
// never a FIFO that would hold the reader up.

#include "folder_file.h"
#include "line_reader.h"
#include "test_files.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestFolderFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOnlyWhatLiesInTheFolder_data();
    void readsOnlyWhatLiesInTheFolder();
};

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
