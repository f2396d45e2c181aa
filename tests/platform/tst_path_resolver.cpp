// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the resolver that turns the program's "\"-joined, case-blind path texts into
// real paths.
#include "path_resolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates an empty file, or empties one that is there; the QFile closes itself on return. The
// parent folder must already exist, since opening a file makes no folders, and a missing one gives
// false.
bool makeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Share/Board/BBS.htm, a folder named like a board file, three spellings of one name,
// a hidden file.
bool makeTree(const QString &root)
{
    // The && chain makes each folder before the file inside it and stops at the first failure, so
    // one false result covers the whole tree. dup, Dup and DUP are three folders only where the
    // file system tells case apart.
    QDir dir(root);
    return dir.mkpath(u"Share/Board"_qs) && makeFile(root + u"/Share/Board/BBS.htm"_qs)
           && dir.mkpath(u"Share/Folder/BBS.htm"_qs) && dir.mkpath(u"Case/dup"_qs)
           && dir.mkpath(u"Case/Dup"_qs) && dir.mkpath(u"Case/DUP"_qs) && dir.mkpath(u"ログ"_qs)
           && makeFile(root + u"/ログ/BBS.htm"_qs) && makeFile(root + u"/Share/.hidden"_qs);
}

} // namespace

// Qt Test calls each slot ending in _data first, then runs the slot of the same name once per row.
// The class has no fields: a test that needs files builds its own tree in a temporary folder that
// goes away with the function, so no row sees what another left behind. The expected paths carry
// the spelling found on disk, which is how the tests tell a matched component from one merely
// copied from the text.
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
    void resolvesShareNames_data();
    void resolvesShareNames();
    void choosesMountsThisUserMayEnter_data();
    void choosesMountsThisUserMayEnter();
    void readsThisProcessesMountTable();
    void tellsOfAMissingMountOnce();
};

// Each row has components that exist in the tree of makeTree, in some other spelling or with other
// separators, and says how far the matching goes. Components that match take the disk's spelling;
// from the first one without a match on, the text's own spelling stays.
void TestPathResolver::resolvesUnderFolder_data()
{
    // The text is the temporary folder followed by `suffix`; `expected` is below it.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("backslashes") << u"\\Share\\Board\\BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("slashes and backslashes mixed")
        << u"/Share\\Board/BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    // A run of separators counts as one, whatever its mixture: the three characters between Board
    // and BBS.htm part just two components.
    QTest::newRow("repeated separators")
        << u"\\\\Share//Board\\/\\BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("lower case, as the folder picker stores it")
        << u"\\share\\board\\bbs.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("upper case, as the start-up checks it")
        << u"\\SHARE\\BOARD\\BBS.HTM"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("closing separator") << u"\\share\\board\\"_qs << u"/Share/Board"_qs;
    // This is what appending "\BBS.htm" to a folder text that already ends in a separator gives,
    // so callers may join without looking at the folder's last character.
    QTest::newRow("folder with closing separator + \\BBS.htm")
        << u"\\share\\board\\\\BBS.htm"_qs << u"/Share/Board/BBS.htm"_qs;
    QTest::newRow("missing last component kept as written")
        << u"\\share\\board\\New File.TXT"_qs << u"/Share/Board/New File.TXT"_qs;
    // The last component stays "bbs.htm": with no folder Nowhere to list, there is no spelling to
    // take over. share before it still becomes Share.
    QTest::newRow("missing folder and all after it kept as written")
        << u"\\share\\Nowhere\\bbs.htm"_qs << u"/Share/Nowhere/bbs.htm"_qs;
    // bbs.htm matches the file and takes its spelling, then x is kept although its parent is no
    // folder.
    QTest::newRow("below a file nothing is matched")
        << u"\\share\\board\\bbs.htm\\x"_qs << u"/Share/Board/BBS.htm/x"_qs;
    // All three spellings lie side by side in Case, so a lookup that took the first match
    // regardless of case would fail at least two of these three rows. The parent is still matched
    // without case, from "case" to "Case".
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

    // The temporary folder's own path goes through the resolver too and must come back unchanged,
    // its components being exact matches.
    QCOMPARE(platform::resolvePath(dir.path() + suffix), dir.path() + expected);
}

