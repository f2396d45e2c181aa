// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_follower.h"

#include "board_folder.h"
#include "path_resolver.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace platform {

FileFollower::FileFollower(std::chrono::milliseconds interval, QObject *parent,
                           const QString &mountTable)
    : QObject(parent)
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &FileFollower::look);
    if (mountTable.isEmpty())
        return;
    // The kernel marks the mount table with urgent data after each mount and unmount.
    m_mountTable = new QFile(mountTable, this);
    if (!m_mountTable->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    m_mountsChanged = new QSocketNotifier(m_mountTable->handle(), QSocketNotifier::Exception, this);
    connect(m_mountsChanged, &QSocketNotifier::activated, this, &FileFollower::resolveAgain);
}

FileFollower::~FileFollower() = default;

FileFollower::Located FileFollower::locateLocally(const QString &pathText)
{
    const QString resolved = resolvePath(pathText);
    const QFileInfo path(resolved);
    Located located{localBoardFolder(path.absolutePath()), {}, resolved};
    if (!located.folder->resolveName(path.fileName(), located.name))
        located.name.clear();
    return located;
}

FileFollower::Looked FileFollower::lookAt(const QString &pathText, const Looked &last,
                                          const Locator &locator)
{
    // Through the file's folder, a link in its name followed only within it.
    auto lookThrough = [](Looked &looked) {
        EntryState state;
        if (!looked.folder || looked.name.isEmpty() || !looked.folder->describe(looked.name, state)
            || !state.isOrdinaryFile()) {
            looked.look = {};
            return;
        }
        looked.look = {true, state.size, state.modifiedNs};
    };
    Looked looked = last;
    if (!last.realPath.isEmpty()) {
        lookThrough(looked);
        if (looked.look.exists)
            return looked;
    }
    // Nothing where the file was: a folder renamed in another letter case, a share mounted
    // anew elsewhere, or a share that was away.
    Located located = locator(pathText);
    if (located.realPath != last.realPath || !last.folder || !located.folder)
        looked.folder = std::move(located.folder);
    looked.realPath = located.realPath;
    looked.name = located.name;
    lookThrough(looked);
    return looked;
}

void FileFollower::follow(const QString &pathText)
{
    m_pathText = pathText;
    m_realPath.clear();
    m_lastLooked = {};
    m_resolveAgain = true;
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

void FileFollower::resolveAgain()
{
    m_resolveAgain = true;
}

void FileFollower::lookNow()
{
    // The look under way may have begun before the change it is told of.
    if (m_looking)
        m_lookWanted = true;
    look();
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
    auto *watcher = new QFutureWatcher<Looked>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        looked(watcher->result(), generation);
    });
    const Looked last = std::exchange(m_resolveAgain, false) ? Looked{} : m_lastLooked;
    watcher->setFuture(QtConcurrent::run(
        [pathText = m_pathText, last, locator = m_locator] {
            return lookAt(pathText, last, locator);
        }));
}

void FileFollower::looked(const Looked &looked, quint64 generation)
{
    m_looking = false;
    if (std::exchange(m_lookWanted, false) && m_following)
        QMetaObject::invokeMethod(this, &FileFollower::look, Qt::QueuedConnection);
    if (generation != m_generation) {
        // Followed anew meanwhile: the new file's first look is still to come.
        if (m_following)
            look();
        return;
    }
    const Look &now = looked.look;
    m_lastLooked = looked;
    if (looked.realPath != m_realPath) {
        const bool first = m_realPath.isEmpty();
        m_realPath = looked.realPath;
        if (!first)
            Q_EMIT realPathChanged(m_realPath);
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
