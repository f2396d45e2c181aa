// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the settings store: the file "ZEPA" in the program folder, byte for byte.
#include "settings_store.h"

#include "../platform/file_test_support.h"
#include "cp932.h"
#include "path_resolver.h"
#include "posting.h"
#include "system_info.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using settings::SettingsStore;

// Lets a key be the type of a test data column, as pathsReadWhole_data() needs.
Q_DECLARE_METATYPE(settings::Key)

namespace {

// Reads up to the terminating zero, so the value must be zero-terminated, as the role constants
// passed here are.
QString text(const char16_t *value)
{
    return QString::fromUtf16(value);
}

const QList<settings::Key> AllKeys{settings::UserName, settings::LogFolder, settings::Colour,
                                   settings::Picture,  settings::Role,      settings::Host};

// Section and key names as they stand in the file.
const QByteArray NameSection = QByteArray::fromHex("82c882dc82a6"); // なまえ
// The names are given as raw bytes so that the expected file content does not depend on the
// encoder the store itself may use.
const QByteArray NameKey = QByteArray::fromHex("82c882dc82a682a5"); // なまえぇ
const QByteArray FolderSection = QByteArray::fromHex("82cf82b7");   // ぱす
const QByteArray FolderKey = QByteArray::fromHex("82cf82b782a3");   // ぱすぅ
const QByteArray ColourSection = QByteArray::fromHex("82a282eb");   // いろ
const QByteArray ColourKey = QByteArray::fromHex("82a282eb82a7");   // いろぉ
const QByteArray PictureSection = QByteArray::fromHex("82a6");      // え
const QByteArray PictureKey = QByteArray::fromHex("82a682aa82e7");  // えがら
// The one section that holds two keys, the role and the host.
const QByteArray NetSection = QByteArray::fromHex("836c83628367");  // ネット
const QByteArray RoleKey = QByteArray::fromHex("82e282ad82ed82e8"); // やくわり
const QByteArray HostKey = QByteArray::fromHex("82d982b782c6");     // ほすと

// Gives the line in the form the store writes, ending in CR LF.
QByteArray sectionLine(const QByteArray &name)
{
    return '[' + name + "]\r\n";
}

// No blanks around "=", as the store writes it. Files that do have blanks there are put together
// by hand in fileFromAnotherProgram().
QByteArray keyLine(const QByteArray &key, const QByteArray &value)
{
    return key + '=' + value + "\r\n";
}

// A folder path of exactly 150 bytes in code page 932 below `base`, with Japanese letters
// (two bytes each): a GVfs mount's path and a board folder or two below it.
QString longJapanesePath(const QString &base)
{
    // The fixed part adds 36 bytes, so the base may have at most 114. With the 58-byte mount path
    // in pathsReadWhole() the start is 94 bytes, and 28 two-byte letters bring it to 150. From an
    // odd start the loop stops at 149 and the single "x" fills the last byte. A longer base gives
    // a longer path, which is why callers check the size.
    QString path = base + u"/掲示板のログ/営業部と総務部の連絡用"_qs;
    while (platform::cp932::encode(path).size() + 2 <= 150)
        path += u'板';
    if (platform::cp932::encode(path).size() < 150)
        path += u'x';
    return path;
}

// Puts the file's modification time an hour back, as for a file saved long ago.
bool setModifiedLongAgo(const QString &path)
{
    QFile file(path);
    // Opened for reading and writing because opening for writing alone would empty the file.
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                               QFileDevice::FileModificationTime);
}

} // namespace

