// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_missing.h"

#include "board_folder.h"

namespace board {

// Finds out why a board cannot be shown and turns that reason into a Japanese sentence and a small
// HTML page. whyBoardMissing asks the folder about the file first, and about the folder itself
// only when the file is missing. It never gives None, the login reasons or NoSuchShare, so those
// must come from the caller. The functions share no state.
QString boardMissingReason(BoardMissing missing)
{
    switch (missing) {
    case BoardMissing::None:
        return {};
    case BoardMissing::Unreachable:
        return QStringLiteral("掲示板のあるサーバーに接続できません。");
    case BoardMissing::LoginRefused:
        return QStringLiteral("掲示板のある共有へのログインが拒否されました。");
    case BoardMissing::LoginCancelled:
        return QStringLiteral("掲示板のある共有へのログインが取り消されました。");
    case BoardMissing::NoSuchShare:
        return QStringLiteral("掲示板のある共有がサーバーにありません。");
    case BoardMissing::NoSuchFolder:
        return QStringLiteral("掲示板のフォルダーが見つかりません。");
    case BoardMissing::NoBoardFile:
        return QStringLiteral("掲示板のファイル (BBS.htm) がフォルダーにありません。");
    case BoardMissing::NotReadable:
        return QStringLiteral("掲示板のファイルを読み込めません。");
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about an unhandled one.
    return {};
}

QByteArray boardMissingPage(BoardMissing missing, const QString &location)
{
    // Both texts go into one arg() call, so a "%1" within the location stays as it is.
    return QStringLiteral("<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src "
                          "'none'\"><title>掲示板を表示できません</title></head><body>"
                          "<h3>掲示板を表示できません</h3><p>%1</p><p>場所: %2</p>"
                          "<p>掲示板が見えるようになると、ここに自動で表示されます。</p>"
                          "</body></html>")
        .arg(boardMissingReason(missing).toHtmlEscaped(), location.toHtmlEscaped())
        .toUtf8();
}

BoardMissing whyBoardMissing(platform::BoardFolder &folder, const QString &name)
{
    platform::EntryState state;
    const platform::FolderResult board = folder.describe(name, state);
    // The entry exists, so what failed was opening or reading it.
    if (board.ok())
        return BoardMissing::NotReadable;
    if (board.error != platform::FolderError::Missing)
        return board.error == platform::FolderError::Failed ? BoardMissing::Unreachable
                                                            : BoardMissing::NotReadable;
    // The empty name stands for the folder itself.
    platform::EntryState folderState;
    const platform::FolderResult there = folder.describe(QString(), folderState);
    // The connection can drop between the two questions, so failure is checked again.
    if (there.error == platform::FolderError::Failed)
        return BoardMissing::Unreachable;
    // Something other than a folder at that path also counts as NoSuchFolder.
    return there.ok() && folderState.kind == platform::EntryState::Kind::Folder
               ? BoardMissing::NoBoardFile
               : BoardMissing::NoSuchFolder;
}

} // namespace board
