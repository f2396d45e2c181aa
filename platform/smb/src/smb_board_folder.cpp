// SPDX-License-Identifier: GPL-3.0-or-later
// The board folder on a share through Samba's client library.
//
// What the library does that a mount does not (tried on the test share, Samba 4.17):
// - Its rename over an existing name is a rename that refuses, then a removal of the
//   target, then the rename again: not one step, and over a file another client holds
//   open the removal is refused and the whole rename answers "File exists" like a plain
//   collision. So a refused rename is asked again by removing the target ourselves,
//   whose answer (busy: held open) tells the two apart; and a rename that must not
//   replace looks first (the library would replace).
// - Opening with the share mode "deny write" makes the server refuse every other
//   writer of the file while it is open, whatever client they use: the lock of an
//   in-place rewrite.
// - The server copies a file's bytes into another by itself (SMB2 copy-chunk through the
//   library's splice): a post moves only its own bytes. It is no snapshot: bytes
//   rewritten meanwhile come through, and a source cut short ends it with EINVAL.
// - Writes are answered by the server before the call returns, and the library has no
//   flush: flush() has nothing left to do.
#include "smb_board_folder.h"

#include "entry_state_posix.h"
#include "share_logins.h"
#include "smb_context.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

FolderResult resultOf(int error)
{
    return FolderResult::ofSystemError(error);
}

FolderResult lastError()
{
    return resultOf(errno == 0 ? EIO : errno);
}

// Owner and group as the library shows them are the server's mapping, not this computer's
// users: none.
EntryState stateOf(const struct stat &info)
{
    EntryState state = entryStateOf(info);
    state.owner = -1;
    state.group = -1;
    return state;
}

// One open file, used on the thread (and so the context) that opened it.
class SmbFile final : public FolderFileHandle
{
public:
    SmbFile(SMBCCTX *context, SMBCFILE *file) : m_context(context), m_file(file) { }
    ~SmbFile() override
    {
        if (m_file != nullptr)
            smbc_getFunctionClose(m_context)(m_context, m_file);
    }
    qint64 read(char *data, qint64 max) override
    {
        errno = 0;
        const ssize_t got = smbc_getFunctionRead(m_context)(m_context, m_file, data, size_t(max));
        if (got < 0)
            m_last = lastError();
        return got;
    }
    FolderResult write(const char *data, qint64 size) override
    {
        while (size > 0) {
            errno = 0;
            const ssize_t put =
                smbc_getFunctionWrite(m_context)(m_context, m_file, data, size_t(size));
            if (put <= 0)
                return lastError();
            data += put;
            size -= put;
        }
        return {};
    }
    FolderResult seek(qint64 offset) override
    {
        errno = 0;
        if (smbc_getFunctionLseek(m_context)(m_context, m_file, off_t(offset), SEEK_SET) < 0)
            return lastError();
        return {};
    }
    FolderResult resize(qint64 size) override
    {
        errno = 0;
        if (smbc_getFunctionFtruncate(m_context)(m_context, m_file, off_t(size)) != 0)
            return lastError();
        return {};
    }
    FolderResult flush() override { return {}; }
    std::optional<EntryState> describe() override
    {
        struct stat info
        {
        };
        if (smbc_getFunctionFstat(m_context)(m_context, m_file, &info) != 0)
            return std::nullopt;
        return stateOf(info);
    }
    FolderResult close() override
    {
        if (m_file == nullptr)
            return {};
        errno = 0;
        const int closed = smbc_getFunctionClose(m_context)(m_context, m_file);
        m_file = nullptr;
        return closed == 0 ? FolderResult{} : lastError();
    }
    FolderResult lastResult() const override { return m_last; }

    SMBCCTX *context() const { return m_context; }
    SMBCFILE *file() const { return m_file; }

private:
    SMBCCTX *m_context;
    SMBCFILE *m_file;
    FolderResult m_last;
};

int countProgress(off_t copied, void *progress)
{
    *static_cast<off_t *>(progress) = copied;
    return 1; // go on
}

class SmbBoardFolder final : public BoardFolder
{
public:
    SmbBoardFolder(const ShareAddress &address, std::shared_ptr<ShareLogins> logins,
                   const SmbFolderOptions &options)
        : m_address(address), m_logins(std::move(logins)), m_options(options)
    {
    }

    QString location(const QString &name) const override { return m_address.displayUrl(name); }

    FolderResult describe(const QString &name, EntryState &state) override
    {
        SMBCCTX *ctx = context();
        if (ctx == nullptr)
            return resultOf(ENOMEM);
        struct stat info
        {
        };
        errno = 0;
        if (smbc_getFunctionStat(ctx)(ctx, url(name).constData(), &info) != 0)
            return lastError();
        state = stateOf(info);
        return {};
    }