// Each test that needs a settings file works in a temporary folder of its own, so the tests share
// no file and may run in any order. Many check two sides separately: the bytes in the file, and
// what read() makes of them. The two differ on purpose, since values are stored whole and
// shortened only when read.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingFile();
    void readBack_data();
    void readBack();
    void sampleFileBytes();
    void programFolderEndingInSeparator_data();
    void programFolderEndingInSeparator();
    void nothingCached();
    void fileFromAnotherProgram();
    void valueWithNulFromFile_data();
    void valueWithNulFromFile();
    void writeThatFails_data();
    void writeThatFails();
    void computerName();
    void settingsFileBesideTheProgram();
    void pathsReadWhole_data();
    void pathsReadWhole();
    void longPathsPost();
    void snapshotOfAllValues();
    void noticesChange_data();
    void noticesChange();
};

void TestSettingsStore::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SettingsStore store(dir.path());
    for (const settings::Key &key : AllKeys)
        QCOMPARE(store.read(key), QString());
    // Reading must not create the file.
    QCOMPARE(testing::folderEntries(dir.path()), QStringList());

    store.write(settings::Colour, u"Blue"_qs);
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
    // The first write creates the file with just the one section and key it was given, not with
    // defaults for the others.
    QCOMPARE(filetest::readAll(dir.filePath(u"ZEPA"_qs)),
             sectionLine(ColourSection) + keyLine(ColourKey, "Blue"));
    QCOMPARE(store.read(settings::Colour), u"Blue"_qs);
    QCOMPARE(store.read(settings::UserName), QString());
}

void TestSettingsStore::readBack_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");

    // Reading stops at 99 bytes, counted in code page 932 and not in characters.
    QTest::newRow("120 single-byte characters") << QString(120, u'a') << QString(99, u'a');
    QTest::newRow("99 single-byte characters") << QString(99, u'b') << QString(99, u'b');
    // The 99th byte is the first half of the 50th character.
    QTest::newRow("60 double-byte characters") << QString(60, u'あ') << QString(49, u'あ');
    // The second byte of this letter has the value of a backslash. It must be neither taken for a
    // separator nor split from its first byte: 49 letters make 98 bytes, and the 50th would need
    // bytes 99 and 100.
    QTest::newRow("60 double-byte characters with second byte 5C")
        << QString(60, u'表') << QString(49, u'表');
    // 1 + 49 * 2 = 99, so here the limit is met exactly.
    QTest::newRow("one single-byte, then 60 double-byte")
        << u'x' + QString(60, u'あ') << u'x' + QString(49, u'あ');
    // 98 + 2 = 100 is one byte too many, so the last letter is dropped whole instead of leaving
    // half of it.
    QTest::newRow("98 single-byte, then a double-byte")
        << QString(98, u'c') + u'あ' << QString(98, u'c');
    QTest::newRow("two spaces around a word") << u"  word  "_qs << u"word"_qs;
    QTest::newRow("spaces only") << u"     "_qs << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("spaces inside kept") << u"a  b"_qs << u"a  b"_qs;
    // The wide space is a two-byte character of its own and is not trimmed like the ASCII blank.
    QTest::newRow("ideographic spaces kept") << u"　名前　"_qs << u"　名前　"_qs;
    // The blanks are removed before the cut. In the other order three of the 99 bytes would go to
    // them and only 96 letters would be left.
    QTest::newRow("leading spaces do not count against the 99 bytes")
        << u"   "_qs + QString(120, u'd') << QString(99, u'd');
    QTest::newRow("folder path") << u"z:\\share\\board"_qs << u"z:\\share\\board"_qs;
    // The character is a surrogate pair in the QString, but is replaced by a single question mark.
    QTest::newRow("character code page 932 cannot hold") << u"a😀b"_qs << u"a?b"_qs;
    // Stored as 81 60, which reads back as Windows' form of the same glyph.
    QTest::newRow("wave dash from an input method") << u"10\u301C20"_qs << u"10\uFF5E20"_qs;
}

void TestSettingsStore::readBack()
{
    QFETCH(QString, written);
    QFETCH(QString, read);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SettingsStore store(dir.path());

    store.write(settings::UserName, written);
    // Written whole and exactly, whatever the read makes of it.
    QCOMPARE(filetest::readAll(dir.filePath(u"ZEPA"_qs)),
             sectionLine(NameSection) + keyLine(NameKey, platform::cp932::encode(written)));
    QCOMPARE(store.read(settings::UserName), read);
}

