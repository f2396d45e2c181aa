// SPDX-License-Identifier: GPL-3.0-or-later
// The board file's format on its own: a picture value written as one source attribute,
// the posts another workstation added on top of a shown board, and a read that ends like
// a whole board, and who posted what, as a notification tells it.

#include "board_format.h"
#include "board_test_support.h"
#include "cp932.h"

#include <QTest>

using testing::boardOfPosts;
using testing::crlfLines;
using testing::cutShort;
using testing::Footer;
using testing::Header;
using testing::postArea;

namespace {

// Fixes the colour to Red, so the posts of the postsAddedOnTop rows differ only in name and
// message. The postTextOf rows need colours of their own and call the three-argument
// testing::postBy by its full name.
QStringList postBy(const QString &name, const QString &message)
{
    return testing::postBy(name, QStringLiteral("Red"), message);
}

} // namespace

// Qt Test pairs the slots by name: each "_data" slot fills a table, and the slot without the
// suffix then runs once per row. A slot renamed without its partner loses its table, and its
// QFETCH calls find nothing.
class TestBoardFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pictureValueStaysOneSource_data();
    void pictureValueStaysOneSource();
    void postsAddedOnTop_data();
    void postsAddedOnTop();
    void endsLikeWholeBoard_data();
    void endsLikeWholeBoard();
    void postTextOf_data();
    void postTextOf();
};

void TestBoardFormat::pictureValueStaysOneSource_data()
{
    // Column names and types have to match the QFETCH lines of the test, which looks them up by
    // name at run time, not at compile time.
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QByteArray>("pictureLine");
    // Values as stored boards hold them: written as this program has always written them.
    QTest::newRow("Windows path") << QStringLiteral("C:\\pics\\sato.gif")
                                  << QByteArray("<IMG SRC=C:\\pics\\sato.gif>");
    QTest::newRow("path of this machine")
        << QStringLiteral("/home/sato/cat.png") << QByteArray("<IMG SRC=/home/sato/cat.png>");
    // Only the equals sign changes here, to its decimal code 61; the colon, slashes, question mark
    // and digits stay as typed.
    QTest::newRow("web address") << QStringLiteral("http://intra/pics/sato.gif?size=2")
                                 << QByteArray("<IMG SRC=http://intra/pics/sato.gif?size&#61;2>");
    QTest::newRow("path with a blank") << QStringLiteral("/home/sato/my pics/cat.png")
                                       << QByteArray("<IMG SRC=/home/sato/my&#32;pics/cat.png>");
    // The expected bytes go through the CP932 encoder because the board holds the letters in that
    // encoding, not as character references. The ASCII parts around them are the same bytes either
    // way.
    QTest::newRow("Japanese letters")
        << QStringLiteral("/home/佐藤/ねこ.png")
        << QByteArray("<IMG SRC=/home/") + platform::cp932::encode(QStringLiteral("佐藤/ねこ"))
               + ".png>";
    // Values that would leave the attribute: character references keep them one path.
    QTest::newRow("an event handler") << QStringLiteral("x.gif onerror=alert(1)")
                                      << QByteArray("<IMG SRC=x.gif&#32;onerror&#61;alert(1)>");
    // Codes 60 and 62 stand for the angle brackets, so the only bare closing bracket left is the
    // one that ends the IMG tag.
    QTest::newRow("a tag of its own")
        << QStringLiteral("a><iframe src=x>")
        << QByteArray("<IMG SRC=a&#62;&#60;iframe&#32;src&#61;x&#62;>");
    QTest::newRow("double quotes")
        << QStringLiteral("\"x.gif\"") << QByteArray("<IMG SRC=&#34;x.gif&#34;>");
    QTest::newRow("single quotes")
        << QStringLiteral("'x.gif'") << QByteArray("<IMG SRC=&#39;x.gif&#39;>");
}

// Compares the whole output, header included, so a picture value that disturbed the lines after
// its own would fail the row too.
void TestBoardFormat::pictureValueStaysOneSource()
{
    QFETCH(QString, picture);
    QFETCH(QByteArray, pictureLine);
    const QByteArray lines = board::headerAndNewPost(
        {picture, QStringLiteral("Blue"), QStringLiteral("Ito"), QStringLiteral("hi")});
    QCOMPARE(lines,
             testing::Header + testing::postBytes(pictureLine, "<FONT COLOR=Blue>Ito</FONT> >hi"));
}

