// Tests of the profile functions: one value of an INI file in code page 932.
#include "profile_file.h"

#include "cp932.h"

#include "file_test_support.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray Default = "(default)";

QByteArray sjis(const char16_t *text)
{
    return platform::cp932::encode(QString::fromUtf16(text));
}

struct ReadResult
{
    QByteArray value;
    int copied = -1;
    bool endsInNul = false;
    bool guardIntact = false;
};

// Reads into a buffer of `size` bytes followed by guard bytes that must stay untouched.
ReadResult readValue(const QString &pathText, const QByteArray &section, const QByteArray &key,
                     int size = 100, const QByteArray &defaultValue = Default)
{
    constexpr int Guard = 16;
    QByteArray buffer(size + Guard, '#');
    ReadResult result;
    result.copied = platform::getPrivateProfileString(section, key, defaultValue, buffer.data(),
                                                      size, pathText);
    if (result.copied < 0 || result.copied >= size)
        return result;
    result.value = buffer.left(result.copied);
    result.endsInNul = buffer[result.copied] == '\0' && !result.value.contains('\0');
    result.guardIntact = buffer.mid(size) == QByteArray(Guard, '#');
    return result;
}

} // namespace

class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void readCutsToBuffer_data();
    void readCutsToBuffer();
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

    QTest::newRow("missing file") << false << QByteArray() << QByteArray("S") << QByteArray("k")
                                  << Default;
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("S") << QByteArray("k")
                                << Default;
    QTest::newRow("value") << true << QByteArray("[S]\r\nk=v\r\n") << QByteArray("S")
                           << QByteArray("k") << QByteArray("v");
    QTest::newRow("missing section")
        << true << QByteArray("[T]\r\nk=v\r\n") << QByteArray("S") << QByteArray("k") << Default;
    QTest::newRow("missing key") << true << QByteArray("[S]\r\nj=v\r\n") << QByteArray("S")
                                 << QByteArray("k") << Default;
    QTest::newRow("key of another section") << true << QByteArray("[A]\r\nk=a\r\n[B]\r\nj=b\r\n")
                                            << QByteArray("B") << QByteArray("k") << Default;
    QTest::newRow("key before any section") << true << QByteArray("k=top\r\n[S]\r\nj=1\r\n")
                                            << QByteArray("S") << QByteArray("k") << Default;
    QTest::newRow("empty value is not the default")
        << true << QByteArray("[S]\r\nk=\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray();
    QTest::newRow("value holding =") << true << QByteArray("[S]\r\nk=a=b\r\n") << QByteArray("S")
                                     << QByteArray("k") << QByteArray("a=b");
    QTest::newRow("first of two keys") << true << QByteArray("[S]\r\nk=1\r\nK=2\r\n")
                                       << QByteArray("S") << QByteArray("k") << QByteArray("1");
    QTest::newRow("ASCII letter case of section and key ignored")
        << true << QByteArray("[NetWork]\r\nHost=pc2\r\n") << QByteArray("nETWORK")
        << QByteArray("HOST") << QByteArray("pc2");
    QTest::newRow("blanks around names and = ignored")
        << true << QByteArray("  [ S ]  \r\n \t k \t=  v a l \t \r\n") << QByteArray("S")
        << QByteArray("k") << QByteArray("v a l");
    // 83 4C and 83 6C differ only in a second byte that looks like "L" and "l".
    QTest::newRow("second byte of a section name not folded")
        << true << QByteArray(sjis(u"[キット]\r\nやくわり=9\r\n")) << sjis(u"ネット")
        << sjis(u"やくわり") << Default;
    QTest::newRow("second byte of a key not folded")
        << true << QByteArray(sjis(u"[ネット]\r\nキ=9\r\n")) << sjis(u"ネット") << sjis(u"ネ")
        << Default;
    QTest::newRow("Japanese names")
        << true << QByteArray(sjis(u"[キット]\r\n[ネット]\r\nやくわり=2\r\n")) << sjis(u"ネット")
        << sjis(u"やくわり") << QByteArray("2");
    // "ゾ" is 83 5D: its second byte is "]".
    QTest::newRow("section name ending in a second byte 5D")
        << true << QByteArray(sjis(u"[ゾ]\r\nk=v\r\n")) << sjis(u"ゾ") << QByteArray("k")
        << QByteArray("v");
    QTest::newRow("comment after the section name")
        << true << QByteArray("[S] ; mine\r\nk=v\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v");
    QTest::newRow("comment lines") << true << QByteArray(";k=x\r\n[S]\r\n;k=y\r\nk=v\r\n")
                                   << QByteArray("S") << QByteArray("k") << QByteArray("v");
    QTest::newRow("CR LF file from another program")
        << true
        << QByteArray(sjis(u"; written elsewhere\r\n[なまえ]\r\nなまえぇ=OFFICE-PC7\r\n\r\n"
                           u"[ネット]\r\nやくわり=1\r\n"))
        << sjis(u"なまえ") << sjis(u"なまえぇ") << QByteArray("OFFICE-PC7");
    QTest::newRow("LF line ends") << true << QByteArray("[A]\na=1\n[S]\nk=v\n") << QByteArray("S")
                                  << QByteArray("k") << QByteArray("v");
    QTest::newRow("CR line ends") << true << QByteArray("[A]\ra=1\r[S]\rk=v\r") << QByteArray("S")
                                  << QByteArray("k") << QByteArray("v");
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

    const ReadResult result = readValue(dir.path() + u"\\ZEPA"_qs, section, key);
    QCOMPARE(result.value, expected);
    QCOMPARE(result.copied, expected.size());
    QVERIFY(result.endsInNul);
    QVERIFY(result.guardIntact);
    QCOMPARE(testing::folderEntries(dir.path()),
             fileExists ? QStringList{u"ZEPA"_qs} : QStringList());
}

