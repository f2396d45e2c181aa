// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the profile functions: one value of an INI file in code page 932.
#include "profile_file.h"

#include "cp932.h"

#include "file_test_support.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// What the helper below gives for a missing value; no file in these tests holds it.
const QByteArray Missing = "\x01(missing)";

// Lets the tests spell Japanese names readably while the file content and the arguments hold the
// code page 932 bytes that the profile functions work on. The text ends at its first null
// character.
QByteArray sjis(const char16_t *text)
{
    return platform::cp932::encode(QString::fromUtf16(text));
}

// Folds "no value" into Missing, so a row can state its expectation as one byte array and still
// tell a missing value from an empty one. The path comes first here but last in the platform call.
QByteArray readValue(const QString &pathText, const QByteArray &section, const QByteArray &key)
{
    return platform::readProfileValue(section, key, pathText).value_or(Missing);
}

} // namespace

// Each row puts a file named ZEPA in its own temporary folder, calls the profile function through
// a "\"-joined path and compares whole byte arrays. The folder is listed afterwards in most tests,
// so a stray or newly created file fails the row too. Two tests make the write fail, by a size
// limit on this process and by running a probe program as another user.
class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void readWholeValue_data();
    void readWholeValue();
    void write_data();
    void write();
    void writeFailsAndKeepsFile_data();
    void writeFailsAndKeepsFile();
    void writeAsOtherUser_data();
    void writeAsOtherUser();
};

