#include "file_follower.h"

#include "file_size.h"

#include <QFile>
#include <QFileInfo>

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

FileFollower::FileFollower(std::chrono::milliseconds interval, QObject *parent) : QObject(parent)
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &FileFollower::look);
}

FileFollower::Look FileFollower::lookAt(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified()};
}

void FileFollower::follow(const QString &path)
{
    m_path = path;
    m_last = lookAt(path);
    m_lookAgain = false;
    m_following = true;
    updateTimer();
}

void FileFollower::stop()
{
    m_following = false;
    updateTimer();
}

void FileFollower::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    updateTimer();
    if (!m_paused && m_following)
        look();
}

void FileFollower::lookAgain()
{
    m_lookAgain = true;
}

void FileFollower::updateTimer()
{
    if (m_following && !m_paused)
        m_timer.start();
    else
        m_timer.stop();
}

void FileFollower::look()
{
    const Look now = lookAt(m_path);
    if (now == m_last && !m_lookAgain)
        return;
    m_last = now;
    m_lookAgain = false;
    Q_EMIT changed();
}

} // namespace platform
