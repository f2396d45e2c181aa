#include "file_follower.h"

#include <QFile>
#include <QFileInfo>

namespace platform {

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

FileFollower::FileFollower(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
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
    if (now == m_last)
        return;
    m_last = now;
    Q_EMIT changed();
}

} // namespace platform
