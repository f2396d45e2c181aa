// SPDX-License-Identifier: GPL-3.0-or-later
// Posting to the board file: the bytes written, the boards left alone, permissions, the
// lock, killed posters, symbolic links in and beside the board's place, a full disk, and
// several posters at once.

#include "as_nobody.h"
#include "board_file.h"
#include "board_format.h"
#include "board_post.h"
#include "board_test_support.h"
#include "forwarding_board_folder.h"
#include "line_reader.h"
#include "path_resolver.h"
#include "posting.h"
#include "posting_test_support.h"
#include "settings_store.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using board::PostResult;

// Test data columns hold their values in QVariant, so a type used in addColumn and QFETCH has to
// be declared as a metatype first. The declaration must stand at global scope, before the first
// use.
Q_DECLARE_METATYPE(board::PostResult)
Q_DECLARE_METATYPE(board::PostValues)

namespace {

using namespace std::chrono_literals;

// The build passes in the path of a helper program. Its first argument picks what it does: "uid",
// "post", "hold-lock", "hold-temp", "stop-in-replace" or "post-many". Tests use it when a post
// must come from another process or from another user.
const QString PostManyPath = QStringLiteral(POST_MANY_PATH);

// A busy or damaged board fails in milliseconds; a lock is stale after the usual minute.
const board::PostTimes ShortTimes{
    .staleLock = 60s, .lockTimeout = 100ms, .replaceTimeout = 100ms, .rereadPause = 10ms,
    .settlePause = 10ms};

// Sets a file's or a folder's time stamp `seconds` into the past.
bool setAge(const QString &path, int seconds)
{
    // Element 0 is the access time and element 1 the modification time. Both get the same past
    // moment, so it does not matter which of the two a reader looks at.
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW ages a link itself and not the file or folder it points to. The rows of
    // linksBesideTheBoard with a stale link depend on that.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW)
           == 0;
}

// Ends every line with CR LF, the last one too, so results can be joined end to end with Header,
// Footer and the posts. An empty list gives no bytes.
QByteArray crlf(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + "\r\n";
    return out;
}

using testing::folderEntries;
using testing::Footer;
using testing::Header;
using testing::postBytes;

// A post by Ito, with its own line end.
QByteArray itoPost(const QByteArray &lineEnd = "\r\n")
{
    // Eight lines, the form of a post without a picture. A picture adds three more, for the cell
    // that holds the image, as the first row of rewritesBoard_data shows.
    const QList<QByteArray> lines{"<TABLE WIDTH=100%>",
                                  "<TR>",
                                  "<TD width=75%>",
                                  "<FONT COLOR=Red>Ito</FONT> >Good morning",
                                  "</TD>",
                                  "</TR>",
                                  "</TABLE>",
                                  "<HR>"};
    // join() puts the line end only between the lines, so the last one is added by hand. The
    // argument lets the same post be stored with CR or LF alone, while the board written back is
    // expected in CR LF.
    return lines.join(lineEnd) + lineEnd;
}

// Blue Sato's plain post without a picture, for boards where only the old part matters.
QByteArray satoPost()
{
    // The empty first argument means no picture cell. The text matches the settings that the
    // Workstation constructor writes, together with the message "Lunch at noon" that most tests
    // post.
    return postBytes({}, "<FONT COLOR=Blue>Sato</FONT> >Lunch at noon");
}

// A program folder with a settings file, and a log folder beside it. The log folder is
// stored in other letter case and with "\", as a Windows share would be typed.
class Workstation
{
public:
    // The folder on disk is "log", yet the setting says "\LOG". So every post made with this
    // setting also goes through the search for the real path. The last line sets a user without a
    // picture, whose post is satoPost().
    Workstation()
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("log"));
        store().write(settings::LogFolder, m_dir.path() + QStringLiteral("\\LOG"));
        setValues({}, QStringLiteral("Blue"), QStringLiteral("Sato"));
    }

    // Each call makes a new store on the program folder, so a test can change a setting between
    // two posts without keeping a store object in step.
    settings::SettingsStore store() const { return settings::SettingsStore(m_dir.path()); }
    QString programFolder() const { return m_dir.path(); }
    QString logFolder() const { return m_dir.path() + QStringLiteral("/log"); }
    // These paths spell the folder as it is on disk, because the tests hand them straight to QFile
    // and system calls, which do not match other letter case or "\".
    QString boardPath() const { return logFolder() + QStringLiteral("/BBS.htm"); }
    QString lockPath() const { return logFolder() + QStringLiteral("/BBS.htm.lock"); }

    // Replaces all three values at once, so an empty argument blanks that value and does not keep
    // the earlier one.
    void setValues(const QString &picture, const QString &colour, const QString &name) const
    {
        store().write(settings::Picture, picture);
        store().write(settings::Colour, colour);
        store().write(settings::UserName, name);
    }

    // Opening with WriteOnly empties an existing board and writes into the same file, without a
    // lock or a rename. Empty bytes still create a board of zero bytes, which is a different case
    // from no board at all.
    bool writeBoard(const QByteArray &bytes) const
    {
        QFile file(boardPath());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // A board that cannot be opened gives a null array, and a null array compares equal to an
    // empty one. A test that must tell a missing board from an empty one has to check that the
    // file exists as well.
    QByteArray board() const
    {
        QFile file(boardPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reads the settings anew for each post. With the short times, a test that expects a busy
    // board waits about a tenth of a second instead of the usual time.
    PostResult postMessage(const QString &message, const board::PostTimes &times = ShortTimes) const
    {
        return board::postMessage(store(), message, times);
    }

    // Lets an unprivileged user reach the settings and the log folder.
    void openToOthers(mode_t logFolderMode) const
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(store().filePath()).constData(), 0644);
        ::chmod(QFile::encodeName(logFolder()).constData(), logFolderMode);
    }

private:
    // Removes the folder and all in it when the Workstation goes out of scope. Tests that close
    // the log folder to writers open it again first, so that the removal can succeed.
    QTemporaryDir m_dir;
};

// The helper's output, trimmed, or a text that no output equals.
QByteArray outputOf(const std::optional<testing::AsNobody::Finished> &finished)
{
    // Tests compare the output with a number, so this text makes a helper that did not finish fail
    // the comparison with a readable reason.
    return finished ? finished->output.trimmed() : QByteArray("helper did not finish");
}

// Whether the helper really runs as "nobody" here: it tells the user it runs as.
bool runsAsNobody(const testing::AsNobody &helper)
{
    // Asking the helper for its user number proves that the switch took effect; being able to try
    // is not enough. 65534 is the number of "nobody" on Debian, and symbolicLinkToBoard gives
    // files to that same number.
    return helper.switchesUser() && outputOf(helper.run({QStringLiteral("uid")})) == "65534";
}

// The helper prints the result of its post as the number of the enum value. Turning the expected
// value into the same text lets a mismatch show both numbers.
QByteArray resultText(PostResult result)
{
    return QByteArray::number(static_cast<int>(result));
}

} // namespace

// Qt Test runs each slot once per row of its _data slot, or once if there is none. Tests that post
// make a Workstation of their own, so no board, lock or setting passes from one row to the next.
// Most compare the whole board byte by byte and then the names in the log folder, which shows that
// no lock, new board or old copy stayed behind.
class TestPosting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rewritesBoard_data();
    void rewritesBoard();
    void escapesValues_data();
    void escapesValues();
    void lineBreaksStayInsideTheirValue_data();
    void lineBreaksStayInsideTheirValue();
    void leavesBoardAlone_data();
    void leavesBoardAlone();
    void emptyMessageTouchesNothing();
    void emptyLogFolderNamesBoardAtRoot();
    void asUnprivilegedUser_data();
    void asUnprivilegedUser();
    void keepsModeAndGroup_data();
    void keepsModeAndGroup();
    void hardLinkedBoardInAReadOnlyFolder();
    void resultToldBeforeTheRelease_data();
    void resultToldBeforeTheRelease();
    void lock_data();
    void lock();
    void leftoversOfTakeovers();
    void lockHeldByAnotherProcess();
    void killedPoster_data();
    void killedPoster();
    void replaceStoppedBetweenItsSteps_data();
    void replaceStoppedBetweenItsSteps();
    void symbolicLinkToBoard_data();
    void symbolicLinkToBoard();
    void linksBesideTheBoard_data();
    void linksBesideTheBoard();
    void boardRewrittenInPlace_data();
    void boardRewrittenInPlace();
    void fullDisk_data();
    void fullDisk();
    void toldAsWhatHappened_data();
    void toldAsWhatHappened();
    void postBuiltOnceIsWhatIsWritten();
    void severalPostersAtOnce();
};

