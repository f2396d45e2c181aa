// SPDX-License-Identifier: GPL-3.0-or-later
// The page that the engine gets for a board file: a script policy and the board folder's
// base address first, then the file's bytes unchanged, with blocks of 50 posts after the
// first 50.

#include "board_page.h"
#include "board_page_copy.h"

#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// The expected text is spelled out here and not taken from board_page.h, so a change of a single
// byte in the served page has to be repeated in these constants. With script-src 'none' the engine
// runs no script found in the page.
const QByteArray Policy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">";
// content-visibility:auto lets the engine skip layout and painting of a block that is off screen.
// The 2400px stand for its height until it has been rendered once; after that, auto makes the
// engine use the size it remembers.
const QByteArray BlockStart =
    "<div style=\"content-visibility:auto;contain-intrinsic-size:auto 2400px\">";
const QByteArray BlockEnd = "</div>";
const QByteArray Header = "<HTML>\r\n<BODY>\r\n";
const QByteArray Footer = "</BODY>\r\n</HTML>\r\n";

// Kept apart from the policy because one row below expects a head without it.
const QByteArray Charset = "<meta charset=\"Shift_JIS\">";

// The default folder is the one servedBoardPage() passes in. The folder goes into the attribute as
// it is, so a caller hands over text that is already escaped.
QByteArray head(const QByteArray &folder = "file:///share/log/")
{
    return Charset + Policy + "<base href=\"" + folder + "\">";
}

// Posts `first` down to `last` (newest first), as posting writes them.
QByteArray posts(int first, int last, const QByteArray &lineEnd = "\r\n",
                 const QByteArray &startMarker = "<TABLE WIDTH=100%>")
{
    // Both ends are included: posts(51, 2) gives 50 posts and posts(1, 1) gives one. The number in
    // the text makes the posts differ, so a block that starts one post too early or too late shows
    // up in the comparison.
    QByteArray bytes;
    for (int i = first; i >= last; --i) {
        for (const QByteArray &line :
             {startMarker, QByteArray("<TR>"), QByteArray("<TD width=75%>"),
              "<FONT COLOR=Red>Ito</FONT> >post " + QByteArray::number(i), QByteArray("</TD>"),
              QByteArray("</TR>"), QByteArray("</TABLE>"), QByteArray("<HR>")})
            bytes += line + lineEnd;
    }
    return bytes;
}

} // namespace

class TestBoardPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void servedBoardPage_data();
    void servedBoardPage();
    void baseAddressOfFolder_data();
    void baseAddressOfFolder();
    void windowedPage_data();
    void windowedPage();
    void copyReadsTheBoardOnce_data();
    void copyReadsTheBoardOnce();
};