// The first start writes name, folder and colour; one save in the settings window then
// writes all six. The file must hold the names exactly as other workstations read them.
void TestSettingsStore::sampleFileBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SettingsStore store(dir.path());

    store.write(settings::UserName, u"OFFICE-PC7"_qs);
    store.write(settings::LogFolder, u"z:\\share\\board"_qs);
    store.write(settings::Colour, u"Blue"_qs);

    // The second save meets sections that already exist. Their values are replaced where they
    // stand, so "Blue" becomes "Green" in its old place and the file does not gain a second copy
    // of a key.
    store.write(settings::UserName, u"OFFICE-PC7"_qs);
    store.write(settings::LogFolder, u"z:\\share\\board"_qs);
    store.write(settings::Colour, u"Green"_qs);
    store.write(settings::Picture, u"C:\\Pictures\\cat.gif"_qs);
    store.write(settings::Role, text(settings::RoleClient));
    store.write(settings::Host, u"SALES-PC2"_qs);

    // Sections stand in the order in which they were first written. The host joins the role under
    // the section that is already there instead of opening another one.
    const QByteArray expected =
        sectionLine(NameSection) + keyLine(NameKey, "OFFICE-PC7") + sectionLine(FolderSection)
        + keyLine(FolderKey, "z:\\share\\board") + sectionLine(ColourSection)
        + keyLine(ColourKey, "Green") + sectionLine(PictureSection)
        + keyLine(PictureKey, "C:\\Pictures\\cat.gif") + sectionLine(NetSection)
        + keyLine(RoleKey, "1") + keyLine(HostKey, "SALES-PC2");
    QCOMPARE(filetest::readAll(dir.filePath(u"ZEPA"_qs)), expected);
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});

    QCOMPARE(store.read(settings::LogFolder), u"z:\\share\\board"_qs);
    QCOMPARE(store.read(settings::Role), u"1"_qs);
    QCOMPARE(store.read(settings::Host), u"SALES-PC2"_qs);
}

// As at the root of a drive: the path holds two separators in a row and still works.
void TestSettingsStore::programFolderEndingInSeparator_data()
{
    QTest::addColumn<QString>("separator");
    QTest::newRow("backslash") << u"\\"_qs;
    QTest::newRow("slash") << u"/"_qs;
}

void TestSettingsStore::programFolderEndingInSeparator()
{
    QFETCH(QString, separator);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SettingsStore store(dir.path() + separator);
    // The folder is used exactly as given and the separator plus name are added behind it, so
    // "/dir/" gives "/dir/\ZEPA". The lines below check that this still leads to the ordinary file
    // in the folder.
    QCOMPARE(store.filePath(), dir.path() + separator + u"\\ZEPA"_qs);

    // The value ends in a backslash, which must come back as it is and not be read as an escape.
    store.write(settings::LogFolder, u"q:\\"_qs);
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
    QCOMPARE(store.read(settings::LogFolder), u"q:\\"_qs);
    // A store made without the extra separator must find the same file.
    QCOMPARE(SettingsStore(dir.path()).read(settings::LogFolder), u"q:\\"_qs);
}

void TestSettingsStore::nothingCached()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two stores on one folder stand for two running programs: each has to see what the other
    // wrote at its next read.
    const SettingsStore first(dir.path());
    const SettingsStore second(dir.path());
    const QString file = dir.filePath(u"ZEPA"_qs);

    first.write(settings::Colour, u"Red"_qs);
    QCOMPARE(second.read(settings::Colour), u"Red"_qs);
    second.write(settings::Colour, u"Green"_qs);
    QCOMPARE(first.read(settings::Colour), u"Green"_qs);

    QVERIFY(filetest::writeAll(file, sectionLine(ColourSection) + keyLine(ColourKey, "Black")));
    QCOMPARE(first.read(settings::Colour), u"Black"_qs);
    // Once the file is gone the value is empty; the last one read must not live on in the store.
    QVERIFY(QFile::remove(file));
    QCOMPARE(first.read(settings::Colour), QString());
}