void TestProfileFile::read_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // With fileExists false the content column is ignored and no file is created.
    QTest::newRow("missing file") << false << QByteArray() << QByteArray("S") << QByteArray("k")
                                  << Missing;
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("S") << QByteArray("k")
                                << Missing;
    QTest::newRow("value") << true << QByteArray("[S]\r\nk=v\r\n") << QByteArray("S")
                           << QByteArray("k") << QByteArray("v");
    QTest::newRow("missing section")
        << true << QByteArray("[T]\r\nk=v\r\n") << QByteArray("S") << QByteArray("k") << Missing;
    QTest::newRow("missing key") << true << QByteArray("[S]\r\nj=v\r\n") << QByteArray("S")
                                 << QByteArray("k") << Missing;
    // The search must end at the next section header: k stands in [A], and asking for it in [B]
    // finds nothing.
    QTest::newRow("key of another section") << true << QByteArray("[A]\r\nk=a\r\n[B]\r\nj=b\r\n")
                                            << QByteArray("B") << QByteArray("k") << Missing;
    // A key above the first header belongs to no section, so it must not be taken for one of [S].
    QTest::newRow("key before any section") << true << QByteArray("k=top\r\n[S]\r\nj=1\r\n")
                                            << QByteArray("S") << QByteArray("k") << Missing;
    // The empty byte array differs from Missing, so this row fails if an empty value is reported
    // as no value.
    QTest::newRow("empty value is not a missing one")
        << true << QByteArray("[S]\r\nk=\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray();
    // The line is split at its first "=", and later ones belong to the value: "k=a=b" gives "a=b".
    QTest::newRow("value holding =") << true << QByteArray("[S]\r\nk=a=b\r\n") << QByteArray("S")
                                     << QByteArray("k") << QByteArray("a=b");
    // "k" and "K" are the same key because letter case is ignored, and the earlier line wins.
    QTest::newRow("first of two keys") << true << QByteArray("[S]\r\nk=1\r\nK=2\r\n")
                                       << QByteArray("S") << QByteArray("k") << QByteArray("1");
    QTest::newRow("ASCII letter case of section and key ignored")
        << true << QByteArray("[NetWork]\r\nHost=pc2\r\n") << QByteArray("nETWORK")
        << QByteArray("HOST") << QByteArray("pc2");
    // Blanks and tabs are stripped at both ends of section, key and value, but the inner ones
    // stay: "  v a l \t " is read as "v a l".
    QTest::newRow("blanks around names and = ignored")
        << true << QByteArray("  [ S ]  \r\n \t k \t=  v a l \t \r\n") << QByteArray("S")
        << QByteArray("k") << QByteArray("v a l");
    // 83 4C and 83 6C differ only in a second byte that looks like "L" and "l".
    QTest::newRow("second byte of a section name not folded")
        << true << QByteArray(sjis(u"[キット]\r\nやくわり=9\r\n")) << sjis(u"ネット")
        << sjis(u"やくわり") << Missing;
    // Folding case byte by byte would make these two keys equal and return 9. Folding has to step
    // over the second byte of a double-byte character.
    QTest::newRow("second byte of a key not folded")
        << true << QByteArray(sjis(u"[ネット]\r\nキ=9\r\n")) << sjis(u"ネット") << sjis(u"ネ")
        << Missing;
    // The first section is empty and is followed at once by the next header, so the search has to
    // move on from a section that has no lines.
    QTest::newRow("Japanese names")
        << true << QByteArray(sjis(u"[キット]\r\n[ネット]\r\nやくわり=2\r\n")) << sjis(u"ネット")
        << sjis(u"やくわり") << QByteArray("2");
    // "ゾ" is 83 5D: its second byte is "]".
    QTest::newRow("section name ending in a second byte 5D")
        << true << QByteArray(sjis(u"[ゾ]\r\nk=v\r\n")) << sjis(u"ゾ") << QByteArray("k")
        << QByteArray("v");
    // Whatever follows the closing bracket is ignored, and the name is still "S".
    QTest::newRow("comment after the section name")
        << true << QByteArray("[S] ; mine\r\nk=v\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v");
    // Both comment lines hold a "k=" text, one above the section and one inside it. Neither may be
    // returned in place of the real line below them.
    QTest::newRow("comment lines") << true << QByteArray(";k=x\r\n[S]\r\n;k=y\r\nk=v\r\n")
                                   << QByteArray("S") << QByteArray("k") << QByteArray("v");
    QTest::newRow("CR LF file from another program")
        << true
        << QByteArray(sjis(u"; written elsewhere\r\n[なまえ]\r\nなまえぇ=OFFICE-PC7\r\n\r\n"
                           u"[ネット]\r\nやくわり=1\r\n"))
        << sjis(u"なまえ") << sjis(u"なまえぇ") << QByteArray("OFFICE-PC7");
    QTest::newRow("LF line ends") << true << QByteArray("[A]\na=1\n[S]\nk=v\n") << QByteArray("S")
                                  << QByteArray("k") << QByteArray("v");
    // A lone CR ends a line too. Splitting at LF alone would see this whole file as one line.
    QTest::newRow("CR line ends") << true << QByteArray("[A]\ra=1\r[S]\rk=v\r") << QByteArray("S")
                                  << QByteArray("k") << QByteArray("v");
    // The last line counts although nothing ends it.
    QTest::newRow("no line end at the end") << true << QByteArray("[S]\r\nk=v") << QByteArray("S")
                                            << QByteArray("k") << QByteArray("v");
}

void TestProfileFile::read()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (fileExists)
        QVERIFY(filetest::writeAll(dir.filePath(u"ZEPA"_qs), content));

    // The value is read through a "\" before the file name, so the path resolver takes part in
    // this test.
    QCOMPARE(readValue(dir.path() + u"\\ZEPA"_qs, section, key), expected);
    // Reading must leave the folder as it was. In the row without a file this shows that asking
    // for a value does not create one.
    QCOMPARE(testing::folderEntries(dir.path()), fileExists ? QStringList{u"ZEPA"_qs} : QStringList());
}