// Each row gives a board, the user's values and the full bytes expected afterwards. Together the
// rows fix the rule: the lines from the first exact start marker up to the next end marker are
// kept, with the new post above them and a fresh header and footer around them. Whatever lies
// outside that area is dropped.
void TestPosting::rewritesBoard_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("after");

    const QString sato = QStringLiteral("Sato");
    const QString blue = QStringLiteral("Blue");
    const QString lunch = QStringLiteral("Lunch at noon");
    const QString picture = QStringLiteral("C:\\pics\\sato.gif");
    // Two reference boards: one with Ito's post alone, and one that results when nothing of the
    // old board is kept and only Sato's post remains.
    const QByteArray itoBoard = Header + itoPost() + Footer;
    const QByteArray onlySato = Header + satoPost() + Footer;

    // The result is spelled out line by line here, without Header, Footer or postBytes, so that a
    // mistake in those helpers cannot hide. Sato's post with the picture takes 11 lines, Ito's 8,
    // and header and footer 2 each: 23 in all.
    QTest::newRow("example: Sato with a picture on Ito's post")
        << itoBoard << picture << blue << sato << lunch
        << crlf({"<HTML>",
                 "<BODY>",
                 "<TABLE WIDTH=100%>",
                 "<TR>",
                 "<TD width=25%>",
                 "<IMG SRC=C:\\pics\\sato.gif>",
                 "</TD>",
                 "<TD width=75%>",
                 "<FONT COLOR=Blue>Sato</FONT> >Lunch at noon",
                 "</TD>",
                 "</TR>",
                 "</TABLE>",
                 "<HR>",
                 "<TABLE WIDTH=100%>",
                 "<TR>",
                 "<TD width=75%>",
                 "<FONT COLOR=Red>Ito</FONT> >Good morning",
                 "</TD>",
                 "</TR>",
                 "</TABLE>",
                 "<HR>",
                 "</BODY>",
                 "</HTML>"});
    // Two header lines, eight of the post and two of the footer make 12. A board of zero bytes
    // counts as a board without posts and not as a missing or damaged one.
    QTest::newRow("zero-byte board, no picture: 12 lines")
        << QByteArray() << QString() << blue << sato << lunch
        << crlf({"<HTML>", "<BODY>", "<TABLE WIDTH=100%>", "<TR>", "<TD width=75%>",
                 "<FONT COLOR=Blue>Sato</FONT> >Lunch at noon", "</TD>", "</TR>", "</TABLE>",
                 "<HR>", "</BODY>", "</HTML>"});
    QTest::newRow("zero-byte board, picture: 15 lines")
        << QByteArray() << picture << blue << sato << lunch
        << crlf({"<HTML>", "<BODY>", "<TABLE WIDTH=100%>", "<TR>", "<TD width=25%>",
                 "<IMG SRC=C:\\pics\\sato.gif>", "</TD>", "<TD width=75%>",
                 "<FONT COLOR=Blue>Sato</FONT> >Lunch at noon", "</TD>", "</TR>", "</TABLE>",
                 "<HR>", "</BODY>", "</HTML>"});
    // Empty settings do not stop a post. Only an empty message does, as emptyMessageTouchesNothing
    // shows.
    QTest::newRow("empty colour and name leave nothing between the literals")
        << QByteArray() << QString() << QString() << QString() << lunch
        << Header + postBytes({}, "<FONT COLOR=></FONT> >Lunch at noon") + Footer;
    // Three blanks are a message: it is neither trimmed nor taken for empty, and the blanks reach
    // the board as they were typed.
    QTest::newRow("a message of blanks only is posted unchanged")
        << QByteArray() << QString() << blue << sato << QStringLiteral("   ")
        << Header + postBytes({}, "<FONT COLOR=Blue>Sato</FONT> >   ") + Footer;
    // Markers are compared byte by byte. As this board then has no start marker, there is no post
    // area to keep and Ito's post is lost, though the result is still Posted. The next two rows
    // show the same for extra blanks.
    QTest::newRow("start marker in small letters is no start marker")
        << Header + itoPost().replace("<TABLE WIDTH=100%>", "<table width=100%>") + Footer
        << QString() << blue << sato << lunch << onlySato;
    QTest::newRow("start marker with a trailing blank is no start marker")
        << Header + itoPost().replace("<TABLE WIDTH=100%>", "<TABLE WIDTH=100%> ") + Footer
        << QString() << blue << sato << lunch << onlySato;
    QTest::newRow("start marker with a doubled blank is no start marker")
        << Header + itoPost().replace("<TABLE WIDTH=100%>", "<TABLE  WIDTH=100%>") + Footer
        << QString() << blue << sato << lunch << onlySato;
    // Here the end marker is missing as well. That counts as damage only once a start marker has
    // been found, so this board is replaced and not refused.
    QTest::newRow("text without any start marker gives way")
        << QByteArray("Welcome!\r\n<P>board opens tomorrow\r\n") << QString() << blue << sato
        << lunch << onlySato;
    QTest::newRow("lines after the end marker are dropped")
        << itoBoard + crlf({"</HTML>", "appended by somebody"}) << QString() << blue << sato
        << lunch << Header + satoPost() + itoPost() + Footer;
    // The search for the end marker begins after the start marker. If it began at the top, the
    // "</BODY>" on the second line would end the area before Ito's post was reached.
    QTest::newRow("an end marker before the first start marker is skipped over")
        << crlf({"<HTML>", "</BODY>", "<BODY>"}) + itoPost() + Footer << QString() << blue << sato
        << lunch << Header + satoPost() + itoPost() + Footer;
    // Only the first start marker opens the area. The one that begins the second post is copied
    // like any other line, so both old posts stay in their order.
    QTest::newRow("start markers inside the post area are ordinary lines")
        << Header + itoPost() + itoPost() + Footer << QString() << blue << sato << lunch
        << Header + satoPost() + itoPost() + itoPost() + Footer;
    // The kept area is not parsed into posts. Empty lines, blanks and "junk" are copied as they
    // stand, and only the line ends are written anew.
    QTest::newRow("post area of lines that are no posts is kept whole")
        << crlf({"<TABLE WIDTH=100%>", "", "   ", "<TABLE WIDTH=100%>", "junk"}) + Footer
        << QString() << blue << sato << lunch
        << Header + satoPost()
               + crlf({"<TABLE WIDTH=100%>", "", "   ", "<TABLE WIDTH=100%>", "junk"}) + Footer;
    QTest::newRow("CR-only board: read by line, written with CR LF")
        << QByteArray("<HTML>\r<BODY>\r") + itoPost("\r") + "</BODY>\r</HTML>\r" << QString()
        << blue << sato << lunch << Header + satoPost() + itoPost() + Footer;
    QTest::newRow("LF-only board: read by line, written with CR LF")
        << QByteArray("<HTML>\n<BODY>\n") + itoPost("\n") + "</BODY>\n</HTML>\n"
        << QString() << blue << sato << lunch << Header + satoPost() + itoPost() + Footer;
    // The last line counts even without a line end, so this board has an end marker. The footer is
    // written new and complete, which also restores the missing "</HTML>" line.
    QTest::newRow("end marker as the last line with no line end")
        << Header + itoPost() + "</BODY>" << QString() << blue << sato << lunch
        << Header + satoPost() + itoPost() + Footer;
    // Traced: the first CR ends the marker line, and the CR LF after it ends an empty line. LF
    // ends "x", and the last CR ends another empty line before the end marker. So "x" is kept with
    // one empty line on each side of it.
    QTest::newRow("empty kept lines of CR CR LF")
        << QByteArray("<TABLE WIDTH=100%>\r\r\nx\n\r</BODY>") << QString() << blue << sato << lunch
        << Header + satoPost() + crlf({"<TABLE WIDTH=100%>", "", "x", ""}) + Footer;
    // NEC-selected IBM extension ED 40 decodes to a character whose code page 932 form is
    // FA 5C; 80 and FF are no code page 932 at all; 82 before the line end is a lone lead byte.
    const QByteArray foreignBytes = "<FONT COLOR=Red>\xED\x40\x80\xFF</FONT> >\x82";
    QTest::newRow("kept bytes that are not code page 932 stay as they were")
        << Header + crlf({"<TABLE WIDTH=100%>", foreignBytes, "<HR>"}) + Footer << QString() << blue
        << sato << lunch
        << Header + satoPost() + crlf({"<TABLE WIDTH=100%>", foreignBytes, "<HR>"}) + Footer;
    // Each character takes two bytes here: the name becomes 4 bytes and the message 12. The mark
    // at the end of the message must come out as 81 60 and not as a character reference.
    QTest::newRow("Japanese name and message in code page 932")
        << QByteArray() << QString() << blue << QStringLiteral("佐藤")
        << QStringLiteral("昼にしよう〜")
        << Header
               + postBytes({}, "<FONT COLOR=Blue>\x8D\xB2\x93\xA1</FONT> >"
                               "\x92\x8B\x82\xC9\x82\xB5\x82\xE6\x82\xA4\x81\x60")
               + Footer;
    // A thousand bytes more than the reader takes at once, so the line is spread over at least two
    // reads. It must come out as one line, with no break where the buffer ended.
    const QByteArray longLine(platform::LineReader::DefaultBufferSize + 1000, 'x');
    QTest::newRow("kept line longer than the read buffer")
        << QByteArray("<TABLE WIDTH=100%>\n") + longLine + "\n</BODY>\n"
        << QString() << blue << sato << lunch
        << Header + satoPost() + crlf({"<TABLE WIDTH=100%>", longLine}) + Footer;
}