// CR LF, comments, blanks around "=", an unknown section, as another program may write.
void TestSettingsStore::fileFromAnotherProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"ZEPA"_qs);
    const QByteArray head = "; ZEPA\r\n" + sectionLine(NameSection) + NameKey + " = "
                            + platform::cp932::encode(u"山田"_qs)
                            + " \r\n\r\n[Extra]\r\nwhatever=1\r\n";
    // The role is the last line of the file, so a host added to this section lands directly behind
    // it, at the end of the file.
    const QByteArray tail = sectionLine(NetSection) + RoleKey + "=2\r\n";
    QVERIFY(filetest::writeAll(file, head + tail));
    const SettingsStore store(dir.path());

    // The blanks on both sides of the value belong to the layout and are not part of it.
    QCOMPARE(store.read(settings::UserName), u"山田"_qs);
    QCOMPARE(store.read(settings::Role), text(settings::RoleHost));
    QCOMPARE(store.read(settings::Host), QString());

    // An empty value is still written as a line with nothing after "=".
    store.write(settings::Host, QString());
    store.write(settings::Colour, u"Red"_qs);
    // Whatever was in the file before stays byte for byte, including the comment, the blank line,
    // the unknown section and the blanks around "=".
    QCOMPARE(filetest::readAll(file), head + tail + keyLine(HostKey, QByteArray())
                                          + sectionLine(ColourSection) + keyLine(ColourKey, "Red"));
}

// Another program may leave a NUL byte in a value: the read ends there, as a value buffer
// of 100 bytes would.
void TestSettingsStore::valueWithNulFromFile_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("read");

    // The length is passed along because a QByteArray made from the literal alone would end at the
    // NUL.
    QTest::newRow("NUL inside") << QByteArray("ab\0cd", 5) << u"ab"_qs;
    QTest::newRow("NUL first") << QByteArray("\0cd", 3) << QString();
    // The 99 letters use up the limit, so the NUL behind them changes nothing.
    QTest::newRow("NUL after the 99th byte")
        << QByteArray(99, 'a') + QByteArray("\0b", 2) << QString(99, u'a');
    // The value is ended at the NUL first and trimmed afterwards. Trimmed first, the blank would
    // not be at the end yet and would stay.
    QTest::newRow("NUL after a space") << QByteArray("ab \0", 4) << u"ab"_qs;
}

void TestSettingsStore::valueWithNulFromFile()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, read);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(filetest::writeAll(dir.filePath(u"ZEPA"_qs),
                               sectionLine(NameSection) + keyLine(NameKey, stored)));

    QCOMPARE(SettingsStore(dir.path()).read(settings::UserName), read);
}

// Run as an unprivileged user: root ignores permission bits.
void TestSettingsStore::writeThatFails_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no file

    // With mode 0755 only the owner may create files in the folder, and the probe runs as another
    // user.
    QTest::newRow("folder that cannot be written") << 0755 << -1;
    // Here the folder is open to everyone and only the file's own mode stands in the way. A file
    // swapped in by renaming would get past that mode, and the comparison of the bytes below would
    // show it.
    QTest::newRow("read-only settings file") << 0777 << 0644;
}

