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
    // A board on a share can take its time; the window goes on meanwhile.
    m_writer.start([self, done, realPath, folder, copyPath = m_path] {
        // A board that is a link out of its folder is not shown (folder_file.h).
        QFile board;
        if (copyPath.isEmpty()) {
        } else if (platform::FolderFile::openForReading(realPath).moveInto(board)) {
            QSaveFile copy(copyPath);
            if (copy.open(QIODevice::WriteOnly))
                copy.write(servedBoardPage(board.readAll(), folder));
            copy.commit();
        } else {
            QFile::remove(copyPath);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done] {
                if (self)
                    done();
            },
            Qt::QueuedConnection);
    });
}

} // namespace board
