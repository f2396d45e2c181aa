// SPDX-License-Identifier: GPL-3.0-or-later
// The board file's index: where its posts lie on boards as posting writes them and on
// edited and odd ones, what a follower reads when posts come on top, and when it must read
// the whole file instead; and the find in the file.

#include "board_find.h"
#include "board_folder.h"
#include "board_index.h"
#include "board_page.h"
#include "post_text.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

// Sixteen bytes in two lines, and neither line is a start marker, so the posts begin right behind
// them. Tests put a new post on top of a board by cutting it at Header.size(), which works only
// for boards that begin with exactly these bytes.
const QByteArray Header = "<HTML>\r\n<BODY>\r\n";
const QByteArray Footer = "</BODY>\r\n</HTML>\r\n";

// Builds one post of eight lines, each closed by lineEnd. The first line is the start marker that
// the index looks for. The message goes in as raw bytes, neither escaped nor converted, so callers
// can compare byte ranges exactly.
QByteArray post(const QByteArray &message, const QByteArray &lineEnd = "\r\n")
{
    QByteArray bytes;
    for (const QByteArray &line :
         {QByteArray("<TABLE WIDTH=100%>"), QByteArray("<TR>"), QByteArray("<TD width=75%>"),
          "<FONT COLOR=Red>Ito</FONT> >" + message, QByteArray("</TD>"), QByteArray("</TR>"),
          QByteArray("</TABLE>"), QByteArray("<HR>")})
        bytes += line + lineEnd;
    return bytes;
}

// Posts `first` down to `last`, newest first.
QByteArray postRun(int first, int last, const QByteArray &lineEnd = "\r\n")
{
    QByteArray bytes;
    // Counts down because a board holds its newest post first: postRun(3, 1) gives post 3, post 2,
    // post 1. With first below last the result is empty.
    for (int i = first; i >= last; --i)
        bytes += post("post " + QByteArray::number(i), lineEnd);
    return bytes;
}

// Truncating matters when a test writes a shorter board over a longer one, as no old tail may
// remain. The file is closed when it goes out of scope, so callers can read the path as soon as
// this returns.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

// The posts' byte ranges, newest first, as the index gives them.
QList<QByteArray> postsOf(const board::BoardIndex &index, const QByteArray &bytes)
{
    QList<QByteArray> found;
    // The index numbers posts from the oldest, which is 0, while the file starts with the newest,
    // so counting down gives file order. The counter is signed: without posts it starts at -1 and
    // the loop does not run. The bytes must be those the index describes, or the slices go astray.
    for (qsizetype n = index.postCount() - 1; n >= 0; --n)
        found.append(bytes.sliced(index.postStart(n), index.postEnd(n) - index.postStart(n)));
    return found;
}

// A board folder that is no file system at all: one file held in memory. The readers
// reach the board through the folder alone, so they read it as they read a file.
class MemoryFolder final : public platform::BoardFolder
{
public:
    QByteArray board;
    quint64 version = 1; // stands in for the file's number: another file after a replace