void TestSettingsStore::writeThatFails()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"ZEPA"_qs);
    const QByteArray before = sectionLine(NameSection) + keyLine(NameKey, "OFFICE-PC7");
    if (fileMode >= 0) {
        QVERIFY(filetest::writeAll(file, before));
        QVERIFY(filetest::setModeForProbe(file, static_cast<mode_t>(fileMode)));
    }
    const filetest::WritableAgain writableAgain(dir.path());
    QVERIFY(filetest::setModeForProbe(dir.path(), static_cast<mode_t>(folderMode)));

    // Nothing is shown and nothing thrown; the failure is only told to a caller that asks.
    const std::optional<int> exitCode =
        filetest::runProbeUnprivileged({u"settings-write"_qs, dir.path(), u"SALES-PC2"_qs});
    QVERIFY2(exitCode.has_value(), "the probe could not be run as another user");
    QCOMPARE(*exitCode, 1);

    // From here on the test's own process looks at the folder: the failed write must have left
    // neither a partial nor a temporary file, and an existing file must still hold its old bytes.
    const SettingsStore store(dir.path());
    if (fileMode < 0) {
        QCOMPARE(testing::folderEntries(dir.path()), QStringList());
        QCOMPARE(store.read(settings::UserName), QString());
    } else {
        QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"ZEPA"_qs});
        QCOMPARE(filetest::readAll(file), before);
        QCOMPARE(store.read(settings::UserName), u"OFFICE-PC7"_qs);
    }
}

void TestSettingsStore::computerName()
{
    const QString name = SettingsStore::computerName();
    const QString host = QSysInfo::machineHostName();
    // Only the part before the first dot counts: "pc7.local" gives "pc7", and a name without a dot
    // is taken whole.
    QCOMPARE(name, host.section(u'.', 0, 0).trimmed());
    QVERIFY2(!name.contains(u'.'), qPrintable(name));
    for (const QChar c : name)
        QVERIFY2(!c.isSpace() && c != QChar(u'\0'), qPrintable(name));
}

// The program folder is the executable's, not the current folder (which ctest makes the
// same, hence the change of folder).
void TestSettingsStore::settingsFileBesideTheProgram()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    const QString folder = platform::programFolder();
    // Changed back before anything is checked, so that a failed check cannot leave the process in
    // the temporary folder.
    QVERIFY(QDir::setCurrent(before));

    // The store adds its own separator, so the folder has to come without one.
    QVERIFY2(!folder.endsWith(u'/'), qPrintable(folder));
    // ctest starts the test by its full path; links in that path are kept.
    const QString program = QCoreApplication::arguments().constFirst();
    // filePath() joins with a backslash, so it is resolved to a real path before the two are
    // compared.
    QCOMPARE(QFileInfo(platform::resolvePath(SettingsStore(folder).filePath())).absoluteFilePath(),
             QFileInfo(program).absolutePath() + u"/ZEPA"_qs);
}

void TestSettingsStore::pathsReadWhole_data()
{
    QTest::addColumn<settings::Key>("key");
    QTest::addColumn<bool>("whole");

    // Only the folder and the picture are exempt from the 99-byte limit; the other keys listed are
    // still cut.
    QTest::newRow("log folder") << settings::LogFolder << true;
    QTest::newRow("picture") << settings::Picture << true;
    QTest::newRow("name") << settings::UserName << false;
    QTest::newRow("colour") << settings::Colour << false;
    QTest::newRow("host") << settings::Host << false;
}

void TestSettingsStore::pathsReadWhole()
{
    QFETCH(settings::Key, key);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SettingsStore store(dir.path());
    const QString value =
        longJapanesePath(u"/run/user/1000/gvfs/smb-share:server=fileserver,share=chat"_qs);
    QCOMPARE(platform::cp932::encode(value).size(), 150);

    // The blanks around the value show that a path read whole is still trimmed.
    store.write(key, u"  "_qs + value + u" "_qs);
    // Cut: the characters that fit whole into 99 bytes.
    QString cut = value;
    // Takes one letter at a time off the end. The path has 94 bytes before its run of two-byte
    // letters, so two of those fit and the cut value has 98 bytes, not 99.
    while (platform::cp932::encode(cut).size() > 99)
        cut.chop(1);
    const QString expected = whole ? value : cut;
    QCOMPARE(store.read(key), expected);
    // The overload that takes the names as text must treat the same keys as paths, so it has to
    // recognise them by section and name.
    QCOMPARE(store.read(QString::fromUtf16(key.section), QString::fromUtf16(key.name)), expected);
}

