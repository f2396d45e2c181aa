// SPDX-License-Identifier: GPL-3.0-or-later
// The posting operation: settings read at the moment of the post, the board file
// rewritten under the board's lock (board_post.h). The format is described in
// board_format.h.
#include "posting.h"

#include "board_file.h"
#include "board_folder_opener.h"
#include "board_format.h"
#include "board_post.h"
#include "new_board.h"
#include "settings_store.h"

namespace board {
namespace {

// What one look finds in the board's place.
enum class Found {
    Board,
    RecoveryCopyOnly, // a poster stopped between the steps of its replace, or is in them
    Nothing,
};

// Only ordinary files count, no link in either place.
Found lookForBoard(const BoardPlace &place)
{
    if (fileState(*place.folder, place.name))
        return Found::Board;
    return fileState(*place.folder, recoveryName(place.name)) ? Found::RecoveryCopyOnly
                                                              : Found::Nothing;
}

bool boardFileIsThere(const QString &boardText, const PostTimes &times, const BoardPlaces &places)
{
    std::optional<BoardPlace> place = places(boardText);
    if (place && lookForBoard(*place) == Found::Board)
        return true;
    // A share shows a board that another workstation has just replaced as missing for a
    // moment: looked for once more after the pause.
    platform::RetryClock::system().sleep(
        std::chrono::duration_cast<std::chrono::microseconds>(times.rereadPause));
    place = places(boardText);
    const Found found = place ? lookForBoard(*place) : Found::Nothing;
    // Still only the copy a pause later: its poster stopped. Put back into the free name
    // only, so a poster still at work finds its name taken and posts again.
    if (found == Found::RecoveryCopyOnly)
        restoreFromRecoveryCopy(*place->folder, place->name);
    return found != Found::Nothing;
}

// The board's place as `folders` opens it.
BoardPlaces placesOf(const BoardFolderOpener &folders)
{
    return [&folders](const QString &boardText) -> std::optional<BoardPlace> {
        OpenedFolder opened = folders.openForBoard(boardText);
        if (!opened.ok())
            return std::nullopt;
        return BoardPlace{std::move(opened.folder), opened.name};
    };
}

} // namespace

// Only this computer's file system.
bool boardFileIsThere(const QString &boardText, const PostTimes &times)
{
    return boardFileIsThere(boardText, times, BoardPlaces(localBoardPlace));
}

bool boardFileIsThere(const QString &boardText, const PostTimes &times,
                      const BoardFolderOpener &folders)
{
    return boardFileIsThere(boardText, times, placesOf(folders));
}

PostResult postMessage(const settings::SettingsStore &settings, const QString &message,
                       const PostTimes &times)
{
    PostDetails details;
    return postMessage(settings, message, times, details);
}

PostResult postMessage(const settings::SettingsStore &settings, const QString &message,
                       const PostTimes &times, PostDetails &details)
{
    return postMessage(settings, message, times, details, [](PostResult) {});
}

PostResult postMessage(const settings::SettingsStore &settings, const QString &message,
                       const PostTimes &times, PostDetails &details, const ResultKnown &known)
{
    return postMessage(makePost(settings.snapshot(), message), times, details, known);
}

QByteArray Post::ownPost() const
{
    return headerAndPost.sliced(std::min(headerAndPost.size(), qsizetype(sizeof Header - 1)));
}

Post makePost(const settings::SettingsSnapshot &settings, const QString &message)
{
    Post post{boardFilePath(settings.logFolder), {}};
    if (!message.isEmpty())
        post.headerAndPost =
            headerAndNewPost({settings.picture, settings.colour, settings.userName, message});
    return post;
}

PostResult postMessage(const Post &post, const PostTimes &times, PostDetails &details,
                       const ResultKnown &known)
{
    return BoardPost(post, times).run(details, known);
}

PostResult postMessage(const Post &post, const PostTimes &times, PostDetails &details,
                       const ResultKnown &known, const BoardFolderOpener &folders)
{
    return BoardPost(post, times, platform::RetryClock::system(), placesOf(folders))
        .run(details, known);
}

} // namespace board