    QString location(const QString &name) const override { return QStringLiteral("memory:") + name; }
    // Knows the one name BBS.htm. For any other name the caller's state is left as it was and the
    // error is the one a missing file gives.
    platform::FolderResult describe(const QString &name, platform::EntryState &state) override
    {
        if (name != QLatin1String("BBS.htm"))
            return {platform::FolderError::Missing, ENOENT};
        // Clears whatever the caller's state held before, so that the fields not set here have
        // their defaults.
        state = {};
        state.kind = platform::EntryState::Kind::File;
        state.size = board.size();
        state.number = version;
        return {};
    }
    platform::FolderResult openForReading(const QString &name, qint64 offset,
                                          std::unique_ptr<platform::FolderFileHandle> &file) override
    {
        platform::EntryState state;
        // Asking describe() first makes opening a missing name fail with the same error, and
        // leaves the caller's handle untouched.
        if (const platform::FolderResult found = describe(name, state); !found)
            return found;
        // The handle gets its own QByteArray value. A later assignment to the folder's board
        // therefore does not change what an already open file reads.
        file = std::make_unique<File>(board, version, offset);
        return {};
    }
    platform::FolderResult createNew(const QString &, std::unique_ptr<platform::FolderFileHandle> &,
                                     const platform::EntryState *) override { return refused(); }
    platform::FolderResult rename(const QString &, const QString &, Replacing) override { return refused(); }
    platform::FolderResult remove(const QString &) override { return refused(); }
    platform::FolderResult makeFolder(const QString &) override { return refused(); }
    platform::FolderResult removeFolder(const QString &) override { return refused(); }
    platform::FolderResult list(const QString &, QStringList &) override { return refused(); }
    platform::FolderResult checkWritable(const QString &) override { return refused(); }
    platform::FolderResult openForWritingInPlace(const QString &, const platform::EntryState &,
                                                 std::unique_ptr<platform::FolderFileHandle> &) override
    {
        return refused();
    }

private:
    // The one answer to whatever would change or list the folder, used by the open file too. A
    // reader that came to depend on such a call would get an error here and its test would fail.
    static platform::FolderResult refused() { return {platform::FolderError::NotAvailable, ENOTSUP}; }

    // An open file keeps the bytes it was opened with, as an open file does.
    class File final : public platform::FolderFileHandle
    {
    public:
        File(QByteArray bytes, quint64 version, qint64 offset)
            : m_bytes(std::move(bytes)), m_version(version), m_at(offset) { }
        qint64 read(char *data, qint64 max) override
        {
            // Gives what is left when that is less than asked for: at position 90 of 100 bytes, a
            // request for 64 gets 10 and the next gets 0, which marks the end. The outer bound
            // keeps the count from going negative when the position lies past the end.
            const qint64 got = std::max<qint64>(0, std::min(max, m_bytes.size() - m_at));
            std::copy_n(m_bytes.constData() + m_at, got, data);
            // Moving on by what was really given lets a caller read the file in pieces without
            // seeking.
            m_at += got;
            return got;
        }
        platform::FolderResult write(const char *, qint64) override { return refused(); }
        platform::FolderResult seek(qint64 offset) override
        {
            m_at = offset;
            return {};
        }
        platform::FolderResult resize(qint64) override { return refused(); }
        platform::FolderResult flush() override { return {}; }
        // Tells the size and number of the bytes this handle was opened with, not those the folder
        // holds now. After a replace the two differ, which is how a reader can tell that its open
        // file is no longer the board.
        std::optional<platform::EntryState> describe() override
        {
            platform::EntryState state;
            state.kind = platform::EntryState::Kind::File;
            state.size = m_bytes.size();
            state.number = m_version;
            return state;
        }
        platform::FolderResult close() override { return {}; }
        platform::FolderResult lastResult() const override { return {}; }

    private:
        QByteArray m_bytes;
        quint64 m_version;
        qint64 m_at;
    };
};

} // namespace

// Qt Test runs the private slots as test cases and calls a slot whose name ends in _data first, to
// fill the table for the case of that name. The case then runs once for each row, so a new row
// needs no new code.
class TestBoardIndex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void postsFound_data();
    void postsFound();
    void followed_data();
    void followed();
    void offsetsBeyondFourGigabytes();
    void textNodes_data();
    void textNodes();
    void readsThroughItsFolder();
    void find_data();
    void find();
};

