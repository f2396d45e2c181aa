// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the writer that replaces a file by rename from a temporary file beside it.
#include "atomic_file_writer.h"

#include "file_test_support.h"

#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using platform::AtomicFileWriter;

// Lets the enum be the type of a test data column, as asOtherUser_data() uses it. The macro
// specialises a Qt template, so it has to stand outside any other namespace.
Q_DECLARE_METATYPE(AtomicFileWriter::Error)

namespace {

const QByteArray OldContent = "old board\r\n";

// The two ways a writer can go away without a commit: an explicit discard(), or simply leaving its
// scope.
enum class Ending { Discard, Destructor };

// Bytes that differ from position to position, so a dropped or doubled chunk shows.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The period of 251 does not divide a power of two, so a shift by a whole block shows too:
    // 262144 % 251 is 100, which makes the byte at offset 256 KiB differ from the first one. Sums
    // above the range of char wrap, and the 251 values of a period stay distinct.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i % 251);
    return bytes;
}

} // namespace

// Placed after the unnamed namespace has closed, for the same reason as the declaration above.
Q_DECLARE_METATYPE(Ending)

class TestAtomicFileWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest takes the rows of a test from the slot of the same name with _data added, so the two
    // names have to change together.
    void commitReplaces_data();
    void commitReplaces();
    void endingWithoutCommitKeepsOldFile_data();
    void endingWithoutCommitKeepsOldFile();
    void keepsModeOwnerAndGroup_data();
    void keepsModeOwnerAndGroup();
    void newFileFollowsUmask();
    void writeFailureKeepsOldFile_data();
    void writeFailureKeepsOldFile();
    void asOtherUser_data();
    void asOtherUser();
};

void TestAtomicFileWriter::commitReplaces_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<QList<QByteArray>>("chunks");

    QTest::newRow("new file") << false << QList<QByteArray>{"a\r\n", "b\r\n"};
    QTest::newRow("replaces the old file") << true << QList<QByteArray>{"new\r\n"};
    // No write() call at all: open() followed by commit() has to leave an empty file in place of
    // the old content.
    QTest::newRow("empty content") << true << QList<QByteArray>{};
    // 1200 chunks of 500 bytes make 600000 bytes, which passes 256 KiB twice. As 500 does not
    // divide 262144, the boundary falls inside a chunk.
    QTest::newRow("small chunks past the buffer")
        << true << QList<QByteArray>(1200, pattern(500, 'a'));
    // The sizes lie around 256 KiB: one above it, one exactly on it, and one 3 bytes short, which
    // the last 5 bytes carry 2 bytes over. The small chunks between them show whether buffered
    // bytes keep their place before a large chunk.
    QTest::newRow("chunks larger than the buffer between small ones")
        << true
        << QList<QByteArray>{
               pattern(10, 'x'),         pattern(300 * 1024, 'y'),     pattern(7, 'z'),
               pattern(256 * 1024, 'w'), pattern(256 * 1024 - 3, 'v'), pattern(5, 'u')};
}

// Collects the chunks in `expected` while writing them, then compares the whole file. Before the
// commit a missing target reads as empty, because readAll() returns an empty array for a file it
// cannot open.
void TestAtomicFileWriter::commitReplaces()
{
    QFETCH(bool, targetExists);
    QFETCH(QList<QByteArray>, chunks);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(u"BBS.htm"_qs);
    if (targetExists)
        QVERIFY(filetest::writeAll(target, OldContent));

    AtomicFileWriter writer(target);
    QVERIFY(writer.open());
    QByteArray expected;
    for (const QByteArray &chunk : std::as_const(chunks)) {
        QVERIFY(writer.write(chunk));
        expected += chunk;
    }
    // Until the rename, readers still see the old file.
    QCOMPARE(filetest::readAll(target), targetExists ? OldContent : QByteArray());
    QVERIFY(writer.commit());
    QCOMPARE(writer.error(), AtomicFileWriter::Error::None);
    QCOMPARE(filetest::readAll(target), expected);
    // The target as the only entry shows that the temporary file was renamed and not left beside
    // it.
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"BBS.htm"_qs});
}

