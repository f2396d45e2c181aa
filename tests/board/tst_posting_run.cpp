// SPDX-License-Identifier: GPL-3.0-or-later
// One post's run, step by step, on a board folder in memory and a fake clock: the lock
// free or left stale, a writer without the lock at work on the board, a folder that takes
// no new entry with and without a lock of the board itself, and boards that are not to be
// written. Every row is the board's bytes and the folder's entries after the post.

#include "board_format.h"
#include "board_post.h"
#include "board_test_support.h"
#include "directory_lock_probe.h"
#include "fake_board_folder.h"
#include "fake_clock.h"

#include <QTest>

#include <cerrno>

using namespace std::chrono_literals;
using board::PostResult;
using testing::Footer;
using testing::Header;

namespace {

enum class Case {
    FreeLock,
    StaleLock,
    ChangedWhileRead,
    LocklessPostIntoOldBoard,
    ReadOnlyFolderWithFileLock,
    ReadOnlyFolderWithoutFileLock,
    HardLinkedBoard,
    FifoBeforeInPlaceWrite,
    ReadOnlyBoard,
    NewBoardCannotMoveIn,
    NewBoardStillHeldWhenDiscarded,
    OldBoardCannotMoveAside,
    CopiedOnServer,
    CopiedOnServerLineEndsMended,
};

const QString Board = QStringLiteral("BBS.htm");

QByteArray post(const char *name, const char *message)
{
    return testing::postBytes({}, QByteArray("<FONT COLOR=Blue>") + name + "</FONT> >" + message);
}

const QByteArray Ito = post("Ito", "Good morning");
const QByteArray Sato = post("Sato", "Lunch at noon");
const QByteArray Kato = post("Kato", "Tea"); // a writer's that takes no lock
const QByteArray OldBoard = Header + Ito + Footer;

} // namespace

Q_DECLARE_METATYPE(Case)

class TestPostingRun : public QObject
{
    Q_OBJECT

    testing::FakeClock clock;

    // Left by a poster of another computer a minute ago by the server's clock.
    static void plantStaleLock(testing::FakeBoardFolder &folder)
    {
        const qint64 then = folder.serverNowNs() - std::chrono::nanoseconds(60s).count();
        folder.putFolder(QLatin1String(board::LockName), then);
        const platform::LockHolder gone{"there", 200, 7};
        folder.putFile(QLatin1String(board::LockName) + u'/'
                           + QString::fromLatin1(
                               platform::DirectoryLockProbe::holderFileName(gone, "t0k3n", 3)),
                       then);
    }

    // Sets the folder up for the case, with the hooks that play the other workstation.
    void prepare(Case which, testing::FakeBoardFolder &folder)
    {
        const auto board = folder.put(Board, OldBoard);
        switch (which) {
        case Case::FreeLock:
            break;
        case Case::StaleLock:
            plantStaleLock(folder);
            break;
        case Case::ChangedWhileRead:
            // Rewritten in place with its own post as this poster reads it.
            folder.before = [&folder, done = false](const char *call, const QString &name) mutable {
                if (!done && qstrcmp(call, "openForReading") == 0 && name == Board) {
                    done = true;
                    folder.rewrite(Board, Header + Kato + Ito + Footer);
                }
            };
            break;
        case Case::LocklessPostIntoOldBoard:
            // That writer opened the old board before it was moved aside, and writes its
            // post into it after.
            folder.before = [&folder, done = false](const char *call, const QString &name) mutable {
                if (!done && qstrcmp(call, "rename") == 0 && name.startsWith(u".BBS.htm.new-")) {
                    done = true;
                    folder.rewrite(u".BBS.htm.old"_qs, Header + Kato + Ito + Footer);
                }
            };
            break;
        case Case::ReadOnlyFolderWithFileLock:
            folder.takesNewEntries = false;
            break;
        case Case::ReadOnlyFolderWithoutFileLock:
            folder.takesNewEntries = false;
            folder.grantsFileLock = false;
            break;
        case Case::HardLinkedBoard:
            folder.takesNewEntries = false;
            board->links = 2;
            break;
        case Case::FifoBeforeInPlaceWrite:
            folder.takesNewEntries = false;
            folder.before = [&folder, done = false](const char *call, const QString &) mutable {
                if (!done && qstrcmp(call, "openForWritingInPlace") == 0) {
                    done = true;
                    folder.putFifo(Board);
                }
            };
            break;
        case Case::ReadOnlyBoard:
            board->readOnly = true;
            break;
        case Case::NewBoardCannotMoveIn:
            folder.failingRenames.insert(u".BBS.htm.new-*"_qs,
                                         {platform::FolderError::Failed, EIO});
            break;
        case Case::NewBoardStillHeldWhenDiscarded:
            // The share's client still closes the new board for a moment after its close:
            // the first removal is refused as held open.
            folder.failingRenames.insert(u".BBS.htm.new-*"_qs,
                                         {platform::FolderError::Failed, EIO});
            folder.before = [&folder, held = QString()](const char *call,
                                                        const QString &name) mutable {
                if (held.isEmpty() && qstrcmp(call, "remove") == 0
                    && name.startsWith(u".BBS.htm.new-")) {
                    held = name;
                    ++folder.node(held)->openCount;
                } else if (!held.isEmpty() && folder.node(held)
                           && folder.node(held)->openCount > 0) {
                    --folder.node(held)->openCount;
                }
            };
            break;
        case Case::OldBoardCannotMoveAside:
            folder.failingRenames.insert(Board, {platform::FolderError::Failed, EIO});
            break;
        case Case::CopiedOnServer:
            folder.copyOnServer = true;
            break;
        case Case::CopiedOnServerLineEndsMended:
            folder.copyOnServer = true;
            // A post whose lines end in CR alone, as another program may have written it.
            folder.rewrite(Board, Header + QByteArray(Ito).replace("\r\n", "\r") + Footer);
            break;
        }
    }

private Q_SLOTS:
    void run_data();
    void run();
    void nextPostOnServerCopy_data();
    void nextPostOnServerCopy();
};