void TestBoardIndex::postsFound_data()
{
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<QList<QByteArray>>("expected");
    // What must remain from the end of the post area to the end of the file. It is compared only
    // in rows that expect posts.
    QTest::addColumn<QByteArray>("footer");

    // An empty file must still give an index, one without posts, and not a failure.
    QTest::newRow("empty file") << QByteArray() << QList<QByteArray>{} << QByteArray();
    QTest::newRow("as posting writes it")
        << Header + postRun(3, 1) + Footer
        << QList<QByteArray>{post("post 3"), post("post 2"), post("post 1")} << Footer;
    // The line ends belong to the posts' ranges, so the expected posts carry the same lone CR as
    // the board.
    QTest::newRow("CR-only lines")
        << "<HTML>\r<BODY>\r" + postRun(2, 1, "\r") + "</BODY>\r</HTML>\r"
        << QList<QByteArray>{post("post 2", "\r"), post("post 1", "\r")}
        << QByteArray("</BODY>\r</HTML>\r");
    QTest::newRow("LF-only lines")
        << "<HTML>\n<BODY>\n" + postRun(2, 1, "\n") + "</BODY>\n</HTML>\n"
        << QList<QByteArray>{post("post 2", "\n"), post("post 1", "\n")}
        << QByteArray("</BODY>\n</HTML>\n");
    // Without the marker the post area ends at the file's size, so nothing is left for the footer.
    QTest::newRow("no end marker: the last post runs to the file's end")
        << Header + postRun(2, 1) << QList<QByteArray>{post("post 2"), post("post 1")} << QByteArray();
    // The 18 bytes of the marker alone, at the very end, already make a post of their own. A scan
    // that handled a line only on meeting its line end would miss it.
    QTest::newRow("the last line without a line end")
        << Header + postRun(1, 1) + "<TABLE WIDTH=100%>"
        << QList<QByteArray>{post("post 1"), QByteArray("<TABLE WIDTH=100%>")} << QByteArray();
    QTest::newRow("an end marker before the first post is an ordinary line")
        << "<HTML>\r\n</BODY>\r\n" + postRun(2, 1) + Footer
        << QList<QByteArray>{post("post 2"), post("post 1")} << Footer;
    // The first end marker after a post closes the area for good, so posts 5 and 4 count as part
    // of the footer.
    QTest::newRow("start markers after the post area are no posts")
        << Header + postRun(1, 1) + Footer + postRun(5, 4)
        << QList<QByteArray>{post("post 1")} << Footer + postRun(5, 4);
    // The marker has to be the whole line, byte for byte. These three near misses stay in front of
    // the first post and so belong to no post.
    QTest::newRow("a start marker inside a line, or with blanks, or in other letters, is none")
        << Header + "x<TABLE WIDTH=100%>\r\n<TABLE WIDTH=100%> \r\n<table width=100%>\r\n"
               + postRun(1, 1) + Footer
        << QList<QByteArray>{post("post 1")} << Footer;
    // Has neither a closing table tag nor a rule line. Its range still comes out right because a
    // post ends where the next start marker or the end marker begins, whatever its own markup
    // says.
    const QByteArray edited = "<TABLE WIDTH=100%>\r\n<P>hand-made <B>post</B>\r\n";
    QTest::newRow("a hand-edited post is a post like any other")
        << Header + post("post 2") + edited + post("post 1") + Footer
        << QList<QByteArray>{post("post 2"), edited, post("post 1")} << Footer;
    QTest::newRow("hand-made HTML without a start marker has no posts")
        << QByteArray("<HTML><BODY><TABLE><TR><TD>x</TD></TR></TABLE></BODY></HTML>")
        << QList<QByteArray>{} << QByteArray();
}

void TestBoardIndex::postsFound()
{
    QFETCH(QByteArray, board);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QByteArray, footer);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    QVERIFY(writeFile(path, board));
    // The streaming pass, in pieces far smaller than the board, finds what a look at the
    // whole bytes finds.
    const std::optional<board::BoardIndex> index = board::buildBoardIndex(path);
    // QVERIFY leaves the case when it fails, so the index is not dereferenced below when there is
    // none.
    QVERIFY(index);
    QCOMPARE(index->fileSize, board.size());
    QCOMPARE(postsOf(*index, board), expected);
    QCOMPARE(postsOf(board::indexOfBytes(board), board), expected);
    // Rows without posts carry an empty footer merely as a filler: the hand-made HTML row has
    // bytes in its file but names none here.
    if (!expected.isEmpty())
        QCOMPARE(board.sliced(index->areaEnd()), footer);
}