// Texts not below a known folder: what an empty or Windows-looking setting becomes.
void TestPathResolver::resolvesFromRoot_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // These rows run against the real root folder and the real mount table of the machine, so they
    // use names that are not expected there.
    QTest::newRow("empty folder text + \\BBS.htm") << u"\\BBS.htm"_qs << u"/BBS.htm"_qs;
    QTest::newRow("empty text") << QString() << u"/"_qs;
    // Two leading separators also open a share name, but no server follows here, so the text must
    // fall back to the root folder.
    QTest::newRow("only separators") << u"\\\\//"_qs << u"/"_qs;
    // "q:" has no special meaning: it becomes an ordinary name below the root. As no such folder
    // is there, the components after it keep their spelling.
    QTest::newRow("drive letter becomes a component")
        << u"q:\\No Such Share\\BBS.htm"_qs << u"/q:/No Such Share/BBS.htm"_qs;
    // A doubled separator marks a share only at the start of the text; after "q:" it is just a
    // repeated separator.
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

    // "dUp" equals none of dup, Dup and DUP, so the rule of the exact match cannot decide here.
    const QString picked = platform::resolvePath(dir.path() + u"\\case\\dUp"_qs);
    const QStringList candidates{dir.path() + u"/Case/dup"_qs, dir.path() + u"/Case/Dup"_qs,
                                 dir.path() + u"/Case/DUP"_qs};
    // Which of the three is picked is left open. The test only asks for one that exists, and the
    // loop below then holds the other spellings to that same choice.
    QVERIFY2(candidates.contains(picked), qPrintable(picked));
    for (const QString &spelling : {u"\\CASE\\dUP"_qs, u"/case/DuP"_qs, u"\\Case\\duP\\"_qs})
        QCOMPARE(platform::resolvePath(dir.path() + spelling), picked);
}

// A path must both resolve to something on disk and be a visible regular file to count.
void TestPathResolver::isOrdinaryFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("expected");

    QTest::newRow("board file") << u"\\Share\\Board\\BBS.htm"_qs << true;
    QTest::newRow("board file in other case") << u"\\SHARE\\BOARD\\BBS.HTM"_qs << true;
    // The name matches in full, so only a check of the entry's kind can turn this row down.
    QTest::newRow("folder named BBS.htm") << u"\\Share\\Folder\\BBS.htm"_qs << false;
    QTest::newRow("missing file") << u"\\Share\\BBS.htm"_qs << false;
    QTest::newRow("missing folder") << u"\\Nowhere\\BBS.htm"_qs << false;
    // The file exists and its name matches, so the false comes from its being hidden: a leading
    // dot makes it so on Unix.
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