// The whole 150-byte folder reaches the post, and so does a long picture path.
void TestSettingsStore::longPathsPost()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = longJapanesePath(dir.path());
    QCOMPARE(platform::cp932::encode(folder).size(), 150);
    // The folder and an empty board file are made first, and the message is then looked for in
    // exactly this file.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(filetest::writeAll(folder + u"/BBS.htm"_qs, QByteArray()));
    // Four bytes longer than the folder, 154 in all, which shows that 150 is not a limit for
    // paths.
    const QString picture = longJapanesePath(u"/home/yamada/画像"_qs) + u".gif"_qs;
    const SettingsStore store(dir.path());
    store.write(settings::LogFolder, folder);
    store.write(settings::Picture, picture);
    store.write(settings::Colour, u"Green"_qs);
    store.write(settings::UserName, u"山田"_qs);

    // The post is given only the store, so folder, name, colour and picture have to come out of
    // it. Had the folder been cut to 99 bytes, the message could not arrive in the file read
    // below.
    QCOMPARE(board::postMessage(store, u"長い場所から"_qs), board::PostResult::Posted);
    const QByteArray board = filetest::readAll(folder + u"/BBS.htm"_qs);
    QVERIFY2(board.contains(platform::cp932::encode(u"山田</FONT> >長い場所から"_qs)),
             board.constData());
    QVERIFY(board.contains(platform::cp932::encode(picture)));
}

void TestSettingsStore::snapshotOfAllValues()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SettingsStore store(dir.path());
    // Without a file the snapshot has empty values, just as read() does.
    QCOMPARE(store.snapshot().logFolder, QString());

    const QString longFolder = longJapanesePath(dir.path());
    // Chosen so that each reading rule shows: blanks to trim, a folder beyond 99 bytes that stays
    // whole, and a host of 120 letters that is cut.
    const QList<std::pair<settings::Key, QString>> values{
        {settings::UserName, u" 山田 "_qs}, {settings::LogFolder, longFolder},
        {settings::Colour, u"Red"_qs},      {settings::Picture, u"C:\\cat.gif"_qs},
        {settings::Role, u"1"_qs},          {settings::Host, QString(120, u'h')}};
    for (const auto &[key, value] : values)
        store.write(key, value);
    // The file now looks settled instead of just written, so its lines may be kept between reads,
    // as noticesChange() explains.
    QVERIFY(setModifiedLongAgo(dir.filePath(u"ZEPA"_qs)));

    const settings::SettingsSnapshot snapshot = store.snapshot();
    QCOMPARE(snapshot.userName, u"山田"_qs);
    QCOMPARE(snapshot.logFolder, longFolder);
    QCOMPARE(snapshot.colour, u"Red"_qs);
    QCOMPARE(snapshot.picture, u"C:\\cat.gif"_qs);
    QCOMPARE(snapshot.role, u"1"_qs);
    QCOMPARE(snapshot.host, QString(99, u'h'));
    // The same as one read at a time, from this store or any other of the folder.
    const SettingsStore other(dir.path());
    QCOMPARE(snapshot.userName, other.read(settings::UserName));
    QCOMPARE(snapshot.host, other.read(settings::Host));
    QCOMPARE(other.snapshot().logFolder, store.read(settings::LogFolder));
}