void TestBoardIndex::followed_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("outcome");
    // Newest first, and compared only when the outcome is Added. The other rows leave it empty.
    QTest::addColumn<QList<QByteArray>>("newPosts");

    using Outcome = board::IndexUpdate::Outcome;
    // Big enough that a whole read would show in the bytes read.
    const QByteArray old = postRun(3000, 1);
    QTest::newRow("one post on top") << Header + old + Footer
                                     << Header + post("new") + old + Footer
                                     << int(Outcome::Added) << QList<QByteArray>{post("new")};
    QTest::newRow("two posts on top")
        << Header + old + Footer << Header + post("b") + post("a") + old + Footer
        << int(Outcome::Added) << QList<QByteArray>{post("b"), post("a")};
    // The newest known post is also the oldest one here, so what is read at the top and at the end
    // of the file can overlap.
    QTest::newRow("the first post on a board of one")
        << Header + post("one") + Footer << Header + post("two") + post("one") + Footer
        << int(Outcome::Added) << QList<QByteArray>{post("two")};
    QTest::newRow("rewritten the same") << Header + old + Footer << Header + old + Footer
                                        << int(Outcome::Unchanged) << QList<QByteArray>{};
    // Post 3000, the newest known one, is gone, so the old index has nothing to join on to,
    // although the 2999 posts below are unchanged.
    QTest::newRow("the newest post edited")
        << Header + old + Footer << Header + post("new") + post("edited") + postRun(2999, 1) + Footer
        << int(Outcome::HeadChanged) << QList<QByteArray>{};
    // "edited" is as long as "post 1", so the old posts keep their total size and every offset
    // still fits. Only the bytes near the file's end show the change.
    QTest::newRow("an old post edited at the bottom")
        << Header + old + Footer << Header + post("new") + postRun(3000, 2) + post("edited") + Footer
        << int(Outcome::HeadChanged) << QList<QByteArray>{};
    QTest::newRow("shortened") << Header + old + Footer << Header + postRun(3000, 2) + Footer
                               << int(Outcome::HeadChanged) << QList<QByteArray>{};
    // Runs from post 5000 to post 1000, so the known newest post 3000 does occur, with 2000 others
    // above it. Finding it is not enough for Added: this board ends in post 1000 where the old one
    // ended in post 1.
    QTest::newRow("replaced by another board")
        << Header + old + Footer << Header + postRun(5000, 1000) + Footer
        << int(Outcome::HeadChanged) << QList<QByteArray>{};
    // The posts are all the same and just lie 15 bytes further down, but what stands above them
    // has changed, so this must not pass as Unchanged.
    QTest::newRow("text put above the posts, no new post")
        << Header + old + Footer << Header + "<P>notice</P>\r\n" + old + Footer
        << int(Outcome::HeadChanged) << QList<QByteArray>{};
    // With no known post to join on to, even a plain first post cannot be reported as Added.
    QTest::newRow("the board had no posts")
        << Header + Footer << Header + post("first") + Footer << int(Outcome::HeadChanged)
        << QList<QByteArray>{};
    // A board without posts is shown whole: looked at unchanged it is not made again, and
    // an edit that keeps its size is still seen, beyond its last few kilobytes too.
    QTest::newRow("no posts, rewritten the same")
        << Header + Footer << Header + Footer << int(Outcome::Unchanged) << QList<QByteArray>{};
    const QByteArray page = "<HTML>\r\n<BODY>\r\n<P>" + QByteArray(20000, 'a') + "</P>\r\n";
    QTest::newRow("no posts, a hand-made page rewritten the same")
        << page + Footer << page + Footer << int(Outcome::Unchanged) << QList<QByteArray>{};
    QByteArray edited = page;
    // The header takes bytes 0 to 15 and the paragraph tag 16 to 18, so byte 20 is the second
    // letter of the text. The page keeps its size and its markup.
    edited[20] = 'b';
    QTest::newRow("no posts, a hand-made page edited at its top, same size")
        << page + Footer << edited + Footer << int(Outcome::HeadChanged) << QList<QByteArray>{};
    // As a share's client hands back a board right after another workstation replaced it;
    // the follower reads it again later.
    QTest::newRow("the end no longer a board's end")
        << Header + old + Footer << Header + post("new") + old + Footer + "junk\r\n"
        << int(Outcome::Failed) << QList<QByteArray>{};
}