// Posts once over a prepared board and compares every byte of the result. The folder must then
// hold the board alone: the lock and the new board's working file are both gone when the call
// returns.
void TestPosting::rewritesBoard()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, picture);
    QFETCH(QString, colour);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QByteArray, after);

    const Workstation here;
    here.setValues(picture, colour, name);
    QVERIFY(here.writeBoard(before));

    QCOMPARE(here.postMessage(message), PostResult::Posted);
    QCOMPARE(here.board(), after);
    QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
}

// Two kinds of escaping are tested. Name and message stand as text and get named references for
// markup. Colour and picture stand in attributes without quotes, where a blank, "=", a quote or a
// backtick would end or extend the value, so those become numeric references.
void TestPosting::escapesValues_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("imageLine");
    QTest::addColumn<QByteArray>("textLine");

    const QString blue = QStringLiteral("Blue");
    const QString ito = QStringLiteral("Ito");
    const QString hi = QStringLiteral("hi");

    QTest::newRow("markup in name and message is text")
        << QString() << blue << QStringLiteral("<b>Ito</b>")
        << QStringLiteral("<script>alert(\"x\")</script> & co") << QByteArray()
        << QByteArray("<FONT COLOR=Blue>&lt;b&gt;Ito&lt;/b&gt;</FONT> >"
                      "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co");
    // The blank turns into &#32; and "=" into &#61;, so the tag still has one attribute. The
    // brackets of "alert(1)" may stay, as they end nothing in an attribute without quotes.
    QTest::newRow("colour cannot add an attribute")
        << QString() << QStringLiteral("Blue onmouseover=alert(1)") << ito << hi << QByteArray()
        << QByteArray("<FONT COLOR=Blue&#32;onmouseover&#61;alert(1)>Ito</FONT> >hi");
    QTest::newRow("colour cannot close the tag")
        << QString() << QStringLiteral("Red><script>x</script") << ito << hi << QByteArray()
        << QByteArray("<FONT COLOR=Red&#62;&#60;script&#62;x&#60;/script>Ito</FONT> >hi");
    QTest::newRow("quotes, backtick and tab in the colour")
        << QString() << QStringLiteral("\"Red\"'`\tx") << ito << hi << QByteArray()
        << QByteArray("<FONT COLOR=&#34;Red&#34;&#39;&#96;&#9;x>Ito</FONT> >hi");
    // Without the reference for the blank, the path would end at "C:\My". Backslash, colon and dot
    // stay as they are, so an ordinary path is unchanged.
    QTest::newRow("picture path with a space")
        << QStringLiteral("C:\\My Pictures\\sato.gif") << blue << ito << hi
        << QByteArray("<IMG SRC=C:\\My&#32;Pictures\\sato.gif>")
        << QByteArray("<FONT COLOR=Blue>Ito</FONT> >hi");
    // The "&" of the setting becomes &#38;, so "&amp" stays five characters of the path and is not
    // read as a reference.
    QTest::newRow("picture cannot add an attribute or a reference")
        << QStringLiteral("x.gif onerror=alert(1)&amp") << blue << ito << hi
        << QByteArray("<IMG SRC=x.gif&#32;onerror&#61;alert(1)&#38;amp>")
        << QByteArray("<FONT COLOR=Blue>Ito</FONT> >hi");
    // The character is outside code page 932. It is written as one reference to the whole
    // character, 1F600 in hexadecimal being 128512, and not as two for the halves of its surrogate
    // pair.
    QTest::newRow("emoji in a message becomes a character reference")
        << QString() << blue << ito << QStringLiteral("Lunch \U0001F600!") << QByteArray()
        << QByteArray("<FONT COLOR=Blue>Ito</FONT> >Lunch &#128512;!");
    // Counterpart of the row before: the "&" that the user typed is escaped, so readers see the
    // typed text and no emoji. The two inputs must give different bytes.
    QTest::newRow("a typed character reference stays text")
        << QString() << blue << ito << QStringLiteral("&#128512;") << QByteArray()
        << QByteArray("<FONT COLOR=Blue>Ito</FONT> >&amp;#128512;");
    // Each CR and each LF gets its own reference. A raw line break would split the text line, and
    // the next post reads the board by lines: a message line equal to a marker would then be taken
    // for one.
    QTest::newRow("line breaks in a message stay on the text line")
        << QString() << blue << ito << QStringLiteral("a\r\nb\rc\nd") << QByteArray()
        << QByteArray("<FONT COLOR=Blue>Ito</FONT> >a&#13;&#10;b&#13;c&#10;d");
}

// The board starts with zero bytes, so header, this one post and footer are the whole file. An
// empty imageLine means that postBytes leaves out the picture cell, as the board must.
void TestPosting::escapesValues()
{
    QFETCH(QString, picture);
    QFETCH(QString, colour);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QByteArray, imageLine);
    QFETCH(QByteArray, textLine);

    const Workstation here;
    here.setValues(picture, colour, name);
    QVERIFY(here.writeBoard({}));

    QCOMPARE(here.postMessage(message), PostResult::Posted);
    QCOMPARE(here.board(), Header + postBytes(imageLine, textLine) + Footer);
}

void TestPosting::lineBreaksStayInsideTheirValue_data()
{
    // Values from the settings file hold no line break; these come straight in.
    QTest::addColumn<board::PostValues>("values");
    // One line to be found whole in the output: the image line for the picture, the text line for
    // colour and name.
    QTest::addColumn<QByteArray>("expectedLine");

    QTest::newRow("picture") << board::PostValues{
        QStringLiteral("a\nb\r.gif"), QStringLiteral("Blue"), QStringLiteral("Ito"),
        QStringLiteral("hi")} << QByteArray("<IMG SRC=a&#10;b&#13;.gif>");
    QTest::newRow("colour") << board::PostValues{{},
                                                 QStringLiteral("Red\r\n"),
                                                 QStringLiteral("Ito"),
                                                 QStringLiteral("hi")}
                            << QByteArray("<FONT COLOR=Red&#13;&#10;>Ito</FONT> >hi");
    QTest::newRow("name") << board::PostValues{{},
                                               QStringLiteral("Red"),
                                               QStringLiteral("I\nto"),
                                               QStringLiteral("hi")}
                          << QByteArray("<FONT COLOR=Red>I&#10;to</FONT> >hi");
}

// Checks the builder's bytes directly, with no settings file or board in between. A value with
// line breaks must give exactly as many lines as a value without them.
void TestPosting::lineBreaksStayInsideTheirValue()
{
    QFETCH(board::PostValues, values);
    QFETCH(QByteArray, expectedLine);

    const QByteArray lines = board::headerAndNewPost(values);
    // Two header lines plus the 8 lines of a post without a picture make 10; the picture cell adds
    // 3 more.
    const int expectedLineCount = values.picture.isEmpty() ? 10 : 13;
    // The three counts work together. If CR LF, CR and LF each occur equally often, every CR and
    // every LF belongs to a line end, and no single one came through from a value.
    QCOMPARE(lines.count("\r\n"), expectedLineCount);
    QCOMPARE(lines.count('\r'), expectedLineCount);
    QCOMPARE(lines.count('\n'), expectedLineCount);
    // With the line ends included in the search, the expected text must be a complete line and not
    // just part of a longer one.
    QVERIFY2(lines.contains("\r\n" + expectedLine + "\r\n"), lines.constData());
}

// Each row gives a board that a post must refuse, and the result it is refused with. A start
// marker without a later end marker means the board may be cut short, and writing it anew would
// make that loss lasting.
void TestPosting::leavesBoardAlone_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no board file
    QTest::addColumn<PostResult>("expected");

    QTest::newRow("no board file") << QByteArray() << PostResult::BoardMissing;
    QTest::newRow("start marker and no end marker")
        << Header + itoPost() << PostResult::NoEndMarker;
    QTest::newRow("end marker only before the start marker")
        << crlf({"<HTML>", "</BODY>", "<TABLE WIDTH=100%>", "<TR>"}) << PostResult::NoEndMarker;
    // The end marker is matched in exact letter case like the start marker. Here that leads to a
    // refusal, whereas a start marker in other case leads to a board without posts.
    QTest::newRow("end marker in other letter case")
        << Header + itoPost() + crlf({"</body>", "</html>"}) << PostResult::NoEndMarker;
    // The marker counts although no line end follows it. If it did not, this board would pass for
    // one without posts and would be overwritten.
    QTest::newRow("start marker as the very last bytes")
        << QByteArray("<TABLE WIDTH=100%>") << PostResult::NoEndMarker;
}