    FolderResult openForReading(const QString &name, qint64 offset,
                                std::unique_ptr<FolderFileHandle> &file) override
    {
        std::unique_ptr<SmbFile> opened;
        if (const FolderResult result = open(name, O_RDONLY, 0, opened); !result)
            return result;
        const std::optional<EntryState> state = opened->describe();
        if (!state)
            return lastError();
        if (!state->isOrdinaryFile())
            return {FolderError::NotOrdinary, 0};
        if (offset > 0) {
            if (const FolderResult sought = opened->seek(offset); !sought)
                return sought;
        }
        file = std::move(opened);
        return {};
    }

    FolderResult createNew(const QString &name, std::unique_ptr<FolderFileHandle> &file,
                           const EntryState *like) override
    {
        std::unique_ptr<SmbFile> opened;
        const mode_t mode = like != nullptr ? mode_t(like->mode & 0777) : 0644;
        // Read access too: the server answers a write-only handle's describe() (its file
        // information) with "access denied", and the server's clock is read from a new
        // file's stamp that way.
        if (const FolderResult result = open(name, O_CREAT | O_EXCL | O_RDWR, mode, opened);
            !result)
            return result;
        file = std::move(opened);
        return {};
    }

    FolderResult appendCopy(FolderFileHandle &to, const QString &source, qint64 offset,
                            qint64 length, qint64 &copied) override
    {
        auto *target = dynamic_cast<SmbFile *>(&to);
        if (m_options.copy == SmbFolderOptions::Copy::Streaming || target == nullptr
            || target->context() != context())
            return BoardFolder::appendCopy(to, source, offset, length, copied);
        copied = 0;
        std::unique_ptr<FolderFileHandle> opened;
        if (const FolderResult result = openForReading(source, offset, opened); !result)
            return result;
        auto *from = static_cast<SmbFile *>(opened.get());
        const std::optional<EntryState> state = from->describe();
        if (!state)
            return lastError();
        const qint64 available = std::max<qint64>(0, state->size - offset);
        const qint64 want = length < 0 ? available : std::min(length, available);
        if (want > 0) {
            off_t progress = 0;
            errno = 0;
            const off_t done = smbc_getFunctionSplice(target->context())(
                target->context(), from->file(), target->file(), off_t(want), countProgress,
                &progress);
            if (done < 0) {
                const int error = errno;
                if (progress == 0 && refusedCopy(from, offset + want)) {
                    // The server does not copy: the bytes go through this computer.
                    static_cast<void>(from->seek(offset));
                    opened.reset();
                    return BoardFolder::appendCopy(to, source, offset, length, copied);
                }
                copied = qint64(progress);
                return error == EINVAL ? FolderResult{FolderError::Changed, error}
                                       : resultOf(error);
            }
            copied = qint64(done);
        }
        if (length >= 0 && copied < length)
            return {FolderError::Changed, 0};
        return {};
    }

    // Where the server refuses the copy, appendCopy streams instead: still right, only slower.
    bool copiesOnServer() const override { return m_options.copy == SmbFolderOptions::Copy::OnServer; }

    FolderResult rename(const QString &from, const QString &to, Replacing replacing) override
    {
        SMBCCTX *ctx = context();
        if (ctx == nullptr)
            return resultOf(ENOMEM);
        if (replacing == Replacing::No) {
            EntryState there;
            const FolderResult looked = describe(to, there);
            if (looked.ok())
                return {FolderError::Exists, EEXIST};
            if (looked.error != FolderError::Missing)
                return looked;
        }
        if (renameOnce(ctx, from, to))
            return {};
        const int error = errno;
        if (error != EEXIST || replacing == Replacing::No)
            return resultOf(error);
        // The library's own removal of the target failed: ask again to learn why.
        errno = 0;
        if (smbc_getFunctionUnlink(ctx)(ctx, url(to).constData()) != 0) {
            const int why = errno;
            return why == EBUSY ? FolderResult{FolderError::HeldOpen, EBUSY} : resultOf(why);
        }
        if (renameOnce(ctx, from, to))
            return {};
        return lastError();
    }

    FolderResult remove(const QString &name) override
    {
        return simple([&](SMBCCTX *ctx) {
            return smbc_getFunctionUnlink(ctx)(ctx, url(name).constData());
        });
    }

    FolderResult makeFolder(const QString &name) override
    {
        return simple([&](SMBCCTX *ctx) {
            return smbc_getFunctionMkdir(ctx)(ctx, url(name).constData(), 0755);
        });
    }

    FolderResult removeFolder(const QString &name) override
    {
        return simple([&](SMBCCTX *ctx) {
            return smbc_getFunctionRmdir(ctx)(ctx, url(name).constData());
        });
    }