// "shown" is the board a page already displays and "now" the board as read later. "added" is the
// bytes to put on top of the page, and means something only where "insertable" is true.
void TestBoardFormat::postsAddedOnTop_data()
{
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("now");
    QTest::addColumn<QByteArray>("added");
    QTest::addColumn<bool>("insertable");

    const QByteArray one = crlfLines(postBy(QStringLiteral("佐藤"), QStringLiteral("新しい")));
    // The newest post stands first, so 新しい is newer than 次. With two posts added, the result has
    // to keep both in this board order.
    const QByteArray two = one + crlfLines(postBy(QStringLiteral("田中"), QStringLiteral("次")));
    const QByteArray old = postArea(3);
    const QByteArray shown = Header + old + Footer;
    QTest::newRow("one post on top") << shown << Header + one + old + Footer << one << true;
    QTest::newRow("two posts on top") << shown << Header + two + old + Footer << two << true;
    QTest::newRow("first post on an empty board")
        << Header + Footer << Header + one + Footer << one << true;
    // No change gives no value at all, not an empty byte array.
    QTest::newRow("unchanged") << shown << shown << QByteArray() << false;
    // The top post is whole and new, but the posts under it no longer match the shown ones.
    // Inserting just the top post would leave the old wording on the page.
    QTest::newRow("an old post rewritten")
        << shown << Header + one + postArea(3, QStringLiteral("書換")) + Footer << QByteArray()
        << false;
    QTest::newRow("shortened") << shown << Header + postArea(2) + Footer << QByteArray() << false;
    // A post drops whatever followed the footer: the page would keep it.
    QTest::newRow("text after the footer dropped")
        << Header + old + Footer + "extra\r\n"
        << Header + one + old + Footer << QByteArray() << false;
    // Only the header that posting writes puts the old posts first in the body.
    QTest::newRow("shown board with a header of its own")
        << "<HTML>\r\n<BODY>\r\n<H1>board</H1>\r\n" + old + Footer
        << "<HTML>\r\n<BODY>\r\n<H1>board</H1>\r\n" + one + old + Footer << QByteArray() << false;
    // The old posts and the footer match here, so the place of the added bytes is right; the row
    // fails on their content alone.
    QTest::newRow("added bytes that are no whole post")
        << shown << Header + "<P>note</P>\r\n" + old + Footer << QByteArray() << false;
    // Six bytes are the length of the closing <HR> line with its CRLF, so the added post lacks its
    // last line.
    QTest::newRow("a post cut short at the top")
        << shown << Header + one.left(one.size() - 6) + old + Footer << QByteArray() << false;
    // The posts are those of the first row, but the old part now differs from the shown board in
    // its line ends, which is enough to refuse the insert.
    QTest::newRow("CR line ends") << shown
                                  << QByteArray(Header + one + old + Footer).replace("\r\n", "\r")
                                  << QByteArray() << false;
}

void TestBoardFormat::postsAddedOnTop()
{
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, now);
    QFETCH(QByteArray, added);
    QFETCH(bool, insertable);
    const std::optional<QByteArray> result = board::postsAddedOnTop(shown, now);
    // QCOMPARE leaves the function when it fails, so past this line a true "insertable" means that
    // the result holds a value and may be dereferenced.
    QCOMPARE(result.has_value(), insertable);
    if (insertable)
        QCOMPARE(*result, added);
}

void TestBoardFormat::endsLikeWholeBoard_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("whole");
    const QByteArray board = boardOfPosts(2);
    QTest::newRow("a board as posting writes it") << board << true;
    // Zero bytes count as whole, so this check alone can't tell an empty board file from one that
    // a writer has just emptied to fill again.
    QTest::newRow("an empty file") << QByteArray() << true;
    QTest::newRow("an empty board") << Header + Footer << true;
    // replace() works in place, hence the copy: the rows below still need the board with its CRLF
    // line ends.
    QTest::newRow("LF line ends") << QByteArray(board).replace("\r\n", "\n") << true;
    QTest::newRow("no line end after the last line") << board.chopped(2) << true;
    // The end markers need not stand on lines of their own.
    QTest::newRow("one line") << QByteArray("<HTML><BODY></BODY></HTML>") << true;
    QTest::newRow("cut in the post area") << board.left(board.size() / 2) << false;
    // Four bytes are "L>" and the CRLF, so the file ends in "</HTM".
    QTest::newRow("cut inside the last line") << board.chopped(4) << false;
    // "</HTML>" and its CRLF are nine bytes. What is left ends with the complete </BODY> line,
    // which is not enough without the last line.
    QTest::newRow("cut after the end marker") << board.left(board.size() - 9) << false;
    // The reverse of the row above: the last line is there, but the </BODY> before it is missing.
    QTest::newRow("no end marker before the last line") << Header + postArea(2) + "</HTML>\r\n"
                                                        << false;
    QTest::newRow("blanks where the file was cut") << cutShort(board) << false;
}

void TestBoardFormat::endsLikeWholeBoard()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, whole);
    QCOMPARE(board::endsLikeWholeBoard(bytes), whole);
}