void TestPosting::leavesBoardAlone()
{
    QFETCH(QByteArray, before);
    QFETCH(PostResult, expected);

    const Workstation here;
    // Null stands for no file. writeBoard would turn it into an empty board, which takes a post,
    // so the call must be left out for that row.
    if (!before.isNull())
        QVERIFY(here.writeBoard(before));
    const QStringList entriesBefore = folderEntries(here.logFolder());

    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), expected);
    // This comparison cannot tell a missing board from an empty one, as board() gives equal arrays
    // for both. The check for the file's existence after it closes that gap.
    QCOMPARE(here.board(), before);
    QCOMPARE(QFile::exists(here.boardPath()), !before.isNull());
    // A refused post must also take away its own lock and working file, so the folder holds the
    // same names as before.
    QCOMPARE(folderEntries(here.logFolder()), entriesBefore);
}

void TestPosting::emptyMessageTouchesNothing()
{
    const Workstation here;
    // Not even the lack of an end marker may show: nothing is read.
    const QByteArray damaged = Header + itoPost();
    QVERIFY(here.writeBoard(damaged));

    // The board has a start marker but no end marker, so any post that read it would answer
    // NoEndMarker. NothingToPost therefore shows that the message is looked at first.
    QCOMPARE(here.postMessage(QString()), PostResult::NothingToPost);
    QCOMPARE(here.board(), damaged);
    QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
}

void TestPosting::emptyLogFolderNamesBoardAtRoot()
{
    // The path is the folder's text with "\BBS.htm" added. With an empty folder that leaves
    // "\BBS.htm", which resolves to the root of the file system and not to the current folder.
    QCOMPARE(board::boardFilePath(QString()), QStringLiteral("\\BBS.htm"));
    QCOMPARE(platform::resolvePath(board::boardFilePath(QString())), QStringLiteral("/BBS.htm"));
    if (platform::isOrdinaryFile(QStringLiteral("\\BBS.htm")))
        QSKIP("this machine has a /BBS.htm, which a test must not post to");

    const Workstation here;
    here.store().write(settings::LogFolder, QString());
    // Run as root, a post could leave a lock in "/". Comparing the names before and after shows
    // that a missing board leaves nothing behind there either.
    const QStringList rootBefore = folderEntries(QStringLiteral("/"));
    QCOMPARE(here.postMessage(QStringLiteral("hi")), PostResult::BoardMissing);
    QCOMPARE(folderEntries(QStringLiteral("/")), rootBefore);
}

// Each row pairs a mode of the log folder with a mode of the board. The folder's mode decides
// whether a lock and a new board can be made beside the old one; the board's mode decides whether
// this user may change it at all.
void TestPosting::asUnprivilegedUser_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("boardMode");
    QTest::addColumn<PostResult>("expected");

    // The board belongs to root throughout, so only its mode bits let "nobody" in.
    QTest::newRow("read-only board in a writable folder")
        << 0777 << 0444 << PostResult::BoardNotWritable;
    // The file system would allow a rename here, as that needs only the right to write the folder.
    // The post must refuse all the same, because the user may not write the board itself.
    QTest::newRow("another user's board in a writable folder: no rename around it")
        << 0777 << 0644 << PostResult::BoardNotWritable;
    // A board that cannot be read is told as missing, even though this user could write to it.
    // There is no telling what a post would destroy.
    QTest::newRow("unreadable board") << 0777 << 0222 << PostResult::BoardMissing;
    // No lock, new board or copy can be created in this folder. The board is then overwritten
    // where it is, and the result is the same as after a rename.
    QTest::newRow("read-only folder with a writable board: rewritten in place")
        << 0555 << 0666 << PostResult::Posted;
    QTest::newRow("read-only folder and read-only board")
        << 0555 << 0444 << PostResult::BoardNotWritable;
    QTest::newRow("writable folder and board") << 0777 << 0666 << PostResult::Posted;
}

// Root passes mode bits by, so the post has to run in a helper as "nobody". Without root, or
// without a way to change users, the test is skipped and does not pass by accident.
void TestPosting::asUnprivilegedUser()
{
    QFETCH(int, folderMode);
    QFETCH(int, boardMode);
    QFETCH(PostResult, expected);

    const testing::AsNobody nobody(PostManyPath);
    if (!runsAsNobody(nobody))
        QSKIP("cannot run the helper as the user nobody here (needs root and setpriv)");

    const Workstation here;
    const QByteArray before = Header + itoPost() + Footer;
    QVERIFY(here.writeBoard(before));
    ::chmod(QFile::encodeName(here.boardPath()).constData(), static_cast<mode_t>(boardMode));
    // Comes after the board is written and its mode set. It also opens the program folder, since a
    // temporary folder is closed to other users and the helper could not read its settings there.
    here.openToOthers(static_cast<mode_t>(folderMode));

    const QByteArray output = outputOf(nobody.run(
        {QStringLiteral("post"), here.programFolder(), QStringLiteral("Lunch at noon")}));
    ::chmod(QFile::encodeName(here.logFolder()).constData(), 0755);

    QCOMPARE(output, resultText(expected));
    // In every refused row the board must hold its old bytes, whether the refusal came before the
    // lock or later.
    const QByteArray after =
        expected == PostResult::Posted ? Header + satoPost() + itoPost() + Footer : before;
    QCOMPARE(here.board(), after);
    QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(here.boardPath()).constData(), &info), 0);
    // The mask drops the file type and keeps the permission bits. A replaced board must have them
    // too: the row with mode 0666 in a writable folder would show a new file made with default
    // permissions.
    QCOMPARE(static_cast<int>(info.st_mode & 07777), boardMode);
}

// A folder that takes no new entry gets its board rewritten in place: never when the board
// is a second name of another file (a user's own file linked there by that user), whose
// bytes would be overwritten.
void TestPosting::hardLinkedBoardInAReadOnlyFolder()
{
    const testing::AsNobody nobody(PostManyPath);
    if (!runsAsNobody(nobody))
        QSKIP("cannot run the helper as the user nobody here (needs root and setpriv)");
    const Workstation here;
    // The second name lies outside the log folder but inside the same temporary folder, because a
    // hard link cannot cross file systems.
    const QString other = here.programFolder() + u"/notes.htm"_qs;
    const QByteArray notes = Header + itoPost() + Footer;
    QVERIFY(testing::writeFile(other, notes));
    const QByteArray otherPath = QFile::encodeName(other);
    // Everyone may write the file, so its mode is no reason to refuse. With the folder at 0555
    // these are the modes of the row that asUnprivilegedUser expects to be posted in place; the
    // second name is the only difference.
    QCOMPARE(::chmod(otherPath.constData(), 0666), 0);
    QCOMPARE(::link(otherPath.constData(), QFile::encodeName(here.boardPath()).constData()), 0);
    here.openToOthers(0555);

    const QByteArray output = outputOf(nobody.run(
        {QStringLiteral("post"), here.programFolder(), QStringLiteral("Lunch at noon")}));
    ::chmod(QFile::encodeName(here.logFolder()).constData(), 0755);

    QCOMPARE(output, resultText(PostResult::BoardNotWritable));
    // Read through the other name: both names share one file, so a write through the board's name
    // would show up here.
    QFile after(other);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), notes);
}

// Posting puts a new file in the board's place. Without extra care it would get the poster's own
// group and default mode, and other users of the board could lose access.
void TestPosting::keepsModeAndGroup_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("group");

    // Group 100 is "users" on Debian; the test runs as root, so any group can be set.
    QTest::newRow("group-writable board of group users") << 0664 << 100;
    QTest::newRow("board only its owner and group can read") << 0640 << 100;
    // The process may give its own file to its own group without being root, so this row can run
    // where the other two are skipped.
    QTest::newRow("owner-only board") << 0600 << static_cast<int>(::getgid());
}

void TestPosting::keepsModeAndGroup()
{
    QFETCH(int, mode);
    QFETCH(int, group);

    const Workstation here;
    QVERIFY(here.writeBoard({}));
    const QByteArray path = QFile::encodeName(here.boardPath());
    QCOMPARE(::chmod(path.constData(), static_cast<mode_t>(mode)), 0);
    // An owner of -1 leaves the owner as it is and changes the group alone.
    if (::chown(path.constData(), static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0)
        QSKIP("cannot give the board another group here (not root)");

    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), PostResult::Posted);
    QCOMPARE(here.board(), Header + satoPost() + Footer);
    struct stat info
    {
    };
    QCOMPARE(::stat(path.constData(), &info), 0);
    QCOMPARE(static_cast<int>(info.st_mode & 07777), mode);
    QCOMPARE(static_cast<int>(info.st_gid), group);
}

void TestPosting::resultToldBeforeTheRelease_data()
{
    QTest::addColumn<QString>("board"); // "there", "missing", "locked" by another poster
    QTest::addColumn<PostResult>("expected");

    QTest::newRow("posted: told with the post in place, the lock still held")
        << u"there"_qs << PostResult::Posted;
    QTest::newRow("board missing: told once, nothing left") << u"missing"_qs
                                                            << PostResult::BoardMissing;
    QTest::newRow("board locked: told once, the other lock left alone")
        << u"locked"_qs << PostResult::BoardBusy;
}