void TestBoardIndex::followed()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, outcome);
    QFETCH(QList<QByteArray>, newPosts);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    QVERIFY(writeFile(path, before));
    const std::optional<board::BoardIndex> known = board::buildBoardIndex(path);
    QVERIFY(known);
    // Overwrites the same path, so the index in `known` now describes bytes that are no longer
    // there, which is the state a follower starts from.
    QVERIFY(writeFile(path, after));
    const board::IndexUpdate update = board::updateBoardIndex(*known, path);
    QCOMPARE(int(update.outcome), outcome);
    // New posts, a small read and a grown index are checked for Added alone. For the other
    // outcomes the outcome itself is the whole test.
    if (update.outcome != board::IndexUpdate::Outcome::Added)
        return;
    QCOMPARE(update.newPosts, newPosts);
    // Read: the header, the new posts, the newest known post and a little of the end;
    // never the old posts.
    qsizetype added = 0;
    for (const QByteArray &bytes : newPosts)
        added += bytes.size();
    // The 3000 old posts take 331,893 bytes, far above the 65,536 allowed besides the new posts,
    // so reading them all would fail here.
    QVERIFY2(update.bytesRead <= 64 * 1024 + added, QByteArray::number(update.bytesRead));
    // The index grown in place is the index of the new file, and serves what follows.
    const board::BoardIndex whole = board::indexOfBytes(after);
    QCOMPARE(update.index.postFromEnd, whole.postFromEnd);
    QCOMPARE(postsOf(update.index, after), postsOf(whole, after));
    // Starts from the grown index, not from `known`, so an error left in it by the first update
    // would show in the second. Cutting at the header's size relies on every Added row keeping
    // Header at its top.
    const QByteArray next = Header + post("next") + after.sliced(Header.size());
    QVERIFY(writeFile(path, next));
    const board::IndexUpdate again = board::updateBoardIndex(update.index, path);
    QCOMPARE(again.outcome, board::IndexUpdate::Outcome::Added);
    QCOMPARE(again.newPosts, QList<QByteArray>{post("next")});
}

// Offsets are kept in 4 bytes with their high part apart: across one and several 4 GB
// steps, at a step's first byte and just before it, and a step that no offset falls in.
void TestBoardIndex::offsetsBeyondFourGigabytes()
{
    const qint64 step = qint64(1) << 32;
    // In ascending order, with `step` twice because equal neighbours are allowed. From 2 * step -
    // 1 to 4 * step + 3 the high part jumps from 1 to 4, so steps 2 and 3 hold no offset at all.
    const std::vector<qint64> values{0,        1,        step - 1,     step,         step,
                                     step + 7, 2 * step - 1, 4 * step + 3, 5 * step};
    board::FileOffsets offsets;
    for (const qint64 value : values)
        offsets.push_back(value);
    QCOMPARE(offsets.size(), qsizetype(values.size()));
    QCOMPARE(offsets.values(), values);
    QCOMPARE(offsets.front(), qint64(0));
    QCOMPARE(offsets.back(), 5 * step);
}

