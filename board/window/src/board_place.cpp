// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_place.h"

#include "board_folder.h"
#include "board_folder_opener.h"
#include "share_name.h"

#include <QFileInfo>

namespace board {
namespace {

// Turns the text that names a board into a BoardOpening: the folder and name it is read through,
// the location shown for it and the base of its relative addresses. A local path goes through
// localBoardOpening. A share name is checked and split by boardShareFolder, while
// shareBoardOpening reaches its folder through the opener. When that fails, the folder's problem
// is mapped to the reason carried in the result, whose board then has no folder.
BoardMissing missingFor(FolderProblem problem)
{
    switch (problem) {
    case FolderProblem::None:
        return BoardMissing::None;
    case FolderProblem::ServerUnreachable:
        return BoardMissing::Unreachable;
    case FolderProblem::LoginRefused:
        return BoardMissing::LoginRefused;
    case FolderProblem::LoginCancelled:
        return BoardMissing::LoginCancelled;
    case FolderProblem::NoSuchShare:
        return BoardMissing::NoSuchShare;
    case FolderProblem::NoSuchFolder:
        return BoardMissing::NoSuchFolder;
    case FolderProblem::NotUsable:
        return BoardMissing::NotReadable;
    }
    // Reached only by a value that no case names; it counts as not readable.
    return BoardMissing::NotReadable;
}

} // namespace

BoardOpening localBoardOpening(const QString &realPath)
{
    QString folderPath = QFileInfo(realPath).absolutePath();
    // A relative address replaces what follows the last slash of its base: without the slash,
    // "a.png" against /data/log would become /data/a.png. The root folder already ends in one.
    if (!folderPath.endsWith(QLatin1Char('/')))
        folderPath += QLatin1Char('/');
    return {BoardFile::local(realPath), realPath, QUrl::fromLocalFile(folderPath), {}};
}

std::optional<platform::ShareAddress> boardShareFolder(const QString &boardText)
{
    platform::ShareNameParse parsed = platform::parseShareName(boardText);
    // The folders include the board's own name as the last part, so an empty list has nothing to
    // remove below.
    if (parsed.status != platform::ShareNameStatus::Valid || parsed.address.folders.isEmpty())
        return std::nullopt;
    parsed.address.folders.removeLast(); // the board's own name
    return parsed.address;
}

QUrl shareBoardUrl(const QString &boardText)
{
    const std::optional<platform::ShareAddress> folder = boardShareFolder(boardText);
    return folder ? QUrl(folder->displayUrl(QStringLiteral("BBS.htm"))) : QUrl();
}

BoardOpening shareBoardOpening(const BoardFolderOpener &opener, const QString &boardText)
{
    const OpenedFolder opened = opener.openForBoard(boardText);
    const QUrl shown = shareBoardUrl(boardText);
    if (!opened.ok())
        return {{}, shown.toString(), {}, missingFor(opened.problem)};
    // The engine reads no share: relative addresses in the board lead nowhere it loads.
    const QString location = opened.folder->location(opened.name);
    return {{opened.folder, opened.name}, location, QUrl(opened.folder->location({}) + u'/'), {}};
}

} // namespace board