// The window is told a post's result as soon as it is known; the lock and the old board's
// copy go after, before the call returns.
void TestPosting::resultToldBeforeTheRelease()
{
    // The name "board" hides the namespace inside the QFETCH variable's reach only for plain use;
    // with "::" after it, as in board::PostDetails, the namespace is still found.
    QFETCH(QString, board);
    QFETCH(PostResult, expected);

    const Workstation here;
    const QByteArray before = Header + itoPost() + Footer;
    if (board != u"missing")
        QVERIFY(here.writeBoard(before));
    // A bare folder under the lock's name is enough to hold the board. It was just made, so it is
    // far younger than the 60 seconds after which it would count as stale.
    if (board == u"locked")
        QVERIFY(QDir().mkdir(here.lockPath()));

    // A list and not a single value, so that a second call of the callback would be noticed.
    QList<PostResult> told;
    QByteArray boardWhenTold;
    QStringList entriesWhenTold;
    board::PostDetails details;
    // The callback looks at the folder while the post is still running. The same look after the
    // return would come too late, as the lock is gone by then.
    const PostResult result = board::postMessage(
        here.store(), QStringLiteral("Lunch at noon"), ShortTimes, details, [&](PostResult r) {
            told << r;
            boardWhenTold = here.board();
            entriesWhenTold = folderEntries(here.logFolder());
        });
    QCOMPARE(result, expected);
    QCOMPARE(told, QList<PostResult>{expected});
    if (expected == PostResult::Posted) {
        QCOMPARE(boardWhenTold, Header + satoPost() + itoPost() + Footer);
        // Asks only for the lock and does not compare the full list, since the old board's copy
        // may still lie there at this moment.
        QVERIFY2(entriesWhenTold.contains(QStringLiteral("BBS.htm.lock")),
                 qPrintable(entriesWhenTold.join(u' ')));
        QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
    } else if (board == u"missing") {
        // A post that finds no board must not leave its lock in the folder, nor create a board.
        QVERIFY(folderEntries(here.logFolder()).isEmpty());
    } else {
        QCOMPARE(here.board(), before);
        QCOMPARE(folderEntries(here.logFolder()),
                 (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock")}));
    }
}

// The stale time is 60 seconds, so the rows use 0 and 120 seconds to stay well clear of the limit
// on both sides.
void TestPosting::lock_data()
{
    QTest::addColumn<bool>("isFolder"); // a file: the lock of an older version
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<PostResult>("expected");

    // Locks that name no holder, as older versions of the program made them: a fresh one
    // counts, an old one is taken over at once by the server's clock.
    QTest::newRow("fresh lock of another workstation") << true << 0 << PostResult::BoardBusy;
    QTest::newRow("lock left two minutes ago is taken over") << true << 120 << PostResult::Posted;
    QTest::newRow("fresh lock file of an older version") << false << 0 << PostResult::BoardBusy;
    QTest::newRow("lock file an older version left two minutes ago is taken over")
        << false << 120 << PostResult::Posted;
}

// A fresh lock makes the post give up after lockTimeout, 100 ms here, and leaves board and lock as
// they were. A stale one is removed, and the post then goes on as usual.
void TestPosting::lock()
{
    QFETCH(bool, isFolder);
    QFETCH(int, ageSeconds);
    QFETCH(PostResult, expected);

    const Workstation here;
    const QByteArray before = Header + itoPost() + Footer;
    QVERIFY(here.writeBoard(before));
    if (isFolder) {
        QVERIFY(QDir().mkdir(here.lockPath()));
    } else {
        QFile lock(here.lockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("4242\nzepachat\notherhost\n");
    }
    // Must come after the lock is filled: the file is closed at the end of its block, and a later
    // write would set its time stamp back to now.
    QVERIFY(setAge(here.lockPath(), ageSeconds));

    // The old ones must go by their age alone: a minute's stale time.
    board::PostDetails details;
    QCOMPARE(board::postMessage(here.store(), QStringLiteral("Lunch at noon"), ShortTimes, details),
             expected);
    if (expected == PostResult::Posted) {
        // The board alone would not show why the post got through, so the details are asked
        // whether a lock was taken over.
        QVERIFY(details.tookOver);
        QCOMPARE(here.board(), Header + satoPost() + itoPost() + Footer);
        QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
    } else {
        QCOMPARE(here.board(), before);
        // A lock that still counts must be left as it is; it must not be turned from a file into a
        // folder either.
        QCOMPARE(QFileInfo(here.lockPath()).isDir(), isFolder);
        QCOMPARE(folderEntries(here.logFolder()),
                 (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock")}));
    }
}

void TestPosting::leftoversOfTakeovers()
{
    // A waiter that took a stale lock over crashed before removing what it renamed aside.
    const Workstation here;
    QVERIFY(here.writeBoard({}));
    // A stale lock is first renamed to a name with ".stale-" and then removed. These two folders
    // stand for takeovers that stopped in between, one long ago and one just now.
    const QString oldAside = here.lockPath() + QStringLiteral(".stale-crashed");
    const QString freshAside = here.lockPath() + QStringLiteral(".stale-justnow");
    // The lock itself is stale too, so this post goes through a takeover of its own while the
    // leftovers lie beside it.
    QVERIFY(QDir().mkdir(here.lockPath()) && setAge(here.lockPath(), 120));
    QVERIFY(QDir().mkdir(oldAside) && setAge(oldAside, 120));
    QVERIFY(QDir().mkdir(freshAside));

    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), PostResult::Posted);
    QCOMPARE(here.board(), Header + satoPost() + Footer);
    // The leftover of two minutes ago is past the stale time and is swept away. The fresh one must
    // stay, as another poster could still be busy with it.
    QCOMPARE(
        folderEntries(here.logFolder()),
        (QStringList{QStringLiteral("BBS.htm"), QStringLiteral("BBS.htm.lock.stale-justnow")}));
}

void TestPosting::lockHeldByAnotherProcess()
{
    const Workstation here;
    const QByteArray before = Header + itoPost() + Footer;
    QVERIFY(here.writeBoard(before));

    QProcess holder;
    // The posts below count on the helper holding the lock by the time this returns. "locked" is
    // the word the helper reports.
    QVERIFY(postingtest::startHelper(holder, PostManyPath,
                                     {QStringLiteral("hold-lock"), here.lockPath()}, "locked"));

    // The holder is alive and the lock fresh, so waiting does not help and the post ends as busy
    // after its 100 ms.
    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), PostResult::BoardBusy);
    QCOMPARE(here.board(), before);

    // The newline tells the helper to let the lock go and end. The post after it succeeds at once,
    // well before the lock could have become stale.
    holder.write("\n");
    QVERIFY(holder.waitForFinished());
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), PostResult::Posted);
    QCOMPARE(here.board(), Header + satoPost() + itoPost() + Footer);
    QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
}

// Age alone does not explain the last row. Its lock is brand new, yet it is taken over because its
// holder ran on this computer and is known to be dead.
void TestPosting::killedPoster_data()
{
    QTest::addColumn<int>("ageSeconds");            // how long ago it was killed
    QTest::addColumn<bool>("tempFileStillWritten"); // by a slow poster after the lock
    QTest::addColumn<PostResult>("expected");
    QTest::addColumn<bool>("tempFileLeft");

    QTest::newRow("killed two minutes ago: lock taken over, its new board removed")
        << 120 << false << PostResult::Posted << false;
    // A holder that lost its lock cannot put its new board in place: it goes too.
    QTest::newRow("a new board still being written goes with the taken-over lock")
        << 120 << true << PostResult::Posted << false;
    QTest::newRow("killed just now on this computer: lock taken over at once, its new board gone")
        << 0 << false << PostResult::Posted << false;
}

void TestPosting::killedPoster()
{
    QFETCH(int, ageSeconds);
    QFETCH(bool, tempFileStillWritten);
    QFETCH(PostResult, expected);
    QFETCH(bool, tempFileLeft);

    const Workstation here;
    const QByteArray before = Header + itoPost() + Footer;
    QVERIFY(here.writeBoard(before));

    QProcess poster;
    QVERIFY(postingtest::startHelper(poster, PostManyPath,
                                     {QStringLiteral("hold-temp"), here.boardPath()}, "writing"));
    // kill() ends the process with no chance to clean up, so its lock and its half-written new
    // board both stay in the folder.
    poster.kill();
    // Also needed for the row with age 0: until its parent has collected it, a killed process
    // keeps its process number and can still look alive.
    QVERIFY(poster.waitForFinished());

    // New boards are written under a hidden name beside the board, ".BBS.htm.new-" and a varying
    // end. There must be exactly one, or temps[0] below would be the wrong file or none.
    QStringList temps = folderEntries(here.logFolder()).filter(QStringLiteral(".BBS.htm.new-"));
    QCOMPARE(temps.size(), 1);
    const QString temp = here.logFolder() + QLatin1Char('/') + temps[0];
    // Lock and new board get their ages separately, so a row can pair a stale lock with a new
    // board that was written to just now.
    QVERIFY(setAge(here.lockPath(), ageSeconds));
    QVERIFY(setAge(temp, tempFileStillWritten ? 0 : ageSeconds));

    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), expected);
    QCOMPARE(here.board(),
             expected == PostResult::Posted ? Header + satoPost() + itoPost() + Footer : before);
    QStringList left{QStringLiteral("BBS.htm")};
    if (expected != PostResult::Posted)
        left << QStringLiteral("BBS.htm.lock");
    if (tempFileLeft)
        left << temps[0];
    left.sort();
    QCOMPARE(folderEntries(here.logFolder()), left);
}