// The text the find looks at is that of the page's text nodes, as the engine's parser
// makes them.
void TestBoardIndex::textNodes_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QStringList>("nodes");
    // The blank and the > behind the closing tag are text and stay in the node, so offsets into a
    // post's message count them: "hello" starts at 2.
    QTest::newRow("a post's line") << QByteArray("<FONT COLOR=Red>Ito</FONT> >hello")
                                   << QStringList{"Ito", " >hello"};
    // Decimal 12354 and hexadecimal 3042 are the same character. A reference with an unknown name
    // stays as it was written.
    QTest::newRow("references") << QByteArray("a &lt;b&gt; &amp; &#12354;&#x3042; &zz;")
                                << QStringList{QStringLiteral("a <b> & ああ &zz;")};
    QTest::newRow("named references beyond the common few, one without its semicolon")
        << QByteArray("&hellip;&copy 2024") << QStringList{QStringLiteral("…© 2024")};
    // A < followed by a blank opens no tag, while the line break element does split the text into
    // two nodes.
    QTest::newRow("a lone < is text") << QByteArray("1 < 2<BR>3") << QStringList{"1 < 2", "3"};
    // CR LF becomes a single LF and so does a lone CR. Counting both bytes of a pair would shift
    // the offsets of matches behind it.
    QTest::newRow("line ends read as LF, in one node")
        << QByteArray("ab\r\ncd\re") << QStringList{"ab\ncd\ne"};
    // The second byte of 本 is 0x7b, which alone would be an ASCII brace, so the bytes have to be
    // decoded in pairs.
    QTest::newRow("code page 932") << QByteArray("\x93\xfa\x96\x7b<B>\x8c\xea</B>")
                                   << QStringList{QStringLiteral("日本"), QStringLiteral("語")};
    QTest::newRow("> in a quoted attribute value")
        << QByteArray("<A TITLE=\"a>b\" HREF='c>d'>link</A>") << QStringList{"link"};
    QTest::newRow("a comment with > in it") << QByteArray("a<!-- b > c -->d")
                                           << QStringList{"a", "d"};
    // The < in the script and the > in the style must not be taken for markup, or the y between
    // them would be lost or split.
    QTest::newRow("script and style show no text")
        << QByteArray("<SCRIPT>if (a<b) x();</SCRIPT>y<STYLE>p>b{}</STYLE>")
        << QStringList{"y"};
    // The stray tag is dropped and the text around it joined, so a find for "bc" can match across
    // it.
    QTest::newRow("a stray end tag leaves one node") << QByteArray("ab</SPAN>cd")
                                                    << QStringList{"abcd"};
    // Nested so deep that the parser would take minutes: not parsed, not searched.
    QTest::newRow("hostile nesting") << QByteArray("<B>").repeated(board::MaxStartTags + 1) + "x"
                                     << QStringList{};
}

void TestBoardIndex::textNodes()
{
    QFETCH(QByteArray, html);
    QFETCH(QStringList, nodes);
    QStringList texts;
    for (const board::TextNode &node : board::textNodesOf({html}, board::HtmlContext::Fragment))
        texts.append(node.text);
    QCOMPARE(texts, nodes);
}

void TestBoardIndex::find_data()
{
    QTest::addColumn<QString>("text");
    // One entry for each match, in the order the find gives them: from the top of the page down. A
    // post with two matches appears twice, and numbers count from 0 at the oldest post.
    QTest::addColumn<std::vector<qsizetype>>("posts");
    // Posts 1 (oldest) to 4000; the newest says "Kickoff", the oldest "kickoff" twice.
    QTest::newRow("letter case ignored, several in a post")
        << QStringLiteral("KICKOFF") << std::vector<qsizetype>{3999, 0, 0};
    // The words stand in the font tag of every post, so a find over the raw bytes would give 4000
    // matches or more.
    QTest::newRow("in the markup only: no match")
        << QStringLiteral("font color") << std::vector<qsizetype>{};
    // A match outside the posts has no post number and carries one of two constants instead.
    QTest::newRow("in the footer") << QStringLiteral("the end")
                                   << std::vector<qsizetype>{board::AfterPosts};
    QTest::newRow("in the header") << QStringLiteral("welcome")
                                   << std::vector<qsizetype>{board::BeforePosts};
    // Below this post lie posts 1999 to 2 and the oldest one, 1999 in all, so its number is 1999.
    QTest::newRow("Japanese") << QStringLiteral("日本") << std::vector<qsizetype>{1999};
}

