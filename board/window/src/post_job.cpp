// SPDX-License-Identifier: GPL-3.0-or-later
#include "post_job.h"

#include "board_folder_opener.h"

#include <QThreadPool>

namespace board {
namespace {

// Posts have a thread of their own, so the program's end waits for them and for nothing
// else: a read of a share that hangs does not hold it up. One at a time: a post told
// while its lock is still being released must not meet the next one on the share.
QThreadPool &postingThreads()
{
    struct OneAtATime final : QThreadPool
    {
        OneAtATime() { setMaxThreadCount(1); }
    };
    static OneAtATime pool;
    return pool;
}

} // namespace

PostJob *PostJob::start(const Post &post, const PostTimes &times,
                        std::shared_ptr<const BoardFolderOpener> folders)
{
    if (!folders)
        folders = std::make_shared<const BoardFolderOpener>();
    auto *job = new PostJob;
    // Told as soon as the result is known, while the posting thread still releases the
    // lock; the job lives until then.
    postingThreads().start([job, post, times, folders] {
        PostDetails details;
        const auto told = [job, &post](PostResult result) {
            QMetaObject::invokeMethod(
                job,
                [job, result, ownPost = post.ownPost()] {
                    Q_EMIT job->finished(result, ownPost);
                    job->deleteLater();
                },
                Qt::QueuedConnection);
        };
        static_cast<void>(postMessage(post, times, details, told, *folders));
    });
    return job;
}

void PostJob::waitForAll()
{
    postingThreads().waitForDone();
}

} // namespace board