void TestPosting::replaceStoppedBetweenItsSteps_data()
{
    QTest::addColumn<bool>("killed"); // else it ends of itself, leaving its lock

    QTest::newRow("poster killed after moving the board aside") << true;
    QTest::newRow("poster ended after moving the board aside") << false;
}

// Replacing the board takes two steps: the old board is moved aside to ".BBS.htm.old", then the
// new one is moved in. The helper stops between them, the one moment when no board has its name.
void TestPosting::replaceStoppedBetweenItsSteps()
{
    QFETCH(bool, killed);

    const Workstation here;
    const QByteArray before = Header + itoPost() + Footer;
    QVERIFY(here.writeBoard(before));
    QProcess poster;
    QVERIFY(postingtest::startHelper(
        poster, PostManyPath, {QStringLiteral("stop-in-replace"), here.boardPath()}, "stopped"));
    if (killed) {
        poster.kill();
    } else {
        poster.write("\n");
    }
    QVERIFY(poster.waitForFinished());
    // Makes sure the helper really stopped between the steps. With the board still there, the
    // checks below would prove nothing.
    QVERIFY(!QFile::exists(here.boardPath()));

    // Readers do not take the missing board for an empty one, nor for a missing one.
    QVERIFY(board::boardFileIsThere(here.programFolder() + QStringLiteral("\\LOG\\BBS.htm"),
                                    ShortTimes));
    // The look put the board back: a view need not wait for the next post.
    QCOMPARE(here.board(), before);
    QVERIFY(!QFile::exists(here.logFolder() + u"/.BBS.htm.old"_qs));
    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), PostResult::Posted);
    QCOMPARE(here.board(), Header + satoPost() + itoPost() + Footer);
    // The dead poster's new board is young: it goes with a later sweep once stale.
    const QStringList left = folderEntries(here.logFolder()).filter(QStringLiteral("BBS.htm"));
    // filter() matches parts of names, so this covers every name with ".old" in it, while
    // contains() below asks for the exact name.
    QCOMPARE(left.filter(QStringLiteral(".old")), QStringList());
    QVERIFY(left.contains(QStringLiteral("BBS.htm")));
    QVERIFY(!left.contains(QStringLiteral("BBS.htm.lock")));
}

// A link in the board's place, made by anyone who can write the log folder: followed only
// to an ordinary file of the same folder; anything else is refused and nothing is written.
void TestPosting::symbolicLinkToBoard_data()
{
    // Entries made in the log folder ("log") or beside it ("elsewhere") before the post:
    // "name>target" is a link, a name ending in "/" a folder, any other name a board file.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("written"); // the file the post lands in; empty: refused
    QTest::addColumn<QString>("linkOwner"); // user who owns the board's link; empty: us
    QTest::addColumn<QString>("targetOwner");

    // Both places hold a file with the same valid board. A refusal is then due to where the link
    // leads and not to what the file holds.
    const QStringList real{u"log/real.htm"_qs, u"elsewhere/real.htm"_qs};
    QTest::newRow("link to a file of the same folder") << (real + QStringList{u"log/BBS.htm>real.htm"_qs})
                                                        << u"log/real.htm"_qs << QString() << QString();
    // "%" stands for the temporary folder, whose path is not known yet while the rows are built.
    // An absolute link counts by where it ends, not by how it is written.
    QTest::newRow("absolute link to a file of the same folder")
        << (real + QStringList{u"log/BBS.htm>%log/real.htm"_qs}) << u"log/real.htm"_qs << QString()
        << QString();
    QTest::newRow("link to a link of the same folder")
        << (real + QStringList{u"log/mid.htm>real.htm"_qs, u"log/BBS.htm>mid.htm"_qs})
        << u"log/real.htm"_qs << QString() << QString();
    // The link and its target have the same owner, so that user has redirected nothing but a file
    // of their own.
    QTest::newRow("another user's link to that user's file of the same folder")
        << (real + QStringList{u"log/BBS.htm>real.htm"_qs}) << u"log/real.htm"_qs << u"nobody"_qs
        << u"nobody"_qs;
    QTest::newRow("absolute link out of the folder")
        << (real + QStringList{u"log/BBS.htm>%elsewhere/real.htm"_qs}) << QString() << QString()
        << QString();
    QTest::newRow("relative link out of the folder")
        << (real + QStringList{u"log/BBS.htm>../elsewhere/real.htm"_qs}) << QString() << QString()
        << QString();
    // The first link stays in the folder and the second leads out of it. Looking at the first step
    // alone would let this through.
    QTest::newRow("link to a link of the folder that leads out of it")
        << (real + QStringList{u"log/mid.htm>../elsewhere/real.htm"_qs, u"log/BBS.htm>mid.htm"_qs})
        << QString() << QString() << QString();
    QTest::newRow("dangling link") << (real + QStringList{u"log/BBS.htm>gone.htm"_qs}) << QString()
                                   << QString() << QString();
    QTest::newRow("link to a folder of the same folder")
        << (real + QStringList{u"log/sub/"_qs, u"log/BBS.htm>sub"_qs}) << QString() << QString()
        << QString();
    // Differs from the accepted row above only in the target's owner: a user's link must not steer
    // a post into somebody else's file.
    QTest::newRow("another user's link to our file of the same folder")
        << (real + QStringList{u"log/BBS.htm>real.htm"_qs}) << QString() << u"nobody"_qs << QString();
    QTest::newRow("link to another user's writable file out of the folder")
        << (real + QStringList{u"log/BBS.htm>%elsewhere/real.htm"_qs}) << QString() << QString()
        << u"nobody"_qs;
}

void TestPosting::symbolicLinkToBoard()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, written);
    QFETCH(QString, linkOwner);
    QFETCH(QString, targetOwner);

    const Workstation here;
    const QString root = here.programFolder();
    QVERIFY(QDir(root).mkdir(u"elsewhere"_qs));
    const QByteArray before = Header + itoPost() + Footer;
    // Entries are made in the order of the list. A link may be made before its target exists, and
    // the dangling row leaves it like that.
    for (const QString &entry : std::as_const(entries)) {
        const QString name = entry.section(u'>', 0, 0);
        const QString path = root + u'/' + name;
        if (entry.contains(u'>')) {
            QString target = entry.section(u'>', 1);
            // Puts the real path in for "%". Relative targets have no "%" and stay as they are,
            // counted from the folder of the link.
            target.replace(u"%"_qs, root + u'/');
            QCOMPARE(::symlink(QFile::encodeName(target).constData(),
                               QFile::encodeName(path).constData()),
                     0);
        } else if (name.endsWith(u'/')) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(before), before.size());
        }
    }
    // lchown changes the owner of a link itself; chown would follow it and change the target
    // instead. For an ordinary file both do the same.
    const auto nobodyOwns = [](const QString &path) {
        return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    };
    if (!linkOwner.isEmpty() && !nobodyOwns(here.boardPath()))
        QSKIP("cannot give a link to another user here (needs root)");
    // Follows all the links to the file at the end, and gives an empty text if there is none. It
    // must be worked out before the post, as the target is given its owner here.
    const QString target = QFileInfo(here.boardPath()).canonicalFilePath();
    if (!targetOwner.isEmpty()) {
        QVERIFY(!target.isEmpty());
        if (!nobodyOwns(target))
            QSKIP("cannot give a file to another user here (needs root)");
        ::chmod(QFile::encodeName(target).constData(), 0666);
    }
    // Taken once all entries exist, so that the comparison after the post shows what the post
    // itself added or removed.
    const QStringList logBefore = folderEntries(here.logFolder());
    const QStringList elsewhereBefore = folderEntries(root + u"/elsewhere"_qs);

    const PostResult result = here.postMessage(QStringLiteral("Lunch at noon"));

    // The link stays a link, whatever came of the post.
    QVERIFY(QFileInfo(here.boardPath()).isSymLink());
    QCOMPARE(folderEntries(here.logFolder()), logBefore);
    QCOMPARE(folderEntries(root + u"/elsewhere"_qs), elsewhereBefore);
    // Both files are read in every row. If "written" is empty, neither name matches it, and both
    // files must still hold their old bytes.
    for (const QString &file : {u"log/real.htm"_qs, u"elsewhere/real.htm"_qs}) {
        QFile read(root + u'/' + file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(),
                 file == written ? Header + satoPost() + itoPost() + Footer : before);
    }
    if (written.isEmpty()) {
        // A refused link is told as a missing board, and the check for the board's presence must
        // give the same answer, or the two would contradict each other.
        QCOMPARE(result, PostResult::BoardMissing);
        QVERIFY(!board::boardFileIsThere(here.store().read(settings::LogFolder)
                                             + board::BoardFileName,
                                         ShortTimes));
    } else {
        QCOMPARE(result, PostResult::Posted);
    }
}