// The file was read while settled (so its lines are kept), then changed by someone else:
// the next read must see the change, however little of the file's look it changed.
void TestSettingsStore::noticesChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("colour"); // what the next read gives

    // "Black" and "Green" both have five letters. With the time put back as well, neither size nor
    // modification time tells the two files apart.
    QTest::newRow("rewritten in place, same length, modification time put back")
        << u"in place, old time"_qs << u"Green"_qs;
    QTest::newRow("rewritten in place, same length, new time") << u"in place"_qs << u"Green"_qs;
    QTest::newRow("replaced by another file of the same length and time")
        << u"replaced, old time"_qs << u"Green"_qs;
    // "Yellow" is one letter longer, so here the size gives the change away although the time does
    // not.
    QTest::newRow("longer, time put back") << u"longer, old time"_qs << u"Yellow"_qs;
    QTest::newRow("removed") << u"removed"_qs << QString();
    QTest::newRow("written by another store of the folder") << u"other store"_qs << u"Green"_qs;
    QTest::newRow("written by this store") << u"this store"_qs << u"Green"_qs;
    // The opposite case: with nothing changed, the value read before must come back.
    QTest::newRow("unchanged") << u"nothing"_qs << u"Black"_qs;
}

void TestSettingsStore::noticesChange()
{
    QFETCH(QString, change);
    QFETCH(QString, colour);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"ZEPA"_qs);
    const SettingsStore store(dir.path());
    const auto colourFile = [&](const QByteArray &value) {
        return sectionLine(NameSection) + keyLine(NameKey, "Sato") + sectionLine(ColourSection)
               + keyLine(ColourKey, value);
    };
    QVERIFY(filetest::writeAll(file, colourFile("Black")));
    // Has to follow the write, which sets the time to now.
    QVERIFY(setModifiedLongAgo(file));
    const QDateTime modified = QFileInfo(file).lastModified();
    // These two reads come before the change, so that the store has had the chance to keep lines
    // that are now about to become out of date.
    QCOMPARE(store.read(settings::Colour), u"Black"_qs);
    QCOMPARE(store.snapshot().colour, u"Black"_qs);

    const auto putTimeBack = [&](const QString &path) {
        QFile again(path);
        return again.open(QIODevice::ReadWrite)
               && again.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    // Covers two rows, "in place" and "in place, old time"; only the second also puts the time
    // back.
    if (change.startsWith(u"in place")) {
        QVERIFY(filetest::writeAll(file, colourFile("Green")));
        if (change.endsWith(u"old time"))
            QVERIFY(putTimeBack(file));
    } else if (change == u"replaced, old time") {
        // Made in the same folder, so that the rename stays within one file system and swaps the
        // file in a single step.
        const QString next = dir.filePath(u"ZEPA.new"_qs);
        QVERIFY(filetest::writeAll(next, colourFile("Green")));
        QVERIFY(putTimeBack(next));
        // The system call replaces an existing target, whereas QFile::rename() refuses to.
        QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData())
                == 0);
    } else if (change == u"longer, old time") {
        QVERIFY(filetest::writeAll(file, colourFile("Yellow")));
        QVERIFY(putTimeBack(file));
    } else if (change == u"removed") {
        QVERIFY(QFile::remove(file));
    } else if (change == u"other store") {
        QCOMPARE(SettingsStore(dir.path()).write(settings::Colour, u"Green"_qs),
                 SettingsStore::WriteResult::Written);
    } else if (change == u"this store") {
        QCOMPARE(store.write(settings::Colour, u"Green"_qs), SettingsStore::WriteResult::Written);
    }
    // Checks the setup, not the store: the time must be the old one in exactly those rows that say
    // so. For the removed file lastModified() is invalid and thus differs from the old time.
    QCOMPARE(QFileInfo(file).lastModified() == modified,
             change.endsWith(u"old time") || change == u"nothing");

    QCOMPARE(store.read(settings::Colour), colour);
    QCOMPARE(store.snapshot().colour, colour);
    // The name was not part of the change and must survive it, except where the whole file is
    // gone.
    QCOMPARE(store.read(settings::UserName), change == u"removed" ? QString() : u"Sato"_qs);
}

// No window is needed here, so a plain QCoreApplication is enough. settingsFileBesideTheProgram()
// uses it to get the program's path.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