void TestBoardFormat::postTextOf_data()
{
    QTest::addColumn<QByteArray>("post");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    // Posts as this program writes them: the values come back as they were typed.
    const auto written = [](const QString &picture, const QString &name, const QString &message) {
        // The writer returns the header and the post in one piece; slicing off the header leaves
        // the post alone, as postTextOf takes it. These rows are therefore round trips through the
        // program's own writer.
        return board::headerAndNewPost({.picture = picture, .colour = QStringLiteral("Red"),
                                 .name = name, .message = message})
            .sliced(Header.size());
    };
    QTest::newRow("written: plain")
        << written({}, QStringLiteral("伊藤"), QStringLiteral("お昼に行きます")) << true
        << QStringLiteral("伊藤") << QStringLiteral("お昼に行きます");
    // Typed markup has to come back as text, whereas real tags in a post from another program are
    // removed. The reader can tell them apart only because the writer doesn't store typed brackets
    // bare.
    QTest::newRow("written: markup characters in name and message")
        << written({}, QStringLiteral("<b>R&D</b>"), QStringLiteral("a < b && \"c\" > d"))
        << true << QStringLiteral("<b>R&D</b>") << QStringLiteral("a < b && \"c\" > d");
    // "</FONT> >" is what divides name from message in a stored line. Typed into the message, it
    // must not move that division, and the picture must not be taken for the text.
    QTest::newRow("written: with a picture, and what looks like the separator")
        << written(QStringLiteral("/pics/a.png"), QStringLiteral("佐藤"),
                   QStringLiteral("</FONT> >twice"))
        << true << QStringLiteral("佐藤") << QStringLiteral("</FONT> >twice");
    QTest::newRow("written: line breaks typed into the message")
        << written({}, QStringLiteral("伊藤"), QStringLiteral("one\r\ntwo")) << true
        << QStringLiteral("伊藤") << QStringLiteral("one\r\ntwo");
    // An empty name is still a found post, unlike the rows further down where no name part can be
    // recognised.
    QTest::newRow("written: empty name")
        << written({}, QString(), QStringLiteral("hello")) << true << QString()
        << QStringLiteral("hello");

    // Posts that other programs or people wrote: tags go, other references stay.
    QTest::newRow("tags inside the message are left out")
        << crlfLines(testing::postBy(QStringLiteral("伊藤"), QStringLiteral("Red"),
                            QStringLiteral("<B>big</B> <IMG SRC=x.gif>news")))
        << true << QStringLiteral("伊藤") << QStringLiteral("big news");
    // Numeric references are decoded in both forms: hexadecimal 41 is A and decimal 66 is B. Zero
    // and the lone surrogate D800 are no usable characters, so they stay as written, as does a
    // name without its semicolon.
    QTest::newRow("named references other than the common ones stay")
        << crlfLines(testing::postBy(QStringLiteral("伊藤"), QStringLiteral("Red"),
                            QStringLiteral("&copy; &nbsp;&#x41;&#66;&#0;&#xD800;&bogus")))
        << true << QStringLiteral("伊藤") << QStringLiteral("&copy; &nbsp;AB&#0;&#xD800;&bogus");
    // An unclosed tag is dropped up to the end of the line; the blank before it stays in the
    // message.
    QTest::newRow("a tag cut off at the end of the line")
        << crlfLines(testing::postBy(QStringLiteral("伊藤"), QStringLiteral("Red"),
                            QStringLiteral("see <A HREF=x")))
        << true << QStringLiteral("伊藤") << QStringLiteral("see ");
    QTest::newRow("line ends of LF alone")
        << crlfLines(testing::postBy(QStringLiteral("伊藤"), QStringLiteral("Red"), QStringLiteral("hi")))
               .replace("\r\n", "\n")
        << true << QStringLiteral("伊藤") << QStringLiteral("hi");
    // The blank inside the quoted colour must not stop the line from being recognised as a name
    // line.
    QTest::newRow("a colour with a blank")
        << crlfLines(testing::postBy(QStringLiteral("伊藤"), QStringLiteral("\"dark red\""),
                            QStringLiteral("hi")))
        << true << QStringLiteral("伊藤") << QStringLiteral("hi");
    QTest::newRow("no text line") << crlfLines(testing::postLines({}, QStringLiteral("just text"))) << false
                                  << QString() << QString();
    // The " >" alone doesn't end the name: without the closing FONT tag there is no telling where
    // it stops, so nothing is returned.
    QTest::newRow("a name line without its end")
        << crlfLines(testing::postLines({}, QStringLiteral("<FONT COLOR=Red>伊藤 >hi"))) << false
        << QString() << QString();
    QTest::newRow("nothing") << QByteArray() << false << QString() << QString();
}

void TestBoardFormat::postTextOf()
{
    QFETCH(QByteArray, post);
    QFETCH(bool, found);

    const std::optional<board::PostText> text = board::postTextOf(post);
    QCOMPARE(text.has_value(), found);
    // Rows that expect no post end here, after the check above; their empty name and message
    // columns are never compared.
    if (!text)
        return;
    QTEST(text->name, "name");
    QTEST(text->message, "message");
}

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file, and the generated code needs that definition
// before it.
QTEST_GUILESS_MAIN(TestBoardFormat)

#include "tst_board_format.moc"
