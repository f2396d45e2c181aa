// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A board folder in memory, as a share's server holds it: files with bytes, folders, a
// FIFO; stamps by a server clock of its own that runs with the fake clock; a file held open
// is neither removed nor renamed over (HeldOpen); a renamed file keeps its number and its
// open handles. What a test turns: whether the folder takes new entries, whether the file
// system grants a lock of a file that excludes every client, and a hook before any call.

#include "board_folder.h"
#include "fake_clock.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace testing {

class FakeBoardFolder final : public platform::BoardFolder
{
public:
    struct Node
    {
        platform::EntryState::Kind kind = platform::EntryState::Kind::File;
        QByteArray bytes;
        qint64 stampNs = 0;
        quint64 number = 0;
        quint32 links = 1;
        bool readOnly = false;
        int openCount = 0;
        bool lockedInPlace = false;
    };

    explicit FakeBoardFolder(const FakeClock &clock, QString root = QStringLiteral("/log"));

    // The folder's own state, for the test to set and to look at.
    bool takesNewEntries = true;
    bool grantsFileLock = true;
    // Runs before every call, with its name ("rename", "openForReading", …) and the entry.
    std::function<void(const char *call, const QString &name)> before;
    // Whether it copies on the server (appendCopy then counts its copies).
    bool copyOnServer = false;
    int serverCopies = 0;
    // A rename of this name (or, ending in '*', of a name that begins so) answers so.
    QHash<QString, platform::FolderResult> failingRenames;

    std::shared_ptr<Node> put(const QString &name, const QByteArray &bytes);
    void putFolder(const QString &name, qint64 stampNs);
    void putFile(const QString &name, qint64 stampNs); // empty, as a lock's holder file
    void putFifo(const QString &name);
    std::shared_ptr<Node> node(const QString &name) const;
    QByteArray bytes(const QString &name) const;
    QStringList names() const; // every entry, sorted
    qint64 serverNowNs() const;
    // The file changed by a writer outside (its stamp moves on).
    void rewrite(const QString &name, const QByteArray &bytes);

    QString location(const QString &name) const override;
    platform::FolderResult describe(const QString &name, platform::EntryState &state) override;
    platform::FolderResult openForReading(const QString &name, qint64 offset,
                                          std::unique_ptr<platform::FolderFileHandle> &file) override;
    platform::FolderResult createNew(const QString &name,
                                     std::unique_ptr<platform::FolderFileHandle> &file,
                                     const platform::EntryState *like) override;
    bool copiesOnServer() const override { return copyOnServer; }
    platform::FolderResult appendCopy(platform::FolderFileHandle &to, const QString &source,
                                      qint64 offset, qint64 length, qint64 &copied) override;
    platform::FolderResult rename(const QString &from, const QString &to, Replacing replacing) override;
    platform::FolderResult remove(const QString &name) override;
    platform::FolderResult makeFolder(const QString &name) override;
    platform::FolderResult removeFolder(const QString &name) override;
    platform::FolderResult list(const QString &prefix, QStringList &names) override;
    platform::FolderResult checkWritable(const QString &name) override;
    platform::FolderResult openForWritingInPlace(const QString &name,
                                                 const platform::EntryState &expected,
                                                 std::unique_ptr<platform::FolderFileHandle> &file) override;

private:
    void call(const char *what, const QString &name);
    bool parentThere(const QString &name) const;
    void touchParent(const QString &name);

    const FakeClock &m_clock;
    QString m_root;
    std::map<QString, std::shared_ptr<Node>> m_entries;
    quint64 m_nextNumber = 100;
};

} // namespace testing
