// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_page_copy.h"

#include "board_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>

#include <mutex>

namespace board {
namespace {

const QString FolderPrefix = QStringLiteral("zepachat-board-");

Q_LOGGING_CATEGORY(boardPageLog, "zepa.board", QtWarningMsg)

} // namespace

BoardPageCopy::BoardPageCopy(QObject *parent)
    : QObject(parent), m_folder(QDir::tempPath(), FolderPrefix)
{
    // The name the engine shows for the page, on its page for a missing file too.
    if (m_folder.isValid())
        m_path = m_folder.filePath(QStringLiteral("BBS.htm"));
    m_writer.setMaxThreadCount(1);
    // Before the first copy, on the writer: a full temporary folder takes its time.
    static std::once_flag leftoversRemoved;
    std::call_once(leftoversRemoved, [this] {
        m_writer.start([parent = QDir::tempPath()] {
            platform::PrivateTempFolder::removeLeftovers(parent, FolderPrefix);
        });
    });
}

BoardPageCopy::~BoardPageCopy()
{
    m_writer.waitForDone();
}

QUrl BoardPageCopy::pageUrl() const
{
    return m_path.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_path);
}

namespace {

// One copy to write: of which board, for which page, into which file.
struct CopyJob
{
    QString realPath;
    BoardOpener opener;
    BoardFile board;
    QUrl folder;
    QString location;
    quint64 page = 0;
    QString copyPath;
    // Hands a state to the window's thread; `then` runs there unless a later copy was
    // asked for meanwhile.
    std::function<void(BoardPageState, std::function<void()>)> deliver;
    std::function<void()> done;
    std::function<void()> indexed;