void TestBoardIndex::find()
{
    QFETCH(QString, text);
    QFETCH(std::vector<qsizetype>, posts);
    QByteArray board = "<HTML>\r\n<BODY>\r\n<P>Welcome</P>\r\n" + post("Kickoff");
    // Makes the count come out at 4000: one post on top, 1999 in the first run, the Japanese one,
    // 1998 in the second run and the oldest.
    board += postRun(3998, 2000) + post("\x93\xfa\x96\x7b") + postRun(1999, 2);
    board += post("kickoff and kickoff") + "</BODY>\r\n<P>the end</P>\r\n</HTML>\r\n";
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("BBS.htm"));
    QVERIFY(writeFile(path, board));
    const std::optional<board::BoardIndex> index = board::buildBoardIndex(path);
    QVERIFY(index);
    QCOMPARE(index->postCount(), 4000);
    // The last argument is the number of the oldest among the HeadPosts newest posts. Matches are
    // expected on both sides of it, in post 3999 as well as in post 0.
    const auto matches =
        board::findInBoard(*index, path, text, index->postCount() - board::HeadPosts);
    QVERIFY(matches);
    std::vector<qsizetype> found;
    for (const board::BoardMatch &match : *matches)
        found.push_back(match.post);
    QCOMPARE(found, posts);
}

// The index, the follower's read, a block and the find need of the board's folder only
// what the folder interface offers: a folder that is no file system serves them all.
void TestBoardIndex::readsThroughItsFolder()
{
    // Shared because the BoardFile below holds the folder too. This pointer keeps its full type so
    // that the test can change the board behind the readers' backs.
    auto folder = std::make_shared<MemoryFolder>();
    folder->board = Header + postRun(300, 1) + post("kickoff") + Footer;
    const board::BoardFile file{folder, QStringLiteral("BBS.htm")};
    const std::optional<board::BoardIndex> index = board::buildBoardIndex(file);
    QVERIFY(index);
    QCOMPARE(index->postCount(), 301);
    // This post occurs once in the board, so a plain search of the bytes gives its start
    // independently of the index.
    QCOMPARE(index->postStart(0), folder->board.indexOf(post("kickoff")));

    const auto found = board::findInBoard(*index, file, QStringLiteral("KICKOFF"),
                                          index->postCount() - board::HeadPosts);
    QVERIFY(found);
    QCOMPARE(found->size(), size_t(1));
    QCOMPARE(found->front().post, qsizetype(0));
    // Takes the same head boundary as the find, so that the match is placed on the same division
    // of the board.
    const auto place = board::placeOfMatch(*index, file, index->postCount() - board::HeadPosts,
                                           found->front());
    QVERIFY(place);
    // Comparing with a filled optional rejects a place without a block as well as one in another
    // block.
    QCOMPARE(place->block, std::optional<qsizetype>(0));
    // The offset counts within the text node, " >kickoff", and 7 is the length of the word. The
    // node keeps the board's own letter case although the find was for capitals.
    QCOMPARE(place->node.text.mid(place->offset, 7), QStringLiteral("kickoff"));
    QCOMPARE(board::readBoardRange(file, index->postStart(0), index->postEnd(0)),
             std::optional<QByteArray>(post("kickoff")));

    // Another workstation's post on top, the board replaced.
    folder->board = Header + post("newest") + folder->board.sliced(Header.size());
    // Changing the bytes does not change the number by itself. Raising it makes the board look
    // like another file put in the old one's place.
    ++folder->version;
    const board::IndexUpdate update = board::updateBoardIndex(*index, file);
    QCOMPARE(update.outcome, board::IndexUpdate::Outcome::Added);
    QCOMPARE(update.newPosts, QList<QByteArray>{post("newest")});
    // The folder answers for nothing else: no file, no read.
    QVERIFY(!board::buildBoardIndex(board::BoardFile{folder, QStringLiteral("other.htm")}));
}

// Runs with a core application and no GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestBoardIndex)
#include "tst_board_index.moc"