void TestAtomicFileWriter::endingWithoutCommitKeepsOldFile_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<Ending>("ending");

    QTest::newRow("discard, old file") << true << Ending::Discard;
    QTest::newRow("destructor, old file") << true << Ending::Destructor;
    QTest::newRow("discard, no file") << false << Ending::Discard;
    QTest::newRow("destructor, no file") << false << Ending::Destructor;
}

void TestAtomicFileWriter::endingWithoutCommitKeepsOldFile()
{
    QFETCH(bool, targetExists);
    QFETCH(Ending, ending);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(u"BBS.htm"_qs);
    if (targetExists)
        QVERIFY(filetest::writeAll(target, OldContent));
    // Taken after the fixture is written, so it holds one entry or none, and the same comparisons
    // serve the rows with and without an old file.
    const QStringList before = testing::folderEntries(dir.path());

    {
        AtomicFileWriter writer(target);
        QVERIFY(writer.open());
        // 400 KiB is more than the 256 KiB from which writeFailureKeepsOldFile() expects write()
        // to reach the disk, so the temporary file has content when it is dropped.
        QVERIFY(writer.write(pattern(400 * 1024, 'n')));
        // The temporary file lies in the target's own folder, so the rename stays on one
        // file system.
        QCOMPARE(testing::folderEntries(dir.path()).size(), before.size() + 1);
        // The other ending needs no step here: the closing brace of the block destroys the writer.
        if (ending == Ending::Discard) {
            writer.discard();
            QCOMPARE(testing::folderEntries(dir.path()), before);
            // A discarded writer must refuse to commit, otherwise a late call could still replace
            // the target.
            QVERIFY(!writer.commit());
        }
    }
    // Checked outside the block, since in the destructor rows the temporary file exists until the
    // writer is gone.
    QCOMPARE(testing::folderEntries(dir.path()), before);
    if (targetExists)
        QCOMPARE(filetest::readAll(target), OldContent);
}

void TestAtomicFileWriter::keepsModeOwnerAndGroup_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("rw-r-----") << 0640;
    QTest::newRow("rw-rw-rw-") << 0666;
    QTest::newRow("r--r--r--, which root may still write") << 0444;
    QTest::newRow("rwxrwsr-x, set-group-ID") << 02775;
}

void TestAtomicFileWriter::keepsModeOwnerAndGroup()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(u"BBS.htm"_qs);
    const QByteArray path = QFile::encodeName(target);
    QVERIFY(filetest::writeAll(target, OldContent));
    // As root: another owner and group than a new file of this process gets, as when root
    // writes a user's file.
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    // Owner before mode: on Linux a chown can clear the set-group-ID bit, which would spoil the
    // 02775 row. Without root this sets the ids the file's owner already has, which is permitted.
    QCOMPARE(::chown(path.constData(), owner, group), 0);
    QVERIFY(filetest::setMode(target, static_cast<mode_t>(mode)));

    if (!root && !(mode & 0200))
        QSKIP("a read-only file is refused to its owner; root writes it");
    AtomicFileWriter writer(target);
    QVERIFY(writer.open());
    QVERIFY(writer.write("new\r\n"));
    QVERIFY(writer.commit());

    struct stat after
    {
    };
    // After the rename the path names a new file, so the attributes read here are those the writer
    // carried over from the old one.
    QCOMPARE(::stat(path.constData(), &after), 0);
    // The mask 07777 drops the file type but keeps the set-ID and sticky bits, so 02775 is
    // compared in full.
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_gid, group);
    QCOMPARE(filetest::readAll(target), QByteArray("new\r\n"));
}

void TestAtomicFileWriter::newFileFollowsUmask()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(u"BBS.htm"_qs);
    const mode_t oldMask = ::umask(027);
    AtomicFileWriter writer(target);
    // The result is kept and checked only once the mask is restored: a failing QVERIFY returns at
    // once and would leave the changed mask, which is process-wide, to the tests that follow.
    const bool opened = writer.open();
    ::umask(oldMask);
    QVERIFY(opened);
    QVERIFY(writer.commit());

    struct stat after
    {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
    // 0666 without the bits of 027 gives 0640.
    QCOMPARE(int(after.st_mode & 07777), 0640);
}