namespace {

// The workstation of the share cases, below a temporary folder T: this user's runtime
// folder T/run with its GVfs mount, another GVfs mount, kernel cifs mounts of a whole share,
// of a folder of it and of a folder through its root, and an smbnetfs mount that lists two
// servers. Every mount holds a board in a folder "Board".
const QStringList ShareFolders{
    u"run/gvfs/smb-share:port=30232,server=127.0.0.1,share=share/Board"_qs,
    u"run/gvfs/smb-share:server=fileserver,share=chat%20room,user=yamada/Board"_qs,
    u"other-gvfs/smb-share:server=fileserver,share=chat%20room/Board"_qs,
    u"cifs/Board"_qs,
    u"cifs-sub/Board"_qs,
    u"cifs-bind/Board"_qs,
    u"cifs-port/Board"_qs,
    u"my mounts/office/Board"_qs,
    u"smb/127.0.0.1:30232/share/Board"_qs,
    u"smb/FileServer/office/Board"_qs,
    u"root-smb/127.0.0.1:30232/share/Board"_qs,
    u"root-cifs/Board"_qs,
};

// A line as /proc/self/mountinfo has it, blanks in names escaped.
QString mountLine(const QString &root, const QString &mountPoint, const QString &type,
                  const QString &source, const QString &superOptions)
{
    // The field is taken by value because replace() changes the string in place. Only blanks are
    // escaped, as octal 040, since a bare blank would shift all fields after it.
    const auto escaped = [](QString field) { return field.replace(u' ', u"\\040"_qs); };
    // The five values go in through one arg() call, which fills the places in a single pass;
    // chained calls would take a "%1" inside an inserted path for a place of their own. The fields
    // before the lone "-" give the root within the file system and the mount point, those after it
    // the type, source and options.
    return u"61 30 0:52 %1 %2 rw,nosuid,nodev,relatime shared:41 - %3 %4 %5"_qs.arg(
        escaped(root), escaped(mountPoint), type, escaped(source), superOptions);
}

// Gives the table line for one mount name used in the rows, with its mount point below `t`, which
// has no closing separator. The names are keys of the rows and can differ from the folder: "blank"
// is mounted at "my mounts/office", "root-smbnetfs" at "root-smb".
QString mountOf(const QString &name, const QString &t)
{
    // FUSE states the mount's owner as user_id and cifs as uid. Both are 1000 here and 0 in root's
    // mounts below, which is what choosesMountsThisUserMayEnter tells them apart by.
    const QString fuse = u"rw,user_id=1000,group_id=1000"_qs;
    const QString cifs = u"rw,vers=3.1.1,cache=strict,username=yamada,uid=1000,addr=192.0.2.7"_qs;
    if (name == u"gvfs")
        return mountLine(u"/"_qs, t + u"/run/gvfs"_qs, u"fuse.gvfsd-fuse"_qs, u"gvfsd-fuse"_qs,
                         fuse);
    if (name == u"other-gvfs")
        return mountLine(u"/"_qs, t + u"/other-gvfs"_qs, u"fuse.gvfsd-fuse"_qs, u"gvfsd-fuse"_qs,
                         fuse);
    if (name == u"cifs")
        return mountLine(u"/"_qs, t + u"/cifs"_qs, u"cifs"_qs, u"//FileServer/Office"_qs, cifs);
    // The folder inside the share stands in the source, after server and share. The next mount has
    // its folder in the root field instead, and the lookup must treat both alike.
    if (name == u"cifs-sub")
        return mountLine(u"/"_qs, t + u"/cifs-sub"_qs, u"smb3"_qs,
                         u"//fileserver/office/Projects/Zepa"_qs, cifs);
    if (name == u"cifs-bind")
        return mountLine(u"/Projects"_qs, t + u"/cifs-bind"_qs, u"cifs"_qs,
                         u"//fileserver/office"_qs, cifs);
    // The source of a cifs mount has no port; it shows only among the options.
    if (name == u"cifs-port")
        return mountLine(u"/"_qs, t + u"/cifs-port"_qs, u"cifs"_qs, u"//127.0.0.1/share"_qs,
                         cifs + u",port=30232"_qs);
    if (name == u"blank")
        return mountLine(u"/"_qs, t + u"/my mounts/office"_qs, u"cifs"_qs,
                         u"//fileserver/office"_qs, cifs);
    if (name == u"smbnetfs")
        return mountLine(u"/"_qs, t + u"/smb"_qs, u"fuse.smbnetfs"_qs, u"smbnetfs"_qs, fuse);
    // Root's mounts of the same shares.
    if (name == u"root-smbnetfs")
        return mountLine(u"/"_qs, t + u"/root-smb"_qs, u"fuse.smbnetfs"_qs, u"smbnetfs"_qs,
                         u"rw,user_id=0,group_id=0"_qs);
    if (name == u"root-cifs")
        return mountLine(u"/"_qs, t + u"/root-cifs"_qs, u"cifs"_qs, u"//fileserver/office"_qs,
                         u"rw,vers=3.1.1,uid=0,addr=192.0.2.7"_qs);
    // The mount point is the one of "cifs", where a Board folder does exist. Only the type and the
    // form of the source can keep this mount from being taken for the share.
    if (name == u"nfs")
        return mountLine(u"/"_qs, t + u"/cifs"_qs, u"nfs4"_qs, u"fileserver:/office"_qs, u"rw"_qs);
    // An unknown name gives an empty line in the table, so a misspelled name in a row acts like a
    // mount that is not there.
    return QString();
}

} // namespace