void TestProfileFile::readCutsToBuffer_data()
{
    QTest::addColumn<QByteArray>("stored"); // empty: key missing, the default is copied
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray long120(120, 'a');
    QTest::newRow("120 bytes into 100") << long120 << 100 << QByteArray(99, 'a');
    QTest::newRow("99 bytes into 100") << QByteArray(99, 'b') << 100 << QByteArray(99, 'b');
    QTest::newRow("100 bytes into 100") << QByteArray(100, 'c') << 100 << QByteArray(99, 'c');
    QTest::newRow("double-byte value cut inside a character")
        << QByteArray("\x82\xa0\x82\xa2\x82\xa4") << 4 << QByteArray("\x82\xa0\x82");
    QTest::newRow("size 1 takes nothing") << QByteArray("abc") << 1 << QByteArray();
    QTest::newRow("long default cut too") << QByteArray() << 10 << QByteArray("(default)");
    QTest::newRow("default cut at 4") << QByteArray() << 4 << QByteArray("(de");
}

void TestProfileFile::readCutsToBuffer()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray content = "[S]\r\n";
    if (!stored.isEmpty())
        content += "k=" + stored + "\r\n";
    QVERIFY(filetest::writeAll(dir.filePath(u"ZEPA"_qs), content));

    const ReadResult result = readValue(dir.path() + u"\\ZEPA"_qs, "S", "k", size);
    QCOMPARE(result.value, expected);
    QCOMPARE(result.copied, expected.size());
    QVERIFY(result.endsInNul);
    QVERIFY(result.guardIntact);
}