void TestBoardPage::servedBoardPage_data()
{
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<QByteArray>("page");

    QTest::newRow("empty file") << QByteArray() << head();
    const QByteArray small = Header + posts(3, 1) + Footer;
    QTest::newRow("fewer posts than a first screen") << small << head() + small;
    // Exactly 50 posts is the upper edge of the first screen: no block is opened, not even an
    // empty one.
    QTest::newRow("fifty posts") << Header + posts(50, 1) + Footer
                                 << head() + Header + posts(50, 1) + Footer;
    // Posts 51 to 2 are the first 50 and stay bare; post 1 is left over and gets a block to
    // itself. The block closes before the footer's </BODY> line.
    QTest::newRow("one post more than a first screen")
        << Header + posts(51, 1) + Footer
        << head() + Header + posts(51, 2) + BlockStart + posts(1, 1) + BlockEnd + Footer;
    // 120 posts split into 50 bare ones (120 to 71), a full block of 50 (70 to 21) and a block
    // with the remaining 20.
    QTest::newRow("two blocks, the last one short")
        << Header + posts(120, 1) + Footer
        << head() + Header + posts(120, 71) + BlockStart + posts(70, 21) + BlockEnd + BlockStart
               + posts(20, 1) + BlockEnd + Footer;
    const QByteArray ownCharset = "<HTML>\r\n<HEAD><META CHARSET=utf-8></HEAD>\r\n<BODY>\r\n";
    // head() begins with Charset, so slicing off that many bytes leaves the policy and the base
    // address. The order inside head() must stay as it is for this row to hold.
    QTest::newRow("a board with a charset of its own keeps it")
        << ownCharset + posts(3, 1) + Footer
        << head().sliced(Charset.size()) + ownCharset + posts(3, 1) + Footer;
    // The head goes in right after the declaration's closing bracket and before its line end,
    // because a document type counts only ahead of other markup.
    QTest::newRow("a document type stays first")
        << "<!DOCTYPE html>\r\n" + small << "<!DOCTYPE html>" + head() + "\r\n" + small;
    QTest::newRow("CR line ends") << "<HTML>\r<BODY>\r" + posts(51, 1, "\r") + "</BODY>\r</HTML>\r"
                                  << head() + "<HTML>\r<BODY>\r" + posts(51, 2, "\r") + BlockStart
                                         + posts(1, 1, "\r") + BlockEnd + "</BODY>\r</HTML>\r";
    QTest::newRow("LF line ends") << "<HTML>\n<BODY>\n" + posts(51, 1, "\n") + "</BODY>\n</HTML>\n"
                                  << head() + "<HTML>\n<BODY>\n" + posts(51, 2, "\n") + BlockStart
                                         + posts(1, 1, "\n") + BlockEnd + "</BODY>\n</HTML>\n";
    QTest::newRow("no end marker: the block ends with the file")
        << Header + posts(51, 1)
        << head() + Header + posts(51, 2) + BlockStart + posts(1, 1) + BlockEnd;
    // The file holds 60 posts in all. If the count ran on past </BODY>, the 51st would open a
    // block and the row would fail.
    QTest::newRow("posts after the end marker are not in the post area")
        << Header + posts(50, 1) + Footer + posts(10, 1)
        << head() + Header + posts(50, 1) + Footer + posts(10, 1);
    QTest::newRow("an end marker before the first post is an ordinary line")
        << "<HTML>\r\n</BODY>\r\n" + posts(51, 1) + Footer
        << head() + "<HTML>\r\n</BODY>\r\n" + posts(51, 2) + BlockStart + posts(1, 1) + BlockEnd
               + Footer;
    // 60 such tables would be enough for a block if the start marker were matched without regard
    // to case.
    const QByteArray otherCase = posts(60, 1, "\r\n", "<table width=100%>");
    QTest::newRow("a table line other than the start marker is no post")
        << Header + otherCase + Footer << head() + Header + otherCase + Footer;
}

void TestBoardPage::servedBoardPage()
{
    QFETCH(QByteArray, board);
    QFETCH(QByteArray, page);
    // The folder address ends in a slash; without it, relative links would resolve against /share/
    // instead.
    QCOMPARE(::board::servedBoardPage(board, QUrl(QStringLiteral("file:///share/log/"))), page);
}

void TestBoardPage::baseAddressOfFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("base");
    QTest::newRow("plain") << QStringLiteral("/share/log/") << QByteArray("file:///share/log/");
    // Each letter becomes the percent-escaped bytes of its UTF-8 form, for example ロ becomes
    // %E3%83%AD, and the blank becomes %20.
    QTest::newRow("blanks and Japanese letters")
        << QStringLiteral("/share/ログ 置き場/")
        << QByteArray("file:///share/%E3%83%AD%E3%82%B0%20%E7%BD%AE%E3%81%8D%E5%A0%B4/");
    // Two kinds of escaping meet here. The quotation mark, which would end the attribute, is
    // percent-escaped as part of the address; the ampersand is legal in an address and is escaped
    // for HTML instead.
    QTest::newRow("a quotation mark and an ampersand")
        << QStringLiteral("/share/\"a\"&b/") << QByteArray("file:///share/%22a%22&amp;b/");
}

void TestBoardPage::baseAddressOfFolder()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, base);
    // With an empty board the page is nothing but the head, so the comparison comes down to the
    // base address.
    QCOMPARE(::board::servedBoardPage({}, QUrl::fromLocalFile(folder)), head(base));
}

