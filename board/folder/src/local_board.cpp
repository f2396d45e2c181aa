// SPDX-License-Identifier: GPL-3.0-or-later
// The board on this computer's file system: the path text resolved (letter case, the
// mounts of a share name), its folder, and the board's name there.
#include "board_folder_opener.h"

#include "folder_log.h"
#include "path_resolver.h"

#include <QFileInfo>

namespace board {
namespace {

using platform::FolderError;

OpenedFolder problem(FolderProblem why)
{
    OpenedFolder opened;
    opened.problem = why;
    return opened;
}

} // namespace

OpenedFolder openLocalBoard(const QString &boardText)
{
    const QFileInfo path(platform::resolvePath(boardText));
    const QFileInfo folderPath(path.absolutePath());
    if (!folderPath.isDir())
        return problem(FolderProblem::NoSuchFolder);
    OpenedFolder opened;
    opened.folder = platform::localBoardFolder(folderPath.canonicalFilePath());
    opened.name = path.fileName();
    QString resolved;
    const platform::FolderResult found = opened.folder->resolveName(opened.name, resolved);
    if (found.error == FolderError::NotOrdinary) {
        qCWarning(folderLog, "Not using %s: a link out of its folder, to nothing or to a folder, "
                             "or no ordinary file",
                  qUtf8Printable(opened.folder->location(opened.name)));
        return problem(FolderProblem::NotUsable);
    }
    if (found)
        opened.name = resolved;
    return opened;
}

} // namespace board