    FolderResult list(const QString &prefix, QStringList &names) override
    {
        names.clear();
        SMBCCTX *ctx = context();
        if (ctx == nullptr)
            return resultOf(ENOMEM);
        const qsizetype slash = prefix.lastIndexOf(u'/');
        const QString folder = slash < 0 ? QString() : prefix.left(slash);
        const QString start = prefix.mid(slash + 1);
        errno = 0;
        SMBCFILE *dir = smbc_getFunctionOpendir(ctx)(ctx, url(folder).constData());
        if (dir == nullptr)
            return lastError();
        while (const smbc_dirent *entry = smbc_getFunctionReaddir(ctx)(ctx, dir)) {
            // `name` is declared as char[1]: taken as an array, Qt would read one byte.
            const QString name = QString::fromUtf8(static_cast<const char *>(entry->name));
            if (name == u"." || name == u".." || !name.startsWith(start))
                continue;
            names << (folder.isEmpty() ? name : folder + u'/' + name);
        }
        smbc_getFunctionClosedir(ctx)(ctx, dir);
        return {};
    }

    FolderResult checkWritable(const QString &name) override
    {
        EntryState state;
        if (const FolderResult described = describe(name, state); !described)
            return described;
        if (state.readOnly)
            return {FolderError::NoPermission, EACCES};
        std::unique_ptr<SmbFile> opened;
        return open(name, O_WRONLY, 0, opened);
    }

    FolderResult openForWritingInPlace(const QString &name, const EntryState &expected,
                                       std::unique_ptr<FolderFileHandle> &file) override
    {
        SMBCCTX *ctx = context();
        if (ctx == nullptr)
            return resultOf(ENOMEM);
        // The server keeps every other writer out for as long as this handle is open.
        smbc_setOptionOpenShareMode(ctx, SMBC_SHAREMODE_DENY_WRITE);
        std::unique_ptr<SmbFile> opened;
        const FolderResult result = open(name, O_RDWR, 0, opened);
        smbc_setOptionOpenShareMode(ctx, SMBC_SHAREMODE_DENY_NONE);
        if (!result)
            return result;
        const std::optional<EntryState> state = opened->describe();
        if (!state)
            return lastError();
        if (!state->isOrdinaryFile() || state->links != 1)
            return {FolderError::NotOrdinary, 0};
        if (!state->isSameFile(expected))
            return {FolderError::Changed, 0};
        if (state->readOnly)
            return {FolderError::NoPermission, EACCES};
        file = std::move(opened);
        return {};
    }

private:
    SMBCCTX *context() const
    {
        const auto credentials = m_logins->credentialsFor(m_address.server);
        const bool kerberos =
            credentials && credentials->source == ShareCredentials::Source::Kerberos;
        return SmbContext::forThisThread(*m_logins, m_options.timeoutMs, kerberos,
                                         m_address.shareUrl());
    }

    QByteArray url(const QString &name) const { return m_address.libraryUrl(name); }

    FolderResult open(const QString &name, int flags, mode_t mode, std::unique_ptr<SmbFile> &file)
    {
        SMBCCTX *ctx = context();
        if (ctx == nullptr)
            return resultOf(ENOMEM);
        errno = 0;
        SMBCFILE *opened = smbc_getFunctionOpen(ctx)(ctx, url(name).constData(), flags, mode);
        if (opened == nullptr)
            return lastError();
        file = std::make_unique<SmbFile>(ctx, opened);
        return {};
    }

    bool renameOnce(SMBCCTX *ctx, const QString &from, const QString &to)
    {
        errno = 0;
        return smbc_getFunctionRename(ctx)(ctx, url(from).constData(), ctx, url(to).constData())
               == 0;
    }

    // A copy refused by the server rather than cut short by a source that shrank.
    bool refusedCopy(SmbFile *from, qint64 neededSize)
    {
        const std::optional<EntryState> now = from->describe();
        return now && now->size >= neededSize;
    }

    template <typename Call> FolderResult simple(Call call)
    {
        SMBCCTX *ctx = context();
        if (ctx == nullptr)
            return resultOf(ENOMEM);
        errno = 0;
        if (call(ctx) != 0)
            return lastError();
        return {};
    }

    ShareAddress m_address;
    std::shared_ptr<ShareLogins> m_logins;
    SmbFolderOptions m_options;
};

} // namespace

std::unique_ptr<BoardFolder> smbBoardFolder(const ShareAddress &address,
                                            std::shared_ptr<ShareLogins> logins,
                                            const SmbFolderOptions &options)
{
    return std::make_unique<SmbBoardFolder>(address, std::move(logins), options);
}

} // namespace platform