    void write(const QByteArray &bytes) const
    {
        QSaveFile copy(copyPath);
        if (copy.open(QIODevice::WriteOnly))
            copy.write(bytes);
        copy.commit();
    }
    // The program's own page in the board's place, telling why.
    void missingPage(BoardPageState &state, BoardMissing missing) const
    {
        state.missing = missing;
        write(boardMissingPage(missing, location));
    }
    BoardPageState startState() const
    {
        BoardPageState state;
        state.realPath = realPath;
        state.board = board;
        state.page = page;
        return state;
    }
};

// The page of a board read whole: its newest posts and the stand-ins of the blocks when it
// has posts, the board itself otherwise.
void copyFromBytes(const CopyJob &job, BoardPageState &state, const QByteArray &board)
{
    BoardIndex index = indexOfBytes(board);
    if (index.postCount() == 0) {
        job.write(servedBoardPage(board, job.folder));
        // A board without posts: any change is told by a whole read.
        state.index = std::make_shared<const BoardIndex>(std::move(index));
        return;
    }
    const qsizetype older = std::max<qsizetype>(0, index.postCount() - HeadPosts);
    const qint64 headEnd = older > 0 ? index.postStart(older - 1) : index.areaEnd();
    state.windowed = true;
    state.laidOut = true;
    state.olderPosts = older;
    state.pagePosts = index.postCount();
    job.write(windowedBoardPage(QByteArrayView(board).first(headEnd), older,
                                QByteArrayView(board).sliced(index.areaEnd()), job.folder, job.page));
    state.index = std::make_shared<const BoardIndex>(std::move(index));
}

// A big board of more posts than the page holds: the page of its top goes to the window
// first, the index and the stand-ins after, from the same open file.
void copyHeadFirst(const CopyJob &job, BoardReader &reader, const QByteArray &head)
{
    BoardPageState state = job.startState();
    job.write(windowedBoardPage(head, 0, {}, job.folder, job.page));
    state.windowed = true;
    state.indexPending = true;
    job.deliver(state, job.done);
    std::optional<BoardIndex> index = reader.index();
    state.indexPending = false;
    const qsizetype older = index ? std::max<qsizetype>(0, index->postCount() - HeadPosts) : 0;
    std::optional<QByteArray> footer;
    if (index && older > 0 && index->postStart(older - 1) == head.size())
        footer = reader.readRange(index->areaEnd(), index->fileSize);
    // Otherwise the follower finds the page without an index and has it made again.
    if (footer) {
        state.olderPosts = older;
        state.pagePosts = index->postCount();
        state.footer = *footer;
        state.index = std::make_shared<const BoardIndex>(std::move(*index));
    }
    job.deliver(state, job.indexed);
}

// A big board that the page holds whole or with few posts: indexed first.
void copyIndexedFirst(const CopyJob &job, BoardPageState &state, BoardReader &reader)
{
    const std::optional<BoardIndex> index = reader.index();
    if (!index) {
        job.missingPage(state, BoardMissing::NotReadable);
        return;
    }
    if (index->postCount() == 0) {
        const std::optional<QByteArray> board = reader.size() > BoardPageCopy::WholePageLimit
                                                    ? std::optional<QByteArray>(tooBigNotice())
                                                    : reader.readRange(0, reader.size());
        if (!board) {
            job.missingPage(state, BoardMissing::NotReadable);
            return;
        }
        job.write(reader.size() > BoardPageCopy::WholePageLimit ? *board
                                                                : servedBoardPage(*board, job.folder));
        state.index = std::make_shared<const BoardIndex>(*index);
        return;
    }
    const std::optional<QByteArray> board = reader.readRange(0, index->fileSize);
    if (!board) {
        job.missingPage(state, BoardMissing::NotReadable);
        return;
    }
    copyFromBytes(job, state, *board);
}

void writeCopy(CopyJob job)
{
    const BoardOpening opening = job.opener(job.realPath);
    job.board = opening.board;
    job.folder = opening.folderUrl;
    job.location = opening.location;
    job.realPath = opening.location;
    BoardPageState state = job.startState();
    if (job.copyPath.isEmpty()) {
        job.deliver(state, job.done);
        return;
    }
    // A board that is a link out of its folder is not shown (folder_file.h).
    std::optional<BoardReader> reader;
    if (job.board.folder)
        reader = BoardReader::open(job.board);
    if (!job.board.folder) {
        job.missingPage(state, opening.missing);
    } else if (!reader) {
        job.missingPage(state, whyBoardMissing(*job.board.folder, job.board.name));
    } else if (reader->size() <= BoardPageCopy::IndexFirstLimit) {
        if (const std::optional<QByteArray> board = reader->readWhole())
            copyFromBytes(job, state, *board);
        else // read short: shown as read, without an index, so the follower reads it again
            job.write(servedBoardPage(reader->readWhatIsThere(), job.folder));
    } else if (const std::optional<QByteArray> head = reader->readHead(HeadPosts)) {
        copyHeadFirst(job, *reader, *head);
        return;
    } else {
        copyIndexedFirst(job, state, *reader);
    }
    job.deliver(state, job.done);
}

} // namespace

void BoardPageCopy::prepare(const QString &realPath, const std::function<void()> &done)
{
    QPointer<BoardPageCopy> self(this);
    const quint64 page = ++m_pagesAsked;
    // Where the source text was resolved, the kind of folder is chosen: on the writer,
    // since a share may take its time to answer.
    CopyJob job{realPath, m_opener, {}, {}, {}, page, m_path, {}, done, {}};
    // A copy asked for after this one makes this one's state no longer count; the view
    // still hears that this one is written.
    job.deliver = [self](BoardPageState state, const std::function<void()> &then) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, then, state = std::move(state)] {
                if (!self)
                    return;
                const bool current = state.page == self->m_pagesAsked;
                if (current && state.missing != self->m_state.missing
                    && state.missing != BoardMissing::None)
                    // The window tells the user; the log only when asked for.
                    qCInfo(boardPageLog, "The board is not shown: %s (%s)",
                              qUtf8Printable(boardMissingReason(state.missing)),
                              qUtf8Printable(state.realPath));
                if (current)
                    self->m_state = state;
                if (current || !state.indexPending)
                    then();
            },
            Qt::QueuedConnection);
    };
    job.indexed = [self, page] {
        if (page == self->m_state.page)
            Q_EMIT self->indexed();
    };
    // A board on a share can take its time; the window goes on meanwhile.
    m_writer.start([job = std::move(job)] { writeCopy(job); });
}

} // namespace board