// Cutting a value to what a caller can hold is the caller's business: the file's value
// comes back whole, however long, and a double-byte character is never split.
void TestProfileFile::readWholeValue_data()
{
    QTest::addColumn<QByteArray>("stored");

    // Lengths just below, at and above 100 bytes must come back the same way, with no byte cut off
    // and none added.
    QTest::newRow("99 bytes") << QByteArray(99, 'b');
    QTest::newRow("100 bytes") << QByteArray(100, 'c');
    QTest::newRow("120 bytes") << QByteArray(120, 'a');
    // 70000 is more than a 16-bit length can hold (65535), so a length kept in 16 bits would show
    // up here.
    QTest::newRow("longer than any value buffer") << QByteArray(70000, 'd');
    QTest::newRow("double-byte value") << QByteArray("\x82\xa0\x82\xa2\x82\xa4");
    // The value is 200 bytes long. A cut at an odd length would leave half a character at its end.
    QTest::newRow("100 double-byte characters") << sjis(u"あ").repeated(100);
}

void TestProfileFile::readWholeValue()
{
    QFETCH(QByteArray, stored);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The key j stands after the long value, so reading it shows that the line end behind that
    // value was found.
    QVERIFY(filetest::writeAll(dir.filePath(u"ZEPA"_qs), "[S]\r\nk=" + stored + "\r\nj=2\r\n"));

    QCOMPARE(readValue(dir.path() + u"\\ZEPA"_qs, "S", "k"), stored);
    QCOMPARE(readValue(dir.path() + u"\\ZEPA"_qs, "S", "j"), QByteArray("2"));
}

// "before" and "after" are complete files, so a row also states what happens to the lines that the
// call was not asked to change.
void TestProfileFile::write_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    // A file that does not exist is treated like an empty one: it gets the section header and then
    // the key.
    QTest::newRow("missing file created")
        << false << QByteArray() << QByteArray("S") << QByteArray("k") << QByteArray("v")
        << QByteArray("[S]\r\nk=v\r\n");
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("S") << QByteArray("k")
                                << QByteArray("v") << QByteArray("[S]\r\nk=v\r\n");
    // The replaced line is written anew, so "  k =old" loses its blanks and becomes "k=new". Other
    // lines keep theirs, as "x = 1 " does, and the commented-out ";k=3" is not taken for the key.
    QTest::newRow("value replaced, every other line byte for byte")
        << true
        << QByteArray("; comment\r\n[Other]\r\nx = 1 \r\n\r\n[S]\r\n  k =old\r\nj=2\r\n"
                      "[Tail]\r\n;k=3\r\n")
        << QByteArray("S") << QByteArray("k") << QByteArray("new")
        << QByteArray("; comment\r\n[Other]\r\nx = 1 \r\n\r\n[S]\r\nk=new\r\nj=2\r\n"
                      "[Tail]\r\n;k=3\r\n");
    // The key goes behind the last line that is not blank. The empty line that sets [T] apart
    // therefore stays between the two sections: j=2, k=v, empty line, [T].
    QTest::newRow("new key at the end of its section, before blank lines")
        << true << QByteArray("[S]\r\nj=2\r\n\r\n[T]\r\ny=3\r\n") << QByteArray("S")
        << QByteArray("k") << QByteArray("v")
        << QByteArray("[S]\r\nj=2\r\nk=v\r\n\r\n[T]\r\ny=3\r\n");
    // With no line in the section to follow, the key goes directly below the header and before
    // [T].
    QTest::newRow("new key in an empty section")
        << true << QByteArray("[S]\r\n[T]\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[S]\r\nk=v\r\n[T]\r\n");
    QTest::newRow("new section at the end")
        << true << QByteArray("[A]\r\na=1\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[A]\r\na=1\r\n[S]\r\nk=v\r\n");
    // Line ends are the one thing that changes in lines not asked for: "a=1" gets CR LF although
    // only k was written.
    QTest::newRow("LF file written back with CR LF")
        << true << QByteArray("[A]\na=1\n[S]\nk=old\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[A]\r\na=1\r\n[S]\r\nk=v\r\n");
    // The open last line must be closed first. Otherwise the new header would be glued to it as
    // "a=1[S]" and no longer start a section.
    QTest::newRow("no line end at the end")
        << true << QByteArray("[A]\r\na=1") << QByteArray("S") << QByteArray("k") << QByteArray("v")
        << QByteArray("[A]\r\na=1\r\n[S]\r\nk=v\r\n");
    // Writing keeps the blanks but reading strips them, so this value is stored as "  a b  " and
    // read back as "a b".
    QTest::newRow("value stored exactly, blanks included")
        << true << QByteArray("[S]\r\nk=old\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("  a b  ") << QByteArray("[S]\r\nk=  a b  \r\n");
    // An empty value keeps its key in the file. It does not delete the line.
    QTest::newRow("empty value") << true << QByteArray("[S]\r\nk=old\r\n") << QByteArray("S")
                                 << QByteArray("k") << QByteArray() << QByteArray("[S]\r\nk=\r\n");
    // The key line takes the caller's spelling, so "K = old" becomes "k=v", while the header keeps
    // its own "[s]".
    QTest::newRow("key in other letter case replaced, not doubled")
        << true << QByteArray("[s]\r\nK = old\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[s]\r\nk=v\r\n");
    // If the second bytes were folded, the two section names would match and the 9 would be
    // overwritten. Instead a new section is added at the end.
    QTest::newRow("section differing in a second byte is another section")
        << true << sjis(u"[キット]\r\nやくわり=9\r\n") << sjis(u"ネット") << sjis(u"やくわり")
        << QByteArray("1") << sjis(u"[キット]\r\nやくわり=9\r\n[ネット]\r\nやくわり=1\r\n");
    // Going through Unicode text and back could replace such bytes, so untouched lines have to be
    // carried over as bytes. The 82 stands directly before CR LF and must not swallow the CR as
    // its second byte.
    QTest::newRow("bytes that are not code page 932 kept")
        << true << QByteArray("[A]\r\nx=\x80\xff\x82\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[A]\r\nx=\x80\xff\x82\r\n[S]\r\nk=v\r\n");
}