void TestPathResolver::resolvesShareNames_data()
{
    // `mounts` name the lines of the mount table, in order; `expected` is below T, or, for
    // an unmounted share, the path that cannot exist.
    QTest::addColumn<QStringList>("mounts");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // /dev/null is a device and no folder, so nothing can be opened or created below it, and a
    // file for an unmounted share cannot end up on the local disk by mistake.
    const QString unmounted = u"/dev/null/unmounted-share"_qs;
    const QString gvfsTest = u"T/run/gvfs/smb-share:port=30232,server=127.0.0.1,share=share"_qs;
    const QString gvfsChat =
        u"T/run/gvfs/smb-share:server=fileserver,share=chat%20room,user=yamada"_qs;
    const QStringList gvfs{u"gvfs"_qs};

    // A name without a port accepts a mount with one. The result is the mount's folder name as it
    // stands, port and all, followed by the rest of the path in the disk's spelling.
    QTest::newRow("GVfs: UNC with backslashes, the port only in the mount")
        << gvfs << u"\\\\127.0.0.1\\share\\Board\\BBS.htm"_qs << gvfsTest + u"/Board/BBS.htm"_qs;
    QTest::newRow("GVfs: UNC with slashes, joined with \\BBS.htm")
        << gvfs << u"//127.0.0.1/share/board\\BBS.htm"_qs << gvfsTest + u"/Board/BBS.htm"_qs;
    QTest::newRow("GVfs: upper-cased as the start-up looks")
        << gvfs << u"\\\\127.0.0.1\\SHARE\\BOARD\\BBS.htm"_qs << gvfsTest + u"/Board/BBS.htm"_qs;
    QTest::newRow("GVfs: smb:// naming the mount's port")
        << gvfs << u"smb://127.0.0.1:30232/share/Board\\BBS.htm"_qs
        << gvfsTest + u"/Board/BBS.htm"_qs;
    QTest::newRow("GVfs: SMB:// upper-cased")
        << gvfs << u"SMB://127.0.0.1/SHARE/BOARD\\BBS.htm"_qs << gvfsTest + u"/Board/BBS.htm"_qs;
    // 445 against the mount's 30232 rules the mount out. The path for an unmounted share then has
    // the server without its port, and the rest as written.
    QTest::newRow("GVfs: a name with another port is not that mount")
        << gvfs << u"smb://127.0.0.1:445/share/Board\\BBS.htm"_qs
        << unmounted + u"/127.0.0.1/share/Board/BBS.htm"_qs;
    QTest::newRow("GVfs: user in the address, escaped share name, server in other case")
        << gvfs << u"smb://yamada@FileServer/chat%20room/board\\BBS.htm"_qs
        << gvfsChat + u"/Board/BBS.htm"_qs;
    // The blank of the text must match the %20 in the mount's folder name, so the names are
    // compared unescaped while the result keeps the escaped one.
    QTest::newRow("GVfs: share name with a blank in a UNC name")
        << gvfs << u"\\\\fileserver\\Chat Room\\Board"_qs << gvfsChat + u"/Board"_qs;
    // The other mount comes first in the table and has the same user_id, so what decides is that
    // gvfs lies in the runtime folder T/run.
    QTest::newRow("GVfs: this user's mount before another's")
        << QStringList{u"other-gvfs"_qs, u"gvfs"_qs} << u"\\\\fileserver\\chat room\\board"_qs
        << gvfsChat + u"/Board"_qs;
    QTest::newRow("GVfs: another user's mount when it is the only one")
        << QStringList{u"other-gvfs"_qs} << u"\\\\fileserver\\chat room\\board"_qs
        << u"T/other-gvfs/smb-share:server=fileserver,share=chat%20room/Board"_qs;

    QTest::newRow("cifs: the whole share, share and server in other case")
        << QStringList{u"cifs"_qs} << u"\\\\fileserver\\office\\board\\BBS.htm"_qs
        << u"T/cifs/Board/BBS.htm"_qs;
    // Nothing is left of the path after the share, so the result is the mount point itself,
    // without a closing separator.
    QTest::newRow("cifs: the share's root itself")
        << QStringList{u"cifs"_qs} << u"\\\\fileserver\\office\\"_qs << u"T/cifs"_qs;
    // The mount serves office/Projects/Zepa. Those folders are taken off projects/zepa/board
    // without regard to case, and the remaining board is looked up below the mount point.
    QTest::newRow("cifs of a sub-folder: a path below it")
        << QStringList{u"cifs-sub"_qs} << u"smb://fileserver/office/projects/zepa/board"_qs
        << u"T/cifs-sub/Board"_qs;
    // board is not below Projects/Zepa. Falling back to T/cifs-sub/Board, which exists, would open
    // a different folder from the one named.
    QTest::newRow("cifs of a sub-folder: a path beside it is not served")
        << QStringList{u"cifs-sub"_qs} << u"\\\\fileserver\\office\\board"_qs
        << unmounted + u"/fileserver/office/board"_qs;
    QTest::newRow("cifs of a sub-folder: the whole share preferred by nothing but order")
        << QStringList{u"cifs-sub"_qs, u"cifs"_qs} << u"\\\\fileserver\\office\\board"_qs
        << u"T/cifs/Board"_qs;
    QTest::newRow("cifs: a mount's root inside the share counts like a sub-folder")
        << QStringList{u"cifs-bind"_qs} << u"\\\\fileserver\\office\\PROJECTS\\board"_qs
        << u"T/cifs-bind/Board"_qs;
    QTest::newRow("cifs: a port option matches a name without a port")
        << QStringList{u"cifs-port"_qs} << u"\\\\127.0.0.1\\share\\board"_qs
        << u"T/cifs-port/Board"_qs;
    QTest::newRow("cifs: a port option against a name with another port")
        << QStringList{u"cifs-port"_qs} << u"smb://127.0.0.1:445/share/board"_qs
        << unmounted + u"/127.0.0.1/share/board"_qs;
    // 445 is the standard SMB port, so a mount that states no port counts as using it; the next
    // row shows that 30232 is then another server.
    QTest::newRow("cifs: no port option serves a name giving 445")
        << QStringList{u"cifs"_qs} << u"smb://fileserver:445/office/board"_qs << u"T/cifs/Board"_qs;
    QTest::newRow("cifs: no port option does not serve a name giving another port")
        << QStringList{u"cifs"_qs} << u"smb://fileserver:30232/office/board"_qs
        << unmounted + u"/fileserver/office/board"_qs;
    QTest::newRow("cifs: a mount point with a blank")
        << QStringList{u"blank"_qs} << u"\\\\fileserver\\office\\board"_qs
        << u"T/my mounts/office/Board"_qs;

    QTest::newRow("smbnetfs: a listed server with its port, name without")
        << QStringList{u"smbnetfs"_qs} << u"\\\\127.0.0.1\\share\\board\\BBS.htm"_qs
        << u"T/smb/127.0.0.1:30232/share/Board/BBS.htm"_qs;
    QTest::newRow("smbnetfs: a listed server in other case")
        << QStringList{u"smbnetfs"_qs} << u"smb://fileserver/OFFICE/board"_qs
        << u"T/smb/FileServer/office/Board"_qs;
    // The server's folder is written in lower case, while Public and board stay as in the text,
    // because there is nothing on disk to match them with.
    QTest::newRow("smbnetfs: an unlisted server is reached by its name")
        << QStringList{u"smbnetfs"_qs} << u"\\\\NAS\\Public\\board"_qs
        << u"T/smb/nas/Public/board"_qs;
    // The server is listed, but with port 30232. As 40000 is asked for, the listed folder is not
    // used and a name with the asked port is formed.
    QTest::newRow("smbnetfs: an unlisted port is reached by server and port")
        << QStringList{u"smbnetfs"_qs} << u"smb://127.0.0.1:40000/share/board"_qs
        << u"T/smb/127.0.0.1:40000/share/board"_qs;
    // FileServer is listed below T/smb, but a mount made for this very share wins although it
    // stands later in the table.
    QTest::newRow("a mount of the share before smbnetfs listing its server")
        << QStringList{u"smbnetfs"_qs, u"gvfs"_qs} << u"\\\\fileserver\\chat room\\board"_qs
        << gvfsChat + u"/Board"_qs;

    QTest::newRow("smbnetfs listing the server before one reaching it by name")
        << QStringList{u"cifs"_qs, u"smbnetfs"_qs} << u"\\\\127.0.0.1\\share\\board"_qs
        << u"T/smb/127.0.0.1:30232/share/Board"_qs;
    QTest::newRow("no mount of that share") << QStringList{u"gvfs"_qs, u"cifs"_qs, u"nfs"_qs}
                                            << u"\\\\fileserver\\elsewhere\\BBS.htm"_qs
                                            << unmounted + u"/fileserver/elsewhere/BBS.htm"_qs;
    QTest::newRow("an NFS mount of a like-named export is no share")
        << QStringList{u"nfs"_qs} << u"\\\\fileserver\\office\\board"_qs
        << unmounted + u"/fileserver/office/board"_qs;
    QTest::newRow("empty mount table")
        << QStringList() << u"smb://fileserver/office"_qs << unmounted + u"/fileserver/office"_qs;
    // A share needs both a server and a share name; with one component alone the two separators
    // count as one.
    QTest::newRow("a name without a share is an ordinary path")
        << QStringList{u"cifs"_qs} << u"\\\\fileserver"_qs << u"/fileserver"_qs;
}

