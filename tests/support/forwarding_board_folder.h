// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A board folder that hands every call on to another, with a hook on the rename: a share's
// client that answers a step wrongly (carries it out and says it failed, or fails it).

#include "board_folder.h"

#include <functional>
#include <memory>
#include <optional>

namespace testing {

// Wraps another board folder and passes the calls overridden here to it unchanged, results and
// out-parameters included. Only rename() can be diverted: it offers the real rename to the test's
// hook as a callable, and the hook decides whether it runs and what the caller hears. With no hook
// set, a rename is forwarded like the rest.
class ForwardingBoardFolder : public platform::BoardFolder
{
public:
    // The inner folder is shared, so a test can keep its own pointer and look at the true state
    // behind a false answer. It must not be null: the methods use it unchecked.
    explicit ForwardingBoardFolder(std::shared_ptr<platform::BoardFolder> inner)
        : m_inner(std::move(inner))
    {
    }
    // Asked before every rename; an answer replaces the rename's own. `rename` does it.
    std::function<std::optional<platform::FolderResult>(const QString &from, const QString &to,
                                                        Replacing replacing,
                                                        const std::function<platform::FolderResult()> &rename)>
        onRename;

    QString location(const QString &name) const override { return m_inner->location(name); }
    platform::FolderResult describe(const QString &name, platform::EntryState &state) override
    {
        return m_inner->describe(name, state);
    }
    platform::FolderResult resolveName(const QString &name, QString &resolved) override
    {
        return m_inner->resolveName(name, resolved);
    }
    // The handle put into `file` is the one the inner folder made, so reading from it doesn't come
    // back through this class.
    platform::FolderResult openForReading(const QString &name, qint64 offset,
                                          std::unique_ptr<platform::FolderFileHandle> &file) override
    {
        return m_inner->openForReading(name, offset, file);
    }
    platform::FolderResult createNew(const QString &name,
                                     std::unique_ptr<platform::FolderFileHandle> &file,
                                     const platform::EntryState *like) override
    {
        return m_inner->createNew(name, file, like);
    }
    platform::FolderResult rename(const QString &from, const QString &to, Replacing replacing) override
    {
        // Captures this call's arguments by reference, so a hook may use it only until rename()
        // returns and must not store it. Each call of it is another rename on the inner folder.
        const auto real = [&] { return m_inner->rename(from, to, replacing); };
        if (onRename) {
            // A hook that calls `rename` and then returns a failure leaves the entry moved while
            // the caller hears otherwise; one that returns a failure without calling it leaves the
            // folder as it was. An empty answer falls through to the real rename below, so a hook
            // that already called `rename` should return a result, or it runs twice.
            if (const std::optional<platform::FolderResult> answer = onRename(from, to, replacing, real))
                return *answer;
        }
        return real();
    }
    platform::FolderResult remove(const QString &name) override { return m_inner->remove(name); }
    platform::FolderResult makeFolder(const QString &name) override
    {
        return m_inner->makeFolder(name);
    }
    platform::FolderResult removeFolder(const QString &name) override
    {
        return m_inner->removeFolder(name);
    }
    platform::FolderResult list(const QString &prefix, QStringList &names) override
    {
        return m_inner->list(prefix, names);
    }
    platform::FolderResult checkWritable(const QString &name) override
    {
        return m_inner->checkWritable(name);
    }
    platform::FolderResult openForWritingInPlace(const QString &name,
                                                 const platform::EntryState &expected,
                                                 std::unique_ptr<platform::FolderFileHandle> &file) override
    {
        return m_inner->openForWritingInPlace(name, expected, file);
    }

private:
    std::shared_ptr<platform::BoardFolder> m_inner;
};

} // namespace testing
