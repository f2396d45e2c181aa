// SPDX-License-Identifier: GPL-3.0-or-later
// The lock's files in a board folder: the lock reaches the folder through the same
// interface as the post, whichever kind of folder it is.
#include "directory_lock.h"

#include "board_folder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

namespace platform {
namespace {

constexpr char ClockPrefix[] = ".zepa-clock-";

int errnoOf(const FolderResult &result)
{
    if (result)
        return 0;
    if (result.systemError != 0)
        return result.systemError;
    switch (result.error) {
    case FolderError::Missing:
        return ENOENT;
    case FolderError::Exists:
        return EEXIST;
    case FolderError::NoPermission:
        return EACCES;
    case FolderError::HeldOpen:
        return EBUSY;
    case FolderError::NotEmpty:
        return ENOTEMPTY;
    case FolderError::NoSpace:
        return ENOSPC;
    case FolderError::NotOrdinary:
        return ELOOP;
    default:
        return EIO;
    }
}

class FolderLockFiles final : public LockFiles
{
public:
    FolderLockFiles(BoardFolder &folder, QByteArray root) : m_folder(folder), m_root(std::move(root))
    {
    }
    int makeFolder(const QByteArray &path) override
    {
        return errnoOf(m_folder.makeFolder(name(path)));
    }
    int removeFolder(const QByteArray &path) override
    {
        return errnoOf(m_folder.removeFolder(name(path)));
    }
    int createFile(const QByteArray &path) override
    {
        std::unique_ptr<FolderFileHandle> file;
        const FolderResult created = m_folder.createNew(name(path), file);
        return errnoOf(created ? file->close() : created);
    }
    int removeFile(const QByteArray &path) override { return errnoOf(m_folder.remove(name(path))); }
    int rename(const QByteArray &from, const QByteArray &to) override
    {
        // Never over what is there: a lock put back must not replace a folder that another
        // poster has just made and not named yet.
        return errnoOf(m_folder.rename(name(from), name(to), BoardFolder::Replacing::No));
    }
    int list(const QByteArray &folder, QList<QByteArray> &names) override
    {
        names.clear();
        const QString sub = name(folder);
        QStringList found;
        const int error = errnoOf(m_folder.list(sub.isEmpty() ? sub : sub + u'/', found));
        for (const QString &entry : std::as_const(found))
            names << QFile::encodeName(entry.mid(entry.lastIndexOf(u'/') + 1));
        return error;
    }
    int stamp(const QByteArray &path, bool &isFolder, qint64 &stampNs) override
    {
        EntryState state;
        const FolderResult described = m_folder.describe(name(path), state);
        isFolder = state.kind == EntryState::Kind::Folder;
        stampNs = state.modifiedNs;
        return errnoOf(described);
    }
    std::optional<qint64> serverNow(const QByteArray &folder) override
    {
        // A name of its own each time, so that no client has its attributes cached.
        const QString sub = name(folder);
        const QString probe = QLatin1String(ClockPrefix)
                              + QString::number(QRandomGenerator::global()->generate64(), 36);
        return m_folder.serverNow(sub.isEmpty() ? probe : sub + u'/' + probe);
    }
    bool processRuns(qint64 pid, quint64 processStart) override
    {
        return LockFiles::system().processRuns(pid, processStart);
    }

private:
    // The name in the folder of a path under the root.
    QString name(const QByteArray &path) const
    {
        if (path == m_root)
            return {};
        Q_ASSERT_X(path.startsWith(m_root + '/'), "FolderLockFiles", "a path outside the folder");
        return QFile::decodeName(path.mid(m_root.size() + 1));
    }

    BoardFolder &m_folder;
    QByteArray m_root;
};

} // namespace

std::unique_ptr<LockFiles> LockFiles::in(BoardFolder &folder, const QString &root)
{
    return std::make_unique<FolderLockFiles>(folder, QFile::encodeName(root));
}

} // namespace platform