void TestPostingRun::run_data()
{
    QTest::addColumn<Case>("which");
    QTest::addColumn<PostResult>("result");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("tookOver");

    const QByteArray posted = Header + Sato + Ito + Footer;
    QTest::newRow("free lock") << Case::FreeLock << PostResult::Posted << posted << false;
    QTest::newRow("stale lock of a poster gone: taken over")
        << Case::StaleLock << PostResult::Posted << posted << true;
    QTest::newRow("rewritten without the lock while read: read again once it stands still")
        << Case::ChangedWhileRead << PostResult::Posted << Header + Sato + Kato + Ito + Footer
        << false;
    // On top of the board this poster wrote: that writer's post came after it.
    QTest::newRow("a lockless writer's post into the old board: put back once")
        << Case::LocklessPostIntoOldBoard << PostResult::Posted
        << Header + Kato + Sato + Ito + Footer << false;
    QTest::newRow("read-only folder, the board's own lock granted: rewritten in place")
        << Case::ReadOnlyFolderWithFileLock << PostResult::Posted << posted << false;
    QTest::newRow("read-only folder, no lock of the board: refused, nothing written")
        << Case::ReadOnlyFolderWithoutFileLock << PostResult::BoardNotWritable << OldBoard << false;
    QTest::newRow("read-only folder, the board a second name of another file: refused")
        << Case::HardLinkedBoard << PostResult::BoardNotWritable << OldBoard << false;
    QTest::newRow("read-only folder, a FIFO put in the board's place: refused")
        << Case::FifoBeforeInPlaceWrite << PostResult::BoardNotWritable << QByteArray() << false;
    QTest::newRow("read-only board in a writable folder: refused, kept read-only")
        << Case::ReadOnlyBoard << PostResult::BoardNotWritable << OldBoard << false;
    QTest::newRow("the new board cannot move in: the old one is put back")
        << Case::NewBoardCannotMoveIn << PostResult::BoardNotWritable << OldBoard << false;
    QTest::newRow("the new board still held when discarded: removed a moment later")
        << Case::NewBoardStillHeldWhenDiscarded << PostResult::BoardNotWritable << OldBoard << false;
    QTest::newRow("the old board cannot move aside: nothing changes")
        << Case::OldBoardCannotMoveAside << PostResult::BoardNotWritable << OldBoard << false;
    QTest::newRow("a folder that copies on the server: the old posts copied there")
        << Case::CopiedOnServer << PostResult::Posted << posted << false;
    QTest::newRow("copies on the server, but line ends to mend: written through")
        << Case::CopiedOnServerLineEndsMended << PostResult::Posted << posted << false;
}

