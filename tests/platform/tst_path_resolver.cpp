// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the resolver that turns the program's "\"-joined, case-blind path texts into
// real paths.
#include "path_resolver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Opening for writing creates the file empty, or empties one that is already there. No folder is
// created on the way, so the parent must exist or the result is false. The QFile closes itself on
// return.
bool makeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Share/Board/BBS.htm, a folder named like a board file, three spellings of one name,
// a hidden file.
bool makeTree(const QString &root)
{
    // mkpath works below root and creates parents as needed. The && chain stops at the first
    // failure, and the order matters: Share/Board must exist before BBS.htm can be created in it.
    QDir dir(root);
    return dir.mkpath(u"Share/Board"_qs) && makeFile(root + u"/Share/Board/BBS.htm"_qs)
           && dir.mkpath(u"Share/Folder/BBS.htm"_qs) && dir.mkpath(u"Case/dup"_qs)
           && dir.mkpath(u"Case/Dup"_qs) && dir.mkpath(u"Case/DUP"_qs) && dir.mkpath(u"ログ"_qs)
           && makeFile(root + u"/ログ/BBS.htm"_qs) && makeFile(root + u"/Share/.hidden"_qs);
}

} // namespace

// Each row builds a fresh tree with makeTree in a temporary folder, joins a "\"-style suffix to
// the folder's path and compares what the resolver says with the spelling on disk. The three Case
// folders need a file system that tells letter case apart. resolvesFromRoot has no tree and works
// on the real root.
class TestPathResolver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolvesUnderFolder_data();
    void resolvesUnderFolder();
    void resolvesFromRoot_data();
    void resolvesFromRoot();
    void stablePickAmongSeveral();
    void isOrdinaryFile_data();
    void isOrdinaryFile();
};

void TestPathResolver::resolvesUnderFolder_data()
{
    // The text is the temporary folder followed by `suffix`; `expected` is below it.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("backslashes") << u"\\Share\\Board\\BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("slashes and backslashes mixed")
        << u"/Share\\Board/BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    // A run of separators counts as one, even a mixed one: the three between "Board" and "BBS.htm"
    // become a single "/".
    QTest::newRow("repeated separators")
        << u"\\\\Share//Board\\/\\BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("lower case, as the folder picker stores it")
        << u"\\share\\board\\bbs.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("upper case, as the start-up checks it")
        << u"\\SHARE\\BOARD\\BBS.HTM"_qs << u"/Share/Board/BBS.htm"_qs;
    // The separator at the end is dropped from the result, so a folder has one real path with or
    // without it.
    QTest::newRow("closing separator") << u"\\share\\board\\"_qs << u"/Share/Board"_qs;
    // Joining "\BBS.htm" to a folder text that already ends in "\" gives two separators in the
    // middle.
    QTest::newRow("folder with closing separator + \\BBS.htm")
        << u"\\share\\board\\\\BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    // Components that exist take their spelling from the disk, while "New File.TXT" keeps its
    // capitals, because this text may name a file about to be created.
    QTest::newRow("missing last component kept as written")
        << u"\\share\\board\\New File.TXT"_qs << u"/Share/Board/New File.TXT"_qs;
    // Nothing can be looked up below a folder that does not exist, so "bbs.htm" stays in lower
    // case here although "share" still becomes "Share".
    QTest::newRow("missing folder and all after it kept as written")
        << u"\\share\\Nowhere\\bbs.htm"_qs << u"/Share/Nowhere/bbs.htm"_qs;
    QTest::newRow("below a file nothing is matched")
        << u"\\share\\board\\bbs.htm\\x"_qs << u"/Share/Board/BBS.htm/x"_qs;
    // The three rows belong together: a resolver that settled on one fixed spelling would pass one
    // of them and fail the other two.
    QTest::newRow("exact match wins: dup") << u"\\case\\dup"_qs << u"/Case/dup"_qs;
    QTest::newRow("exact match wins: Dup") << u"\\case\\Dup"_qs << u"/Case/Dup"_qs;
    QTest::newRow("exact match wins: DUP") << u"\\case\\DUP\\"_qs << u"/Case/DUP"_qs;
    QTest::newRow("Japanese names") << u"\\ログ\\bbs.HTM"_qs << u"/ログ/BBS.htm"_qs;
}

void TestPathResolver::resolvesUnderFolder()
{
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeTree(dir.path()));

    // The temporary folder's own path goes through the resolver as well and has to come out
    // unchanged.
    QCOMPARE(platform::resolvePath(dir.path() + suffix), dir.path() + expected);
}

// Texts not below a known folder: what an empty or Windows-looking setting becomes.
void TestPathResolver::resolvesFromRoot_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty folder text + \\BBS.htm") << u"\\BBS.htm"_qs << u"/BBS.htm"_qs;
    // An empty text gives the root, not an empty path, so a result here starts with "/" whatever
    // the input.
    QTest::newRow("empty text") << QString() << u"/"_qs;
    QTest::newRow("only separators") << u"\\\\//"_qs << u"/"_qs;
    // "q:" has no separator before it and gets one. It is treated as a plain name, with no meaning
    // as a drive.
    QTest::newRow("drive letter becomes a component")
        << u"q:\\No Such Share\\BBS.htm"_qs << u"/q:/No Such Share/BBS.htm"_qs;
    QTest::newRow("drive root with doubled separator") << u"q:\\\\ZEPA"_qs << u"/q:/ZEPA"_qs;
}

void TestPathResolver::resolvesFromRoot()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(platform::resolvePath(text), expected);
}

// No spelling matches exactly: every call must pick the same one of the three folders,
// so a file written through one text is read back through another.
void TestPathResolver::stablePickAmongSeveral()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeTree(dir.path()));

    const QString picked = platform::resolvePath(dir.path() + u"\\case\\dUp"_qs);
    const QStringList candidates{dir.path() + u"/Case/dup"_qs, dir.path() + u"/Case/Dup"_qs,
                                 dir.path() + u"/Case/DUP"_qs};
    // Which of the three is picked is left open. The check also rules out "dUp" kept as written,
    // which is what a name without a match would give.
    QVERIFY2(candidates.contains(picked), qPrintable(picked));
    // None of these spells the name exactly either, and they also vary the parent's case, the
    // separators and the closing separator.
    for (const QString &spelling : {u"\\CASE\\dUP"_qs, u"/case/DuP"_qs, u"\\Case\\duP\\"_qs})
        QCOMPARE(platform::resolvePath(dir.path() + spelling), picked);
}

void TestPathResolver::isOrdinaryFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("expected");

    QTest::newRow("board file") << u"\\Share\\Board\\BBS.htm"_qs << true;
    QTest::newRow("board file in other case") << u"\\SHARE\\BOARD\\BBS.HTM"_qs << true;
    // The path exists and the name fits, but it is a folder, so a check for mere existence would
    // wrongly give true.
    QTest::newRow("folder named BBS.htm") << u"\\Share\\Folder\\BBS.htm"_qs << false;
    QTest::newRow("missing file") << u"\\Share\\BBS.htm"_qs << false;
    QTest::newRow("missing folder") << u"\\Nowhere\\BBS.htm"_qs << false;
    // This file exists and opens like any other. The leading dot alone makes the answer false.
    QTest::newRow("hidden file") << u"\\share\\.hidden"_qs << false;
}

void TestPathResolver::isOrdinaryFile()
{
    QFETCH(QString, suffix);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeTree(dir.path()));

    QCOMPARE(platform::isOrdinaryFile(dir.path() + suffix), expected);
}

QTEST_GUILESS_MAIN(TestPathResolver)
#include "tst_path_resolver.moc"
