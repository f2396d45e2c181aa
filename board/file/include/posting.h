// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Posting a message to the board file: the old post area is kept, the file is rewritten
// with the new post on top.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace settings {
class SettingsStore;
struct SettingsSnapshot;
} // namespace settings

namespace board {
Q_NAMESPACE

class BoardFolderOpener;

enum class PostResult {
    Posted,
    NothingToPost, // empty message: nothing was read or written
    BoardMissing,  // the board file is missing or cannot be opened or read
    NoEndMarker,   // a start marker with no end marker after it
    BoardNotWritable,
    BoardBusy, // another workstation held the board's lock, or the board, too long
};
Q_ENUM_NS(PostResult)

// The times a post waits for other workstations. Passed in so that tests of them take
// milliseconds.
struct PostTimes
{
    // The one place of the defaults of the lock's times too (the lock takes them from
    // here). A lock whose holder has not refreshed it for this long was left by a poster
    // that is gone. A live holder refreshes it every refreshInterval; the longest gap
    // measured between two refreshes on a loaded test share was well below this, and a
    // share's attribute cache adds about a second.
    std::chrono::milliseconds staleLock{6000};
    // How long one other poster may keep the lock, refreshing it, before this post fails
    // as busy. Each time the lock passes to another poster the count starts again, so a
    // post waits for all the posts queued before it (up to longestWait). One post of a
    // 100,000-post board takes about a second on a share; a busy machine or server may
    // take several times as long, and a live holder is worth waiting for.
    std::chrono::milliseconds lockTimeout{15000};
    // How long the final replace is retried while another workstation reads the board.
    std::chrono::milliseconds replaceTimeout{2000};
    // A share may show a file that another workstation has just replaced with its old
    // length, or not at all, for about a second: a read that comes back without the
    // board's end is tried once more after this pause.
    std::chrono::milliseconds rereadPause{1100};
    // A workstation that posts without the lock rewrites the board in place: it empties
    // the file and writes it again. A board found empty, without posts, cut short, or
    // shorter than this workstation last saw it is taken only once it stood still (its
    // attributes the same) for this long; one that changed while it was read is read
    // again once it stands still. Its first write follows the emptying at once, so an
    // emptied board that stands still this long is empty. A board that does not stand
    // still within lockTimeout makes the post busy.
    std::chrono::milliseconds settlePause{500};
    // How often the holder of the lock refreshes it while it works.
    std::chrono::milliseconds refreshInterval{1000};
    // The longest a post waits for the lock, however many posts are queued before it.
    std::chrono::milliseconds longestWait{120000};
};

// What a post came to besides its result, for measurements.
struct PostDetails
{
    std::chrono::milliseconds lockWait{0};          // from the first try to holding it
    std::chrono::milliseconds longestRefreshGap{0}; // while holding it
    bool tookOver = false;                          // of a lock whose holder was gone
};

// A post as it is to be written, built once from one look at the settings: the board it
// goes to and the bytes it puts on top of the board.
struct Post
{
    QString boardText;        // the board file's path as the settings give it
    QByteArray headerAndPost; // the header and the new post; empty: nothing to post
    // What the post puts on top of the board's posts, without the header.
    QByteArray ownPost() const;
};
[[nodiscard]] Post makePost(const settings::SettingsSnapshot &settings, const QString &message);

// Writes `post`, telling its result to `known` as below.
using ResultKnown = std::function<void(PostResult)>;
[[nodiscard]] PostResult postMessage(const Post &post, const PostTimes &times, PostDetails &details,
                                     const ResultKnown &known);
// The same in the folder `folders` opens for the board: a share name through the share's
// own protocol (a login refused or cancelled is BoardMissing). Network work: from a worker.
[[nodiscard]] PostResult postMessage(const Post &post, const PostTimes &times, PostDetails &details,
                                     const ResultKnown &known, const BoardFolderOpener &folders);

// Reads the log folder, picture, colour and name from the settings at the moment of the
// post (once). Never throws and shows nothing; on any failure the board file is unchanged. A
// board that is a link out of its folder is BoardMissing, and nothing is written. A folder
// that takes no new entry (no lock can be made there) gets its board rewritten in place
// only under a lock of the board file that keeps every other workstation out, where the
// file system has one (a local disk): elsewhere such a post is BoardNotWritable.
// Safe to call from any thread, also from several at once (each call takes the lock).
[[nodiscard]] PostResult postMessage(const settings::SettingsStore &settings,
                                     const QString &message, const PostTimes &times = {});
[[nodiscard]] PostResult postMessage(const settings::SettingsStore &settings,
                                     const QString &message, const PostTimes &times,
                                     PostDetails &details);
// The same, telling the result to `known` (once, on the calling thread) as soon as it is
// known: a post that landed is told before the lock is released and the old board's copy
// removed, which the call still does before it returns.
[[nodiscard]] PostResult postMessage(const settings::SettingsStore &settings,
                                     const QString &message, const PostTimes &times,
                                     PostDetails &details, const ResultKnown &known);

// Whether the board file (a path text as the settings give it) is there. A file that looks
// missing is looked for once more after the reread pause: a share shows a board that
// another workstation has just replaced as missing for about a second. A board that is
// missing while its recovery copy is there (a poster stopped in the middle of replacing
// it) counts as there, and is put back from the copy at once, so views do not wait for
// the next post to see it. A board that is a symbolic link out
// of its folder (or to nothing, or to a folder) is not there: it is never posted to nor
// shown (folder_file.h).
[[nodiscard]] bool boardFileIsThere(const QString &boardText, const PostTimes &times = {});
// The same in the folder `folders` opens (a share name through the share's own protocol).
// Network work: from a worker.
[[nodiscard]] bool boardFileIsThere(const QString &boardText, const PostTimes &times,
                                    const BoardFolderOpener &folders);

} // namespace board