void TestPathResolver::resolvesShareNames()
{
    QFETCH(QStringList, mounts);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString t = dir.path();
    for (const QString &folder : ShareFolders)
        QVERIFY(QDir(t).mkpath(folder));
    for (const QString &folder : ShareFolders)
        QVERIFY(makeFile(t + u'/' + folder + u"/BBS.htm"_qs));
    // An ordinary root mount opens the table in each row, so the lookup must pass over a line that
    // is no share even where `mounts` is empty.
    QStringList lines{mountLine(u"/"_qs, u"/"_qs, u"ext4"_qs, u"/dev/sda1"_qs, u"rw"_qs)};
    for (const QString &mount : mounts)
        lines.append(mountOf(mount, t));
    // The lines are joined and closed with a newline, the form of the kernel's own table. The
    // second value is the runtime folder, where this user's GVfs mount is looked for.
    const platform::ShareEnvironment environment{lines.join(u'\n').toUtf8() + '\n', t + u"/run"_qs};
    // Only the leading T stands for the temporary folder: "T/cifs/Board" loses its first character
    // and gets `t` in front. Paths below /dev/null are left alone.
    if (expected.startsWith(u"T/"))
        expected = t + expected.mid(1);

    QCOMPARE(platform::resolvePath(text, environment), expected);
    // Every reader of this process resolves through the same lookup.
    const platform::ScopedShareEnvironment scoped(environment);
    QCOMPARE(platform::resolvePath(text), expected);
    // The expected answer is read from the disk, not from a column: T/cifs/Board is a folder and
    // gives false, as does a BBS.htm below /dev/null, while a BBS.htm in a mounted Board gives
    // true.
    QCOMPARE(platform::isOrdinaryFile(text),
             expected.endsWith(u"/BBS.htm") && QFileInfo(expected).isFile());
}