void TestProfileFile::write()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"ZEPA"_qs);
    if (fileExists)
        QVERIFY(filetest::writeAll(file, before));

    QVERIFY(platform::writeProfileValue(section, key, value, dir.path() + u"\\ZEPA"_qs));
    QCOMPARE(filetest::readAll(file), after);
    // Still one entry after the write: if a helper file was used on the way, it must be gone.
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
    // Reads the value back through the public function. The comparison uses the trimmed value
    // because reading strips the blanks that writing kept.
    QCOMPARE(readValue(dir.path() + u"\\ZEPA"_qs, section, key), value.trimmed());
}

// Failures this process can cause as root: a missing folder, a disk that fills up.
void TestProfileFile::writeFailsAndKeepsFile_data()
{
    QTest::addColumn<QString>("pathSuffix");
    QTest::addColumn<qint64>("fileSizeLimit"); // 0: none

    // The folder is not created for the caller. The ZEPA one level up is not the one addressed and
    // must stay as it is.
    QTest::newRow("missing folder") << u"\\missing\\ZEPA"_qs << qint64(0);
    // 64 bytes is less than the old file already has, so a rewrite runs into the limit in the
    // middle, after some bytes have gone out.
    QTest::newRow("disk full part-way") << u"\\ZEPA"_qs << qint64(64);
}