void TestProfileFile::write_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing file created")
        << false << QByteArray() << QByteArray("S") << QByteArray("k") << QByteArray("v")
        << QByteArray("[S]\r\nk=v\r\n");
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("S") << QByteArray("k")
                                << QByteArray("v") << QByteArray("[S]\r\nk=v\r\n");
    QTest::newRow("value replaced, every other line byte for byte")
        << true
        << QByteArray("; comment\r\n[Other]\r\nx = 1 \r\n\r\n[S]\r\n  k =old\r\nj=2\r\n"
                      "[Tail]\r\n;k=3\r\n")
        << QByteArray("S") << QByteArray("k") << QByteArray("new")
        << QByteArray("; comment\r\n[Other]\r\nx = 1 \r\n\r\n[S]\r\nk=new\r\nj=2\r\n"
                      "[Tail]\r\n;k=3\r\n");
    QTest::newRow("new key at the end of its section, before blank lines")
        << true << QByteArray("[S]\r\nj=2\r\n\r\n[T]\r\ny=3\r\n") << QByteArray("S")
        << QByteArray("k") << QByteArray("v")
        << QByteArray("[S]\r\nj=2\r\nk=v\r\n\r\n[T]\r\ny=3\r\n");
    QTest::newRow("new key in an empty section")
        << true << QByteArray("[S]\r\n[T]\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[S]\r\nk=v\r\n[T]\r\n");
    QTest::newRow("new section at the end")
        << true << QByteArray("[A]\r\na=1\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[A]\r\na=1\r\n[S]\r\nk=v\r\n");
    QTest::newRow("LF file written back with CR LF")
        << true << QByteArray("[A]\na=1\n[S]\nk=old\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[A]\r\na=1\r\n[S]\r\nk=v\r\n");
    QTest::newRow("no line end at the end")
        << true << QByteArray("[A]\r\na=1") << QByteArray("S") << QByteArray("k") << QByteArray("v")
        << QByteArray("[A]\r\na=1\r\n[S]\r\nk=v\r\n");
    QTest::newRow("value stored exactly, blanks included")
        << true << QByteArray("[S]\r\nk=old\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("  a b  ") << QByteArray("[S]\r\nk=  a b  \r\n");
    QTest::newRow("empty value") << true << QByteArray("[S]\r\nk=old\r\n") << QByteArray("S")
                                 << QByteArray("k") << QByteArray() << QByteArray("[S]\r\nk=\r\n");
    QTest::newRow("key in other letter case replaced, not doubled")
        << true << QByteArray("[s]\r\nK = old\r\n") << QByteArray("S") << QByteArray("k")
        << QByteArray("v") << QByteArray("[s]\r\nk=v\r\n");
    QTest::newRow("section differing in a second byte is another section")
        << true << sjis(u"[キット]\r\nやくわり=9\r\n") << sjis(u"ネット") << sjis(u"やくわり")
        << QByteArray("1") << sjis(u"[キット]\r\nやくわり=9\r\n[ネット]\r\nやくわり=1\r\n");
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

    QVERIFY(platform::writePrivateProfileString(section, key, value, dir.path() + u"\\ZEPA"_qs));
    QCOMPARE(filetest::readAll(file), after);
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
    QCOMPARE(readValue(dir.path() + u"\\ZEPA"_qs, section, key).value, value.trimmed());
}

// Failures this process can cause as root: a missing folder, a disk that fills up.
void TestProfileFile::writeFailsAndKeepsFile_data()
{
    QTest::addColumn<QString>("pathSuffix");
    QTest::addColumn<qint64>("fileSizeLimit"); // 0: none

    QTest::newRow("missing folder") << u"\\missing\\ZEPA"_qs << qint64(0);
    QTest::newRow("disk full part-way") << u"\\ZEPA"_qs << qint64(64);
}

void TestProfileFile::writeFailsAndKeepsFile()
{
    QFETCH(QString, pathSuffix);
    QFETCH(qint64, fileSizeLimit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray before = "[A]\r\n" + QByteArray(200, 'x') + "=1\r\n";
    QVERIFY(filetest::writeAll(dir.filePath(u"ZEPA"_qs), before));

    bool written = true;
    if (fileSizeLimit > 0) {
        const filetest::FileSizeLimit limit(static_cast<rlim_t>(fileSizeLimit));
        QVERIFY(limit.isActive());
        written = platform::writePrivateProfileString("S", "k", "v", dir.path() + pathSuffix);
    } else {
        written = platform::writePrivateProfileString("S", "k", "v", dir.path() + pathSuffix);
    }
    QVERIFY(!written);
    QCOMPARE(filetest::readAll(dir.filePath(u"ZEPA"_qs)), before);
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
}

// Refusals that only another user than root meets; the last row shows that this user can
// write at all, so the refusals are the file's and the folder's doing.
void TestProfileFile::writeAsOtherUser_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no file
    QTest::addColumn<bool>("written");

    QTest::newRow("folder not writable, no file") << 0755 << -1 << false;
    QTest::newRow("read-only file in a writable folder") << 0777 << 0644 << false;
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
        QVERIFY(filetest::setModeForProbe(file, static_cast<mode_t>(fileMode)));
    }
    const filetest::WritableAgain writableAgain(dir.path());
    QVERIFY(filetest::setModeForProbe(dir.path(), static_cast<mode_t>(folderMode)));

    const std::optional<int> exitCode = filetest::runProbeUnprivileged(
        {u"profile-write"_qs, dir.path() + u"\\zepa"_qs, u"ネット"_qs, u"やくわり"_qs, u"2"_qs});
    QVERIFY2(exitCode.has_value(), "the probe could not be run as another user");
    QCOMPARE(*exitCode, written ? 0 : 1);

    if (fileMode < 0) {
        QCOMPARE(testing::folderEntries(dir.path()), QStringList());
        return;
    }
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
    QVERIFY(filetest::setMode(file, 0600)); // readable for this test also without root
    QCOMPARE(filetest::readAll(file),
             written ? before + sjis(u"[ネット]\r\nやくわり=2\r\n") : before);
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profile_file.moc"
