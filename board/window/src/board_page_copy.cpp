// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_page_copy.h"

#include "board_page.h"
#include "folder_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <mutex>

namespace board {
namespace {

const QString FolderPrefix = QStringLiteral("zepachat-board-");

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

void BoardPageCopy::prepare(const QString &realPath, const std::function<void()> &done)
{
    QString folderPath = QFileInfo(realPath).absolutePath();
    if (!folderPath.endsWith(QLatin1Char('/')))
        folderPath += QLatin1Char('/');
    const QUrl folder = QUrl::fromLocalFile(folderPath);
    QPointer<BoardPageCopy> self(this);
    const quint64 page = ++m_pagesAsked;
    // A copy asked for after this one makes this one's state no longer count; the view
    // still hears that this one is written.
    auto deliver = [self](BoardPageState state, const std::function<void()> &then) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, then, state = std::move(state)] {
                if (!self)
                    return;
                const bool current = state.page == self->m_pagesAsked;
                if (current)
                    self->m_state = state;
                if (current || !state.indexPending)
                    then();
            },
            Qt::QueuedConnection);
    };
    // A board on a share can take its time; the window goes on meanwhile.
    m_writer.start([self, done, deliver, realPath, folder, page, copyPath = m_path] {
        BoardPageState state;
        state.realPath = realPath;
        state.page = page;
        auto write = [&copyPath](const QByteArray &bytes) {
            QSaveFile copy(copyPath);
            if (copy.open(QIODevice::WriteOnly))
                copy.write(bytes);
            copy.commit();
        };
        if (copyPath.isEmpty()) {
            deliver(state, done);
            return;
        }
        // A big board: its newest posts first, the index after.
        const QFileInfo info(realPath);
        if (info.size() > IndexFirstLimit) {
            if (const std::optional<qint64> headEnd = startOfPostBelowNewest(realPath, HeadPosts)) {
                if (const std::optional<QByteArray> head = readBoardRange(realPath, 0, *headEnd)) {
                    write(windowedBoardPage(*head, 0, {}, folder, page));
                    state.windowed = true;
                    state.indexPending = true;
                    deliver(state, done);
                    std::optional<BoardIndex> index = buildBoardIndex(realPath);
                    state.indexPending = false;
                    const qsizetype older =
                        index ? std::max<qsizetype>(0, index->postCount() - HeadPosts) : 0;
                    std::optional<QByteArray> footer;
                    // The file changed between the two reads when the index does not find
                    // the page's newest posts where the copy had them: the follower then
                    // reads it again.
                    if (index && older > 0 && index->postStart(older - 1) == *headEnd)
                        footer = readBoardRange(realPath, index->areaEnd(), index->fileSize);
                    if (footer) {
                        state.olderPosts = older;
                        state.pagePosts = index->postCount();
                        state.footer = *footer;
                        state.index = std::make_shared<const BoardIndex>(std::move(*index));
                    }
                    deliver(state, [self, page] {
                        if (page == self->m_state.page)
                            Q_EMIT self->indexed();
                    });
                    return;
                }
            }
        }
        std::optional<BoardIndex> index = buildBoardIndex(realPath);
        if (index && index->postCount() > 0) {
            const qsizetype older = std::max<qsizetype>(0, index->postCount() - HeadPosts);
            const qint64 headEnd = older > 0 ? index->postStart(older - 1) : index->areaEnd();
            const std::optional<QByteArray> head = readBoardRange(realPath, 0, headEnd);
            const std::optional<QByteArray> footer =
                readBoardRange(realPath, index->areaEnd(), index->fileSize);
            if (head && footer) {
                state.windowed = true;
                state.laidOut = true;
                state.olderPosts = older;
                state.pagePosts = index->postCount();
                write(windowedBoardPage(*head, older, *footer, folder, page));
                state.index = std::make_shared<const BoardIndex>(std::move(*index));
            } else {
                QFile::remove(copyPath);
            }
        } else {
            // A board that is a link out of its folder is not shown (folder_file.h).
            QFile board;
            if (!platform::FolderFile::openForReading(realPath).moveInto(board)) {
                QFile::remove(copyPath);
            } else {
                write(board.size() > WholePageLimit ? tooBigNotice()
                                                    : servedBoardPage(board.readAll(), folder));
                // A board without posts: any change is told by a whole read.
                if (index)
                    state.index = std::make_shared<const BoardIndex>(std::move(*index));
            }
        }
        deliver(state, done);
    });
}

} // namespace board
