// SPDX-License-Identifier: GPL-3.0-or-later
#include "post_job.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace board {
namespace {

// Posts have threads of their own, so the program's end waits for them and for nothing
// else: a read of a share that hangs does not hold it up.
QThreadPool &postingThreads()
{
    static QThreadPool pool;
    return pool;
}

} // namespace

PostJob *PostJob::start(const settings::SettingsStore &settings, const QString &message,
                        const PostTimes &times)
{
    auto *job = new PostJob;
    auto *watcher = new QFutureWatcher<PostResult>(job);
    connect(watcher, &QFutureWatcherBase::finished, job, [job, watcher] {
        Q_EMIT job->finished(watcher->result());
        job->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(&postingThreads(), [&settings, message, times] {
        return postMessage(settings, message, times);
    }));
    return job;
}

void PostJob::waitForAll()
{
    postingThreads().waitForDone();
}

} // namespace board