void TestPostingRun::run()
{
    QFETCH(Case, which);
    QFETCH(PostResult, result);
    QFETCH(QByteArray, after);
    QFETCH(bool, tookOver);

    clock.reset();
    auto folder = std::make_shared<testing::FakeBoardFolder>(clock);
    prepare(which, *folder);
    const quint64 number = folder->node(Board)->number;
    board::PosterMemory memory;
    const board::Post ours{u"\\\\server\\log\\BBS.htm"_qs, Header + Sato};
    const auto place = [folder](const QString &) {
        return std::optional<board::BoardPlace>({folder, Board});
    };

    board::PostDetails details;
    QList<PostResult> told;
    QCOMPARE(board::BoardPost(ours, board::PostTimes{}, clock, place, memory)
                 .run(details, [&](PostResult r) { told << r; }),
             result);
    QCOMPARE(told, QList<PostResult>{result});
    QCOMPARE(folder->bytes(Board), after);
    QCOMPARE(details.tookOver, tookOver);
    // The lock released, no new board nor recovery copy left.
    QCOMPARE(folder->names(), QStringList{Board});
    if (which == Case::ReadOnlyFolderWithFileLock)
        QCOMPARE(folder->node(Board)->number, number); // the same file, written in place
    if (which == Case::ReadOnlyBoard)
        QVERIFY(folder->node(Board)->readOnly);
    QCOMPARE(folder->serverCopies, which == Case::CopiedOnServer ? 1 : 0);
    // Nothing waited for longer than the post's times allow (the clock is the fake one).
    QVERIFY(clock.elapsed() < board::PostTimes{}.lockTimeout * 2);
}

void TestPostingRun::nextPostOnServerCopy_data()
{
    // What happens to the board between this poster's two posts.
    QTest::addColumn<QString>("between");
    QTest::addColumn<QByteArray>("after");

    const QByteArray Tea = post("Sato", "Tea at three");
    // The board as the first post left it, its bytes changed behind the folder's back with
    // its size, stamp and number kept: only a post that trusts its memory copies it as is.
    QTest::newRow("as this poster left it: its post area not read again")
        << u"bytes behind the stamp"_qs
        << Header + Tea + Sato + QByteArray("</BODY>\r\n").leftJustified(Ito.size(), ' ') + Footer;
    QTest::newRow("another client's post since: read, its end marker counts")
        << u"end marker"_qs << Header + Tea + Kato + Footer;
    QTest::newRow("another client's rewrite since: read, its line ends mended")
        << u"line ends"_qs << Header + Tea + Kato + Sato + Ito + Footer;
    QTest::newRow("a rewrite in place that cuts the board during the copy: posted after it")
        << u"cut during the copy"_qs << Header + Tea + Kato + Sato + Ito + Footer;
}

// A folder that copies on the server, two posts of one poster in a row.
void TestPostingRun::nextPostOnServerCopy()
{
    QFETCH(QString, between);
    QFETCH(QByteArray, after);

    clock.reset();
    auto folder = std::make_shared<testing::FakeBoardFolder>(clock);
    folder->copyOnServer = true;
    folder->put(Board, OldBoard);
    board::PosterMemory memory;
    const auto place = [folder](const QString &) {
        return std::optional<board::BoardPlace>({folder, Board});
    };
    const auto postOf = [&](const QByteArray &own) {
        board::PostDetails details;
        const board::Post ours{u"\\\\server\\log\\BBS.htm"_qs, Header + own};
        return board::BoardPost(ours, board::PostTimes{}, clock, place, memory)
            .run(details, [](PostResult) {});
    };
    QCOMPARE(postOf(Sato), PostResult::Posted);
    QCOMPARE(folder->bytes(Board), Header + Sato + Ito + Footer);
    if (between == u"bytes behind the stamp") {
        QByteArray &bytes = folder->node(Board)->bytes;
        bytes.replace(bytes.indexOf(Ito), Ito.size(),
                      QByteArray("</BODY>\r\n").leftJustified(Ito.size(), ' '));
    } else if (between == u"cut during the copy") {
        // A writer without the lock empties the board and writes its head while the server
        // copies the old posts (the copy ends short), and is done by the next look.
        folder->before = [&folder, stage = 0](const char *call, const QString &name) mutable {
            if (stage == 0 && qstrcmp(call, "appendCopy") == 0) {
                folder->rewrite(Board, Header + Kato);
                stage = 1;
            } else if (stage == 1 && qstrcmp(call, "describe") == 0 && name == Board) {
                folder->rewrite(Board, Header + Kato + Sato + Ito + Footer);
                stage = 2;
            }
        };
    } else if (between == u"end marker") {
        folder->rewrite(Board, Header + Kato + "</BODY>\r\n" + Sato + Ito + Footer);
    } else {
        folder->rewrite(Board, Header + QByteArray(Kato).replace("\r\n", "\r") + Sato + Ito + Footer);
    }
    clock.sleep(std::chrono::seconds(1));
    QCOMPARE(postOf(post("Sato", "Tea at three")), PostResult::Posted);
    QCOMPARE(folder->bytes(Board), after);
    QCOMPARE(folder->names(), QStringList{Board});
}

QTEST_GUILESS_MAIN(TestPostingRun)
#include "tst_posting_run.moc"