void TestProfileFile::writeFailsAndKeepsFile()
{
    QFETCH(QString, pathSuffix);
    QFETCH(qint64, fileSizeLimit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 5 bytes of header, 200 of key name and 4 for "=1" with its line end make 209 bytes. With the
    // new section the file would need 219, far above the limit of 64.
    const QByteArray before = "[A]\r\n" + QByteArray(200, 'x') + "=1\r\n";
    QVERIFY(filetest::writeAll(dir.filePath(u"ZEPA"_qs), before));

    bool written = true;
    if (fileSizeLimit > 0) {
        // The limit applies to the whole process. It is set after the old file has been written at
        // full size, and the object lives just for this block, around the single call under test.
        const filetest::FileSizeLimit limit(static_cast<rlim_t>(fileSizeLimit));
        QVERIFY(limit.isActive());
        written = platform::writeProfileValue("S", "k", "v", dir.path() + pathSuffix);
    } else {
        written = platform::writeProfileValue("S", "k", "v", dir.path() + pathSuffix);
    }
    QVERIFY(!written);
    // The old 209 bytes must all be there. Writing straight over the file would leave it cut off
    // after 64.
    QCOMPARE(filetest::readAll(dir.filePath(u"ZEPA"_qs)), before);
    // No half-written helper file may stay behind after a failure.
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
}

// Refusals that only another user than root meets; the last row shows that this user can
// write at all, so the refusals are the file's and the folder's doing.
void TestProfileFile::writeAsOtherUser_data()
{
    // Both modes are octal. The probe's user does not own the files, so the last digit is the one
    // that counts for it.
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no file
    QTest::addColumn<bool>("written");

    QTest::newRow("folder not writable, no file") << 0755 << -1 << false;
    // Mode 0777 on the folder would let anyone replace the file by renaming another over it. The
    // refusal expected here means that the file's own mode has to be respected as well.
    QTest::newRow("read-only file in a writable folder") << 0777 << 0644 << false;
    // Mode 0622 lets others write but not read. The old lines cannot be carried over then, so the
    // call has to fail instead of replacing the file with the new value alone.
    QTest::newRow("file that cannot be read, in a writable folder") << 0777 << 0622 << false;
    QTest::newRow("writable file in a writable folder") << 0777 << 0666 << true;
}

void TestProfileFile::writeAsOtherUser()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(bool, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"ZEPA"_qs);
    const QByteArray before = sjis(u"; kept\r\n[なまえ]\r\nなまえぇ=OFFICE-PC7\r\n");
    if (fileMode >= 0) {
        QVERIFY(filetest::writeAll(file, before));
        // The mode is set after writing, so the content is complete whatever the mode forbids.
        QVERIFY(filetest::setModeForProbe(file, static_cast<mode_t>(fileMode)));
    }
    // Declared after the temporary folder and therefore destroyed before it, at the point where
    // that folder is about to remove itself. It must also stand before the mode change, so that it
    // covers an early return from there on.
    const filetest::WritableAgain writableAgain(dir.path());
    QVERIFY(filetest::setModeForProbe(dir.path(), static_cast<mode_t>(folderMode)));

    // The path is given as "zepa" although the file is called ZEPA, so the match without regard to
    // letter case has to work for the other user too.
    const std::optional<int> exitCode = filetest::runProbeUnprivileged(
        {u"profile-write"_qs, dir.path() + u"\\zepa"_qs, u"ネット"_qs, u"やくわり"_qs, u"2"_qs});
    QVERIFY2(exitCode.has_value(), "the probe could not be run as another user");
    // The probe ends with 0 for a written value and 1 for a refused one. Any other code fails the
    // row.
    QCOMPARE(*exitCode, written ? 0 : 1);

    // Without a file there is no content to compare: the refusal must simply have left the folder
    // empty.
    if (fileMode < 0) {
        QCOMPARE(testing::folderEntries(dir.path()), QStringList());
        return;
    }
    // After a successful write through "zepa" the file still has its old spelling, and no second
    // one stands beside it.
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
    QVERIFY(filetest::setMode(file, 0600)); // readable for this test also without root
    // On success the old text stays in front and the new section follows it. On refusal the bytes
    // are exactly the old ones.
    QCOMPARE(filetest::readAll(file),
             written ? before + sjis(u"[ネット]\r\nやくわり=2\r\n") : before);
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profile_file.moc"