void TestBoardPage::windowedPage_data()
{
    QTest::addColumn<qsizetype>("older");
    QTest::addColumn<QByteArray>("standIns");
    auto standIn = [](int block, int posts, qint64 height) {
        return "<div data-zepa-page=\"7\" data-zepa-block=\"" + QByteArray::number(block)
               + "\" data-zepa-posts=\"" + QByteArray::number(posts) + "\" style=\"height:"
               + QByteArray::number(height) + "px\"></div>";
    };
    QTest::newRow("no older posts") << qsizetype(0) << QByteArray();
    QTest::newRow("one short block") << qsizetype(1) << standIn(0, 1, 48);
    // Numbered from the oldest, the oldest last; the newest block is the short one.
    QTest::newRow("blocks, the newest short")
        << qsizetype(250) << standIn(2, 50, 2400) + standIn(1, 100, 4800) + standIn(0, 100, 4800);
    // A million posts would make a page taller than the engine lays out.
    QTest::newRow("so many that they share the greatest height")
        << qsizetype(1000000)
        << [&] {
               QByteArray bytes;
               for (int block = 9999; block >= 0; --block)
                   bytes += standIn(block, 100, 3000);
               return bytes;
           }();
}

void TestBoardPage::windowedPage()
{
    QFETCH(qsizetype, older);
    QFETCH(QByteArray, standIns);
    const QByteArray newest = Header + posts(100, 1);
    const QByteArray page = ::board::windowedBoardPage(
        newest, older, Footer, QUrl(QStringLiteral("file:///share/log/")), 7);
    // The board's bytes unchanged around the stand-ins, after the page's own beginning.
    QCOMPARE(page, head() + "<meta name=\"zepa-page\" content=\"7\">" + newest + standIns + Footer);
}

namespace {

// The bytes this process has read from files so far (all its threads).
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

// The page's copy reads the board once: a small board in one read, a big one's head once
// and then on to its end from where the head stopped.
void TestBoardPage::copyReadsTheBoardOnce_data()
{
    QTest::addColumn<int>("postCount");
    QTest::addColumn<bool>("big");
    QTest::newRow("small board, read whole once") << 2000 << false;
    QTest::newRow("big board, its head read once") << 60000 << true;
}

void TestBoardPage::copyReadsTheBoardOnce()
{
    QFETCH(int, postCount);
    QFETCH(bool, big);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    const QByteArray board = Header + posts(postCount, 1) + Footer;
    QCOMPARE(board.size() > board::BoardPageCopy::IndexFirstLimit, big);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(board), board.size());
    }
    board::BoardPageCopy copy;
    // The first copy of a process also clears old copies' folders: out of the count.
    {
        QEventLoop loop;
        copy.prepare(folder.filePath(QStringLiteral("none.htm")), [&loop] { loop.quit(); });
        loop.exec();
    }
    if (bytesRead() < 0)
        QSKIP("no /proc/self/io here");
    QSignalSpy indexed(&copy, &board::BoardPageCopy::indexed);
    const qint64 before = bytesRead();
    QEventLoop loop;
    copy.prepare(path, [&loop] { loop.quit(); });
    loop.exec();
    if (big)
        QVERIFY(indexed.wait(20000));
    const qint64 read = bytesRead() - before;
    QVERIFY(copy.state().index);
    QCOMPARE(copy.state().index->postCount(), postCount);
    // Beyond the board itself only the newest post and the last bytes, which the index
    // keeps fingerprints of, are read again; a second read of the head or of the board
    // would be tens of kilobytes more.
    // The look at /proc/self/io counts itself too.
    const qint64 again = (big ? board::TailLength + 4096 : 0) + 1024;
    QVERIFY2(read >= board.size() && read <= board.size() + again,
             qPrintable(QStringLiteral("%1 bytes read for a board of %2").arg(read).arg(board.size())));
}

QTEST_GUILESS_MAIN(TestBoardPage)
#include "tst_board_page.moc"
