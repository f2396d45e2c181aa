// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_follower.h"

#include "file_size.h"
#include "path_resolver.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace platform {

std::optional<QByteArray> readWholeFile(const QString &realPath)
{
    // Asked first, so that a share's client reads up to the server's length.
    const std::optional<qint64> length = currentFileSize(realPath);
    if (!length)
        return std::nullopt;
    QFile file(realPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != *length)
        return std::nullopt;
    // Asked again: a file replaced between the first question and the opening reads only
    // as far as the replaced file's length went.
    if (currentFileSize(realPath) != length)
        return std::nullopt;
    return bytes;
}

std::optional<qint64> currentLengthOf(const QString &realPath)
{
    return currentFileSize(realPath);
}

FileFollower::FileFollower(std::chrono::milliseconds interval, QObject *parent) : QObject(parent)
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &FileFollower::look);
}

FileFollower::Look FileFollower::lookAt(const QString &pathText)
{
    struct stat info
    {
    };
    if (currentAttributes(QFile::encodeName(resolvePath(pathText)), 0, info) != 0)
        return {};
    return {true, qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void FileFollower::follow(const QString &pathText)
{
    m_pathText = pathText;
    m_last.reset();
    m_lookAgain = false;
    m_following = true;
    ++m_generation;
    updateTimer();
    look();
}

void FileFollower::stop()
{
    m_following = false;
    ++m_generation;
    updateTimer();
}

void FileFollower::lookAgain()
{
    m_lookAgain = true;
}

void FileFollower::setInterval(std::chrono::milliseconds interval)
{
    m_timer.setInterval(interval);
}

void FileFollower::updateTimer()
{
    if (m_following)
        m_timer.start();
    else
        m_timer.stop();
}

void FileFollower::look()
{
    // One look at a time: a share that takes longer than the interval to answer is not
    // asked again and again meanwhile.
    if (m_looking || !m_following)
        return;
    m_looking = true;
    const quint64 generation = m_generation;
    auto *watcher = new QFutureWatcher<Look>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        looked(watcher->result(), generation);
    });
    watcher->setFuture(QtConcurrent::run([pathText = m_pathText] { return lookAt(pathText); }));
}

void FileFollower::looked(const Look &now, quint64 generation)
{
    m_looking = false;
    if (generation != m_generation) {
        // Followed anew meanwhile: the new file's first look is still to come.
        if (m_following)
            look();
        return;
    }
    if (!m_last) {
        m_last = now;
        if (!m_lookAgain)
            return;
    }
    if (now == *m_last && !m_lookAgain)
        return;
    m_last = now;
    m_lookAgain = false;
    Q_EMIT changed();
}

} // namespace platform