// A disk that fills up, either while the writer passes a large chunk on or when it
// flushes its buffer at the commit.
void TestAtomicFileWriter::writeFailureKeepsOldFile_data()
{
    QTest::addColumn<qsizetype>("contentSize");

    // 1000 bytes exceed the limit of 100 but stay in the buffer, so write() succeeds and the flush
    // in commit() fails.
    QTest::newRow("fails at the commit") << qsizetype(1000);
    QTest::newRow("fails while writing") << qsizetype(1024 * 1024);
}

void TestAtomicFileWriter::writeFailureKeepsOldFile()
{
    QFETCH(qsizetype, contentSize);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(u"BBS.htm"_qs);
    QVERIFY(filetest::writeAll(target, OldContent));

    bool written = true;
    bool committed = true;
    // Declared outside the block so that the writer outlives the size limit and can be tried again
    // without it.
    AtomicFileWriter writer(target);
    {
        const filetest::FileSizeLimit limit(100);
        QVERIFY(limit.isActive());
        QVERIFY(writer.open());
        written = writer.write(pattern(contentSize, 'f'));
        // Called even when write() has already failed: a commit after a failed write must not
        // replace the target.
        committed = writer.commit();
    }
    QVERIFY(!committed);
    // True for 1000 bytes, false for 1048576.
    QCOMPARE(written, contentSize < 256 * 1024);
    QCOMPARE(writer.error(), AtomicFileWriter::Error::WriteFailed);
    // The limit is lifted by now, so this refusal comes from the writer's remembered failure and
    // not from the disk.
    QVERIFY(!writer.write("more"));
    QCOMPARE(filetest::readAll(target), OldContent);
    // The writer is still alive here, so the failure itself has removed the temporary file, not
    // the destructor.
    QCOMPARE(testing::folderEntries(dir.path()), QStringList{u"BBS.htm"_qs});
}

// Refusals that only another user than root meets; the last row shows that this user can
// write at all.
void TestAtomicFileWriter::asOtherUser_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no file
    QTest::addColumn<AtomicFileWriter::Error>("error");

    // Without root, setModeForProbe() copies the rights of "others" to the owner: 0644 becomes
    // 0444 and a folder's 0755 becomes 0555, so the probe meets the same refusals either way.
    QTest::newRow("read-only target in a writable folder")
        << 0777 << 0644 << AtomicFileWriter::Error::TargetNotWritable;
    QTest::newRow("folder takes no new file, no target")
        << 0755 << -1 << AtomicFileWriter::Error::CreateRefused;
    // A writable target does not help, because the temporary file has to be created in the folder.
    QTest::newRow("folder takes no new file, writable target")
        << 0755 << 0666 << AtomicFileWriter::Error::CreateRefused;
    QTest::newRow("writable target in a writable folder")
        << 0777 << 0666 << AtomicFileWriter::Error::None;
}

void TestAtomicFileWriter::asOtherUser()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(AtomicFileWriter::Error, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(u"BBS.htm"_qs);
    if (fileMode >= 0) {
        QVERIFY(filetest::writeAll(target, OldContent));
        QVERIFY(filetest::setModeForProbe(target, static_cast<mode_t>(fileMode)));
    }
    const filetest::WritableAgain writableAgain(dir.path());
    // Comes after the target is written, as a folder without write permission would refuse the
    // fixture too.
    QVERIFY(filetest::setModeForProbe(dir.path(), static_cast<mode_t>(folderMode)));

    const std::optional<int> exitCode =
        filetest::runProbeUnprivileged({u"atomic-write"_qs, target, u"new"_qs});
    QVERIFY2(exitCode.has_value(), "the probe could not be run as another user");
    // The probe exits with the numeric value of the writer's error, so the enum converts directly.
    QCOMPARE(*exitCode, static_cast<int>(error));

    const bool replaced = error == AtomicFileWriter::Error::None;
    // The target is expected if it was there before or the write succeeded; only a refused write
    // without a target leaves the folder empty. A leftover temporary file would fail the
    // comparison in each row.
    QCOMPARE(testing::folderEntries(dir.path()),
             fileMode >= 0 || replaced ? QStringList{u"BBS.htm"_qs} : QStringList());
    if (fileMode >= 0)
        QCOMPARE(filetest::readAll(target), replaced ? QByteArray("new") : OldContent);
}

QTEST_GUILESS_MAIN(TestAtomicFileWriter)
#include "tst_atomic_file_writer.moc"