// The lock folder and the recovery copy beside the board, each a link that someone put
// there: neither is ever followed; a lock that is a link counts as an older version's lock
// file (busy while fresh, removed once stale), a recovery copy that is a link is never put
// back as the board.
void TestPosting::linksBesideTheBoard_data()
{
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<bool>("boardThere");
    QTest::addColumn<int>("linkAge"); // seconds
    QTest::addColumn<PostResult>("result");

    QTest::newRow("lock folder a fresh link to a folder elsewhere")
        << u"BBS.htm.lock"_qs << true << 0 << PostResult::BoardBusy;
    QTest::newRow("lock folder a stale link to a folder elsewhere: removed, not followed")
        << u"BBS.htm.lock"_qs << true << 120 << PostResult::Posted;
    QTest::newRow("recovery copy a link beside the board: replaced, not followed")
        << u".BBS.htm.old"_qs << true << 0 << PostResult::Posted;
    QTest::newRow("recovery copy a link, board missing: never put back")
        << u".BBS.htm.old"_qs << false << 0 << PostResult::BoardMissing;
}

// Plants a link under the name of the lock or of the recovery copy, posts, and then checks three
// things: the link's target is unchanged, the right names are left, and the board is as the result
// says.
void TestPosting::linksBesideTheBoard()
{
    QFETCH(QString, linkName);
    QFETCH(bool, boardThere);
    QFETCH(int, linkAge);
    QFETCH(PostResult, result);

    const Workstation here;
    const QString elsewhere = here.programFolder() + u"/elsewhere"_qs;
    QVERIFY(QDir().mkpath(elsewhere + u"/folder"_qs));
    // The file elsewhere is a complete, valid board on purpose. If the recovery copy's link were
    // followed, the post would find nothing wrong with it and would succeed, and the test would
    // notice.
    const QByteArray secret = Header + itoPost() + Footer;
    QFile secretFile(elsewhere + u"/secret.htm"_qs);
    QVERIFY(secretFile.open(QIODevice::WriteOnly));
    QCOMPARE(secretFile.write(secret), secret.size());
    // Closing writes the buffered bytes out. Without it the file could still be empty while the
    // post runs.
    secretFile.close();
    if (boardThere)
        QVERIFY(here.writeBoard(Header + itoPost() + Footer));
    const bool toFolder = linkName.endsWith(u".lock"_qs);
    const QString link = here.logFolder() + u'/' + linkName;
    QCOMPARE(::symlink(QFile::encodeName(elsewhere + (toFolder ? u"/folder"_qs : u"/secret.htm"_qs))
                           .constData(),
                       QFile::encodeName(link).constData()),
             0);
    // Ages the link and not the folder behind it, as setAge does not follow links.
    if (linkAge > 0)
        QVERIFY(setAge(link, linkAge));

    QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), result);

    QCOMPARE(folderEntries(elsewhere), (QStringList{u"folder"_qs, u"secret.htm"_qs}));
    // The folder behind the lock's link must stay empty: a poster that took the link for its lock
    // folder could have written there.
    QCOMPARE(folderEntries(elsewhere + u"/folder"_qs), QStringList());
    QFile after(elsewhere + u"/secret.htm"_qs);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), secret);
    QStringList expected;
    if (boardThere)
        expected << u"BBS.htm"_qs;
    // After a successful post the link is gone, removed as a stale lock or replaced as the
    // recovery copy. After a busy or missing board it must still be there under its own name.
    if (result != PostResult::Posted)
        expected << linkName;
    expected.sort();
    QCOMPARE(folderEntries(here.logFolder()), expected);
    if (result == PostResult::Posted)
        QCOMPARE(here.board(), Header + satoPost() + itoPost() + Footer);
    else if (boardThere)
        QCOMPARE(here.board(), Header + itoPost() + Footer);
}

// A board that another workstation empties and writes again in place, without the lock:
// a board found emptied or cut after this workstation's own post is taken only once it
// stood still; one that never stands still within the post's wait is left alone, busy.
void TestPosting::boardRewrittenInPlace_data()
{
    // Shorter than the board after the first post in every row, which is what makes the board look
    // cut or emptied.
    QTest::addColumn<QByteArray>("after"); // what the board holds after our first post
    QTest::addColumn<bool>("keepsChanging");
    QTest::addColumn<PostResult>("result");

    QTest::newRow("emptied and left empty: an empty board once it stands still")
        << QByteArray() << false << PostResult::Posted;
    QTest::newRow("cut to a shorter board and left so: taken once it stands still")
        << (Header + itoPost() + Footer) << false << PostResult::Posted;
    QTest::newRow("rewritten again and again: busy, never taken")
        << (Header + itoPost() + Footer) << true << PostResult::BoardBusy;
}

void TestPosting::boardRewrittenInPlace()
{
    QFETCH(QByteArray, after);
    QFETCH(bool, keepsChanging);
    QFETCH(PostResult, result);

    const Workstation here;
    // Two old posts plus "First" make three, so a board with Ito's single post is clearly shorter
    // than the one this workstation wrote last.
    QVERIFY(here.writeBoard(Header + itoPost() + itoPost() + Footer));
    // This post must come first: a short board is suspicious only after this workstation has
    // written a longer one.
    QCOMPARE(here.postMessage(QStringLiteral("First")), PostResult::Posted);
    QVERIFY(here.writeBoard(after));

    // In place, as that workstation writes: the same file emptied and written again.
    std::atomic<bool> stop{false};
    // Without keepsChanging the loop ends before its first round, and the thread does nothing.
    // Otherwise it empties the board and fills it in turn, about every 2 ms, until told to stop.
    std::thread rewriter([&] {
        const QByteArray boards[] = {{}, after};
        for (int i = 0; keepsChanging && !stop; ++i) {
            QFile file(here.boardPath());
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(boards[i % 2]);
            file.close();
            QThread::msleep(2);
        }
    });
    // The rewriter would have to stand still for a whole pause to be taken for settled.
    board::PostTimes times = ShortTimes;
    // At 150 ms a pause spans up to about 75 rewrites and is longer than the 100 ms timeouts, so a
    // slow machine will hardly take the board for settled. The quiet rows need only a short pause.
    times.settlePause = keepsChanging ? 150ms : 30ms;
    const PostResult posted = here.postMessage(QStringLiteral("Lunch at noon"), times);
    // Stopping and joining come before the checks. A failed QCOMPARE returns from the function at
    // once, and destroying a thread that is still joinable would end the whole test program.
    stop = true;
    rewriter.join();

    QCOMPARE(posted, result);
    // "First" is missing from the expected board: the other workstation's rewrite removed it, and
    // the post adds to what the board holds now.
    if (result == PostResult::Posted)
        QCOMPARE(here.board(), Header + satoPost() + (after.isEmpty() ? QByteArray() : itoPost())
                                   + Footer);
    else
        QVERIFY(here.board() == after || here.board().isEmpty());
    QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
}

// In each row the post has to fail with the old board whole, whether the disk runs out at the
// lock, at the new board or in the middle of writing in place.
void TestPosting::fullDisk_data()
{
    QTest::addColumn<bool>("noInodeLeft");    // else no data block left
    QTest::addColumn<bool>("readOnlyFolder"); // posted by "nobody", rewritten in place

    QTest::newRow("no room for the new board") << false << false;
    QTest::newRow("no room even for the lock") << true << false;
    QTest::newRow("in place, no room for the longer board") << false << true;
}