// The kernel's table reads as empty through a plain size-bound read; the lookup must get
// it whole.
void TestPathResolver::choosesMountsThisUserMayEnter_data()
{
    // The user is 1000 (the fixture's own FUSE mounts); `closed` are the mount points below
    // T this user may not enter.
    QTest::addColumn<QStringList>("mounts");
    QTest::addColumn<QStringList>("closed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QString own = u"T/smb/127.0.0.1:30232/share/Board"_qs;
    const QString roots = u"T/root-smb/127.0.0.1:30232/share/Board"_qs;
    const QString unmounted = u"/dev/null/unmounted-share/127.0.0.1/share/board"_qs;
    const QString board = u"\\\\127.0.0.1\\share\\board"_qs;
    QTest::newRow("root's smbnetfs this user cannot enter, first in the table")
        << QStringList{u"root-smbnetfs"_qs, u"smbnetfs"_qs} << QStringList{u"root-smb"_qs} << board
        << own;
    // Both mounts can be entered and root's comes first, so the owner must outrank the order in
    // the table.
    QTest::newRow("root's smbnetfs this user may enter: this user's own first")
        << QStringList{u"root-smbnetfs"_qs, u"smbnetfs"_qs} << QStringList{} << board << own;
    QTest::newRow("root's smbnetfs this user may enter, the only one")
        << QStringList{u"root-smbnetfs"_qs} << QStringList{} << board << roots;
    QTest::newRow("root's smbnetfs this user cannot enter, the only one")
        << QStringList{u"root-smbnetfs"_qs} << QStringList{u"root-smb"_qs} << board << unmounted;
    QTest::newRow("this user's own cifs before root's")
        << QStringList{u"root-cifs"_qs, u"cifs"_qs} << QStringList{}
        << u"\\\\fileserver\\office\\board"_qs << u"T/cifs/Board"_qs;
    // Between mounts of one owner, the one made for the share goes before smbnetfs, as
    // resolvesShareNames has it. Here the owners differ, and this user's smbnetfs wins over root's
    // cifs: ownership is weighed before the kind of mount.
    QTest::newRow("this user's own smbnetfs by name before root's cifs of the share")
        << QStringList{u"root-cifs"_qs, u"smbnetfs"_qs} << QStringList{}
        << u"\\\\fileserver\\office\\board"_qs << u"T/smb/FileServer/office/Board"_qs;
    // With its one candidate closed the share counts as unmounted, although T/root-cifs/Board is
    // there on disk.
    QTest::newRow("root's cifs this user may not enter is passed over")
        << QStringList{u"root-cifs"_qs} << QStringList{u"root-cifs"_qs}
        << u"\\\\fileserver\\office\\board"_qs << u"/dev/null/unmounted-share/fileserver/office/board"_qs;
}

void TestPathResolver::choosesMountsThisUserMayEnter()
{
    QFETCH(QStringList, mounts);
    QFETCH(QStringList, closed);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString t = dir.path();
    for (const QString &folder : ShareFolders)
        QVERIFY(QDir(t).mkpath(folder));
    QString table;
    for (const QString &mount : mounts)
        table += mountOf(mount, t) + u'\n';
    // The empty runtime folder leaves GVfs out of these cases.
    platform::ShareEnvironment environment{table.toUtf8(), QString()};
    // The id is set by hand so that it matches the 1000 in the mount lines whoever runs the test.
    environment.userId = 1000;
    // The answer comes from the row, so no folder's permissions need changing. T/root-smb becomes
    // "root-smb" relative to T and is looked up in `closed`, which therefore holds mount points
    // and not the names given to mountOf. The lambda refers to locals and must not outlive this
    // function.
    environment.mayEnter = [&](const QString &mountPoint) {
        return !closed.contains(QDir(t).relativeFilePath(mountPoint));
    };
    QCOMPARE(platform::resolvePath(text, environment), QString(expected).replace(u"T/"_qs, t + u'/'));
}

void TestPathResolver::readsThisProcessesMountTable()
{
    const platform::ShareEnvironment environment = platform::ShareEnvironment::ofThisProcess();
    // The kernel ends each line with a newline, so an empty table or one cut within a line fails
    // here.
    QVERIFY(environment.mountTable.endsWith('\n'));
    // These are the root and mount point fields of the line for "/", an entry that can be expected
    // on the running system.
    QVERIFY(environment.mountTable.contains(" / / "));
}

// The board window looks for its board every second: the log tells of a missing mount
// once, and again only after the share was found in between. The program reaches a share
// itself, so the log gives no advice to mount it.
void TestPathResolver::tellsOfAMissingMountOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No BBS.htm is made: the last component is then kept as written, which is enough for the
    // lookup to count the share as found.
    QVERIFY(QDir(dir.path()).mkpath(u"cifs/Board"_qs));
    QVERIFY(QDir(dir.path()).mkpath(u"smb"_qs)); // a mount point is there to be entered
    const platform::ShareEnvironment none{QByteArray(), QString()};
    const platform::ShareEnvironment mounted{mountOf(u"cifs"_qs, dir.path()).toUtf8() + '\n',
                                             QString()};
    const QString text = u"\\\\FileServer\\Office\\Board\\BBS.htm"_qs;
    // The message keeps the server and share as the text spells them, and the closing anchor lets
    // nothing follow the sentence.
    const QRegularExpression told(
        u"^The share //FileServer/Office has no mount on this workstation to fall back on.$"_qs);

    // smbnetfs shows any server by its name; one whose share shows nothing is told too.
    const platform::ShareEnvironment smbnetfs{mountOf(u"smbnetfs"_qs, dir.path()).toUtf8() + '\n',
                                              QString()};
    // The message names the share as written but the folder as looked up, in lower case. What
    // follows may be any text without a backtick.
    const QRegularExpression unreachable(
        u"The share //NAS/Archive shows nothing through the smbnetfs mount at "
        ".*/smb/nas/Archive: the server did not answer[^`]*$"_qs);
    // ignoreMessage() swallows one matching warning and fails the test if none comes;
    // failOnWarning() fails it on any further one. Together they ask for exactly one warning from
    // the two lookups below.
    QTest::ignoreMessage(QtWarningMsg, unreachable);
    QTest::failOnWarning(unreachable);
    // The path by the server's name is returned even though nothing is there; the warning is the
    // only sign of it.
    QCOMPARE(platform::resolvePath(u"\\\\NAS\\Archive\\x"_qs, smbnetfs),
             dir.path() + u"/smb/nas/Archive/x"_qs);
    platform::resolvePath(u"\\\\NAS\\Archive\\x"_qs, smbnetfs);

    QTest::failOnWarning(told);
    // In each round the found share rearms the warning, the first lookup without a mount uses up
    // the one that is expected, and the second must stay silent. The second round proves the
    // rearming: without it the expected warning would not come and the test would fail.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(platform::resolvePath(text, mounted), dir.path() + u"/cifs/Board/BBS.htm"_qs);
        QTest::ignoreMessage(QtWarningMsg, told);
        platform::resolvePath(text, none);
        platform::resolvePath(text, none);
    }
}

// Makes a main() with a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestPathResolver)
#include "tst_path_resolver.moc"