void TestPosting::fullDisk()
{
    QFETCH(bool, noInodeLeft);
    QFETCH(bool, readOnlyFolder);

    const Workstation here;
    // A small disk of its own as the log folder, filled up below.
    const QByteArray logFolder = QFile::encodeName(here.logFolder());
    // 64k is room for 16 pages of 4096 bytes. With nr_inodes=8 the number of files runs out first.
    // The mode applies to the root of the new disk, which is then the log folder.
    const QByteArray options = QByteArray("size=64k,mode=") + (readOnlyFolder ? "0555" : "0777")
                               + (noInodeLeft ? ",nr_inodes=8" : "");
    if (::mount("tmpfs", logFolder.constData(), "tmpfs", 0, options.constData()) != 0)
        QSKIP("cannot mount a small tmpfs here (needs root)");
    // Declared after the Workstation, so it runs before the temporary folder is removed, also when
    // a check fails or the test is skipped. MNT_DETACH unmounts even if something still has a file
    // open there.
    const auto unmount = qScopeGuard([&] { ::umount2(logFolder.constData(), MNT_DETACH); });

    // Exactly one page, so that any longer board needs another one.
    const QByteArray posts = Header + itoPost();
    // The 22 bytes are the marker line, 18 and 2 for its line end, plus the 2 that end the line of
    // "x". The filler keeps the board well formed, since it lies inside the post area.
    const QByteArray filler = "<TABLE WIDTH=100%>\r\n"
                              + QByteArray(4096 - posts.size() - Footer.size() - 22, 'x') + "\r\n";
    const QByteArray before = posts + filler + Footer;
    QCOMPARE(before.size(), 4096);
    QVERIFY(here.writeBoard(before));
    ::chmod(QFile::encodeName(here.boardPath()).constData(), 0666);
    if (noInodeLeft) {
        // Creates empty files until the disk refuses one, so it need not know how many of the 8
        // inodes are already in use.
        for (int i = 0;; ++i) {
            const int fd = ::open((logFolder + "/inode" + QByteArray::number(i)).constData(),
                                  O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0)
                break;
            ::close(fd);
        }
    } else {
        const int fd =
            ::open((logFolder + "/filler").constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray block(4096, 'f');
        // Writes page by page until a write fails for lack of room. The board already has its own
        // page, so after this there is none left for a second one.
        while (::write(fd, block.constData(), block.size()) > 0) { }
        ::close(fd);
    }
    // Includes the files that filled the disk. They stay to the end, so the later comparison needs
    // no special case for them.
    const QStringList entriesBefore = folderEntries(here.logFolder());

    if (readOnlyFolder) {
        const testing::AsNobody nobody(PostManyPath);
        if (!runsAsNobody(nobody))
            QSKIP("cannot run the helper as the user nobody here (needs root and setpriv)");
        // Closes the folder to "nobody", so no new board can be made and the post has to write in
        // place. Sato's post would push the board past its one page, and there is no other page to
        // be had.
        here.openToOthers(0555);
        QCOMPARE(outputOf(nobody.run({QStringLiteral("post"), here.programFolder(),
                                      QStringLiteral("Lunch at noon")})),
                 resultText(PostResult::BoardNotWritable));
    } else {
        QCOMPARE(here.postMessage(QStringLiteral("Lunch at noon")), PostResult::BoardNotWritable);
    }
    // Matters most for the row in place: a write that fails halfway must not leave the board cut
    // or mixed.
    QCOMPARE(here.board(), before);
    QCOMPARE(folderEntries(here.logFolder()), entriesBefore);
}

// What a share's client does with the last step of a post: the new board renamed into the
// board's name.
enum class WriteFault {
    AfterTheBoardLanded, // carried out, answered with an error
    BeforeTheBoardLands, // not carried out, answered with an error
};
Q_DECLARE_METATYPE(WriteFault)

void TestPosting::toldAsWhatHappened_data()
{
    // The rows pair an error on the last rename with what really happened on disk. The result must
    // follow the disk and not the error.
    QTest::addColumn<WriteFault>("fault");
    QTest::addColumn<QByteArray>("oldPosts");
    QTest::addColumn<PostResult>("expected");

    QTest::newRow("landed, answered as failed: posted")
        << WriteFault::AfterTheBoardLanded << itoPost() << PostResult::Posted;
    // Sato's post is on top both before and after, so looking at the top post alone cannot tell
    // whether this one landed. The last row needs the opposite answer for the same old board.
    QTest::newRow("landed on a board whose top post is the same: posted")
        << WriteFault::AfterTheBoardLanded << satoPost() + itoPost() << PostResult::Posted;
    // The same post on top from before is not this one.
    QTest::newRow("failed before landing on a board whose top post is the same: failed")
        << WriteFault::BeforeTheBoardLands << satoPost() + itoPost()
        << PostResult::BoardNotWritable;
}

void TestPosting::toldAsWhatHappened()
{
    QFETCH(WriteFault, fault);
    QFETCH(QByteArray, oldPosts);
    QFETCH(PostResult, expected);

    const Workstation here;
    const QByteArray before = Header + oldPosts + Footer;
    QVERIFY(here.writeBoard(before));
    // Given to BoardPost as its way to find the board's place. It takes the real local place and
    // puts a folder around it that passes calls on, except for what onRename decides.
    const auto faulty = [fault](const QString &boardText) {
        std::optional<board::BoardPlace> place = board::localBoardPlace(boardText);
        auto folder = std::make_shared<testing::ForwardingBoardFolder>(place->folder);
        // The name is copied into the inner function, because the folder outlives this call. An
        // empty answer leaves the rename to the folder as usual; a result replaces it.
        folder->onRename = [fault, name = place->name](const QString &from, const QString &to,
                                                       platform::BoardFolder::Replacing,
                                                       const auto &rename)
            -> std::optional<platform::FolderResult> {
            // Only the new board's way in, not the old one's way back.
            if (to != name || !from.startsWith(u'.' + name + u".new-"_qs))
                return std::nullopt;
            // Calling rename() does the real move. For the other fault the && stops before the
            // call, so the board stays as it was. If the move itself fails, nothing is faked and
            // the folder goes on as usual.
            if (fault == WriteFault::AfterTheBoardLanded && !rename())
                return std::nullopt;
            // Both faults end in this same answer, so the poster cannot tell them apart by the
            // error and has to look at the board.
            return platform::FolderResult{platform::FolderError::Failed, EIO};
        };
        // Swapped only after the wrapper was built around the original folder, which it still
        // needs to carry out the calls.
        place->folder = folder;
        return place;
    };

    board::PostDetails details;
    const board::Post post = board::makePost(here.store().snapshot(), QStringLiteral("Lunch at noon"));
    QCOMPARE(board::BoardPost(post, ShortTimes, platform::RetryClock::system(), faulty)
                 .run(details, [](PostResult) {}),
             expected);
    // Exactly one more post on top of the old ones: an error after landing must not lead to a
    // second try that posts the message twice.
    QCOMPARE(here.board(),
             expected == PostResult::Posted ? Header + satoPost() + oldPosts + Footer : before);
    // Lock released, the old board's copy gone, no new board left.
    QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
}

void TestPosting::postBuiltOnceIsWhatIsWritten()
{
    // The window builds the post from one look at the settings; a change made meanwhile
    // counts from the next post on, and what lands is the post it expects.
    const Workstation here;
    QVERIFY(here.writeBoard(Header + itoPost() + Footer));
    // The snapshot fixes picture, colour and name at this moment. From here on the post no longer
    // depends on the settings file.
    const board::Post post = board::makePost(here.store().snapshot(), QStringLiteral("Lunch at noon"));
    here.setValues({}, QStringLiteral("Red"), QStringLiteral("Kato"));
    // The settings already say Red and Kato, but the post still consists of the bytes for Blue and
    // Sato.
    QCOMPARE(post.ownPost(), satoPost());

    board::PostDetails details;
    QList<PostResult> told;
    // Takes a finished post instead of a store and a message, so nothing is read from the settings
    // on the way.
    QCOMPARE(board::postMessage(post, ShortTimes, details, [&](PostResult r) { told << r; }),
             PostResult::Posted);
    QCOMPARE(told, QList<PostResult>{PostResult::Posted});
    QCOMPARE(here.board(), Header + post.ownPost() + itoPost() + Footer);

    // This call goes through the store again, and so the new colour and name show up in the very
    // next post.
    QCOMPARE(here.postMessage(QStringLiteral("Tea")), PostResult::Posted);
    QVERIFY(here.board().startsWith(Header + postBytes({}, "<FONT COLOR=Red>Kato</FONT> >Tea")));
}

// Four processes with 25 posts each send 100 posts to one board. Each post reads the whole board
// and writes it anew, so without a working lock one process would overwrite the posts of another.
void TestPosting::severalPostersAtOnce()
{
    constexpr int Posters = 4;
    constexpr int PostsEach = 25;

    const Workstation here;
    QVERIFY(here.writeBoard({}));

    // QProcess can be neither copied nor moved, so the vector holds pointers. They also end the
    // processes' objects if a check below returns early.
    std::vector<std::unique_ptr<QProcess>> posters;
    for (int p = 0; p < Posters; ++p) {
        auto poster = std::make_unique<QProcess>();
        // Error output goes into the same stream as normal output, so the readAll() below shows
        // both if a poster fails.
        poster->setProcessChannelMode(QProcess::MergedChannels);
        // All are started before the first wait, so that they really run side by side. The
        // prefixes "p0-" to "p3-" tell their messages apart on the board.
        poster->start(PostManyPath, {QStringLiteral("post-many"), here.programFolder(),
                                     QStringLiteral("p%1-").arg(p), QString::number(PostsEach)});
        posters.push_back(std::move(poster));
    }
    for (const auto &poster : posters) {
        QVERIFY(poster->waitForFinished(120000));
        QVERIFY2(poster->exitCode() == 0, poster->readAll().constData());
    }

    QStringList prefixes;
    for (int p = 0; p < Posters; ++p)
        prefixes << QStringLiteral("p%1-").arg(p);
    postingtest::verifyPostsOfPosters(here.board(), prefixes, PostsEach);
    // A failed check inside verifyPostsOfPosters returns from that function alone. Without this
    // question the test would carry on and report further errors that only follow from the first.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(folderEntries(here.logFolder()), QStringList{QStringLiteral("BBS.htm")});
}

// Runs the tests with a core application and no window system. The .moc file has to be included
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPosting)
#include "tst_posting.moc"
