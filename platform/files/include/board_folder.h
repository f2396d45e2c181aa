// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board's folder as the post, the lock, the recovery copy, the follower, the index and
// the page copy reach it: one small interface, so that a folder this computer mounts and a
// share spoken to through its own protocol look the same to them (callers hold the
// interface, as they hold a QIODevice).
//
// Names are relative to the folder: "BBS.htm", or one level down into a folder made here
// ("BBS.htm.lock/holder~…"). No call follows a symbolic link in a name; resolveName() is the
// one place that may. Errors are a FolderError and the system's own code (an errno, or the
// nearest errno to the server's status), never an exception.
//
// The folder is untrusted and never ours alone: every answer may be a share away, a name
// taken by another workstation in the meantime, or a file another writer changed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace platform {

enum class FolderError {
    None,
    Missing,      // no such entry, or the folder (or the one above the name) is missing
    Exists,       // the name is taken: an exclusive create, a new folder, a rename not over it
    NoPermission, // this user may not do it there (the folder takes no new entry, a
                  // read-only file, a read-only share)
    HeldOpen,     // the server refuses because another client holds the entry open (a
                  // rename over it or its removal): worth trying again a moment later
    NotAvailable, // this folder cannot do it at all (see openForWritingInPlace)
    NotOrdinary,  // a link, folder, FIFO or device where an ordinary file was asked for, or
                  // a file with more than one name
    Changed,      // the entry is not the file the caller described before
    NotEmpty,     // a folder to remove still holds entries
    NoSpace,      // the disk or the quota is full
    Failed,       // anything else (the share away, an I/O error): see systemError
};

struct FolderResult
{
    FolderError error = FolderError::None;
    int systemError = 0; // errno-like; 0 when there is none
    bool ok() const { return error == FolderError::None; }
    explicit operator bool() const { return ok(); }
    static FolderResult success() { return {}; }
    // The result for the system's error code (an errno, or the nearest one to a server's
    // status): every kind of folder names its failures the same way.
    static FolderResult ofSystemError(int systemError);
};

// How an entry stands at one moment, as the server holds it (past the client's cache).
struct EntryState
{
    enum class Kind { File, Folder, Link, Other };
    Kind kind = Kind::Other;
    qint64 size = 0;
    qint64 modifiedNs = 0; // ns since the epoch, by the clock of whoever stamped it
    quint64 number = 0;    // the file number (inode, or the server's file id)
    quint64 device = 0;    // with `number`, tells one file from another
    quint32 links = 1;     // names the file has
    // The entry as the server holds it refuses writing (mode without any write bit, or the
    // read-only attribute). A client that shows every file writable (GVfs) does not count.
    bool readOnly = false;
    quint32 mode = 0644; // permission bits where the folder has them; a new file takes them
    // Owner and group where the folder has them (-1: none); a new file takes them where
    // this user may give them.
    qint64 owner = -1;
    qint64 group = -1;

    bool isOrdinaryFile() const { return kind == Kind::File; }
    bool isSameFile(const EntryState &other) const
    {
        return number == other.number && device == other.device;
    }
    // Size, time and number: what a reader compares to tell a file that changed.
    bool sameContentAs(const EntryState &other) const
    {
        return size == other.size && modifiedNs == other.modifiedNs && isSameFile(other);
    }
};

// One open file of the folder. Closed when destroyed; a close that matters (after
// writing) is asked for by close(), which tells whether the server took the bytes.
class FolderFileHandle
{
public:
    virtual ~FolderFileHandle() = default;
    // Up to `max` bytes at the current offset; 0 at the end; -1 on failure (lastResult()).
    [[nodiscard]] virtual qint64 read(char *data, qint64 max) = 0;
    // All `size` bytes at the current offset, or a failure.
    [[nodiscard]] virtual FolderResult write(const char *data, qint64 size) = 0;
    [[nodiscard]] FolderResult write(const QByteArray &bytes)
    {
        return write(bytes.constData(), bytes.size());
    }
    [[nodiscard]] virtual FolderResult seek(qint64 offset) = 0;
    // Cuts or extends the file to `size` (the in-place rewrite's end).
    [[nodiscard]] virtual FolderResult resize(qint64 size) = 0;
    // Onto the server's disk.
    [[nodiscard]] virtual FolderResult flush() = 0;
    // The open file's state, asked of the server.
    [[nodiscard]] virtual std::optional<EntryState> describe() = 0;
    [[nodiscard]] virtual FolderResult close() = 0;
    // The failure of the last read that returned -1.
    virtual FolderResult lastResult() const = 0;
};

class BoardFolder
{
public:
    enum class Replacing { No, Yes };

    virtual ~BoardFolder() = default;

    // Where `name` is, for the log and for the user ("/mnt/share/BBS.htm",
    // "smb://server/share/BBS.htm"); "" names the folder itself.
    virtual QString location(const QString &name) const = 0;

    // The entry `name` itself (a link is described as a link), asked of the server.
    [[nodiscard]] virtual FolderResult describe(const QString &name, EntryState &state) = 0;

    // The name of the ordinary file that `name` stands for in this folder: itself, or,
    // where the folder has symbolic links, the file of this same folder that a link of this
    // user (or of that file's owner) leads to. NotOrdinary for a link that leads elsewhere,
    // to nothing or to a folder, and for anything but an ordinary file; Missing when absent.
    [[nodiscard]] virtual FolderResult resolveName(const QString &name, QString &resolved);

    // Opens the ordinary file `name` for reading at `offset`, without blocking on a FIFO or
    // a device (those are NotOrdinary).
    [[nodiscard]] virtual FolderResult openForReading(const QString &name, qint64 offset,
                                                      std::unique_ptr<FolderFileHandle> &file) = 0;

    // Creates `name` exclusively (Exists when it is taken) and opens it for writing; it
    // takes the permission bits, owner and group of `like` where the folder keeps them
    // (failures there only logged: the bytes matter, the attributes are kept where they can).
    [[nodiscard]] virtual FolderResult createNew(const QString &name,
                                                 std::unique_ptr<FolderFileHandle> &file,
                                                 const EntryState *like = nullptr) = 0;

    // Appends the bytes of the ordinary file `source` from `offset` on (`length` of them,
    // or to its end when negative) to `to`, a file this folder made. A folder whose server
    // copies by itself overrides it; this one reads and writes. `copied` tells how many
    // came; a source shorter than asked is Changed.
    [[nodiscard]] virtual FolderResult appendCopy(FolderFileHandle &to, const QString &source,
                                                  qint64 offset, qint64 length, qint64 &copied);

    // Whether appendCopy copies on the server (no bytes over the network): then a writer
    // that has read a stretch only to check it copies it instead of writing it back.
    virtual bool copiesOnServer() const { return false; }

    // Renames `from` to `to`. Replacing::No never replaces what is there (Exists), also
    // where the client cannot say so in the rename itself (it looks just before: a window
    // of a round trip). Replacing::Yes over a file that another client holds open is
    // HeldOpen (the server refuses), told apart from every other refusal.
    [[nodiscard]] virtual FolderResult rename(const QString &from, const QString &to,
                                              Replacing replacing) = 0;
    // Removes the file `name`; HeldOpen while another client holds it open.
    [[nodiscard]] virtual FolderResult remove(const QString &name) = 0;
    // Makes and removes a folder entry: on a share, making a folder is the one step with
    // exactly one winner across clients (the lock is built on it).
    [[nodiscard]] virtual FolderResult makeFolder(const QString &name) = 0;
    [[nodiscard]] virtual FolderResult removeFolder(const QString &name) = 0;

    // The names in the folder that `prefix` points into, beginning with the rest of it
    // ("" lists the folder itself; "BBS.htm.lock/holder~" lists that folder's holder
    // files), without "." and "..", each as a name relative to this folder.
    [[nodiscard]] virtual FolderResult list(const QString &prefix, QStringList &names) = 0;

    // Whether this user may write the existing file `name` as the server holds it (not as
    // a client makes it up: GVfs shows every file writable); a file without any write bit
    // is not writable, also for root. NoPermission when not. Nothing is written.
    [[nodiscard]] virtual FolderResult checkWritable(const QString &name) = 0;

    // Opens the existing ordinary file `name` for writing in place while no other
    // workstation can write it, for a folder that takes no new entry. It must be the file
    // `expected` describes (same device and number: Changed otherwise), an ordinary file
    // with one name (NotOrdinary), writable as the server holds it (NoPermission), and
    // the lock must exclude every other client of the folder: NotAvailable where the file
    // system grants no such lock. Never blocks on a FIFO. The lock goes with the handle.
    [[nodiscard]] virtual FolderResult
    openForWritingInPlace(const QString &name, const EntryState &expected,
                          std::unique_ptr<FolderFileHandle> &file) = 0;

    // The server's time now, in ns since the epoch: the stamp of a file made for the
    // purpose under `probeName` and removed again. A folder with a better way overrides it.
    [[nodiscard]] virtual std::optional<qint64> serverNow(const QString &probeName);
};

// The folder `realFolderPath` of this computer's file system: a local disk, or a share a
// FUSE client (smbnetfs, GVfs) mounts. The path is taken as resolved (see resolvePath).
[[nodiscard]] std::unique_ptr<BoardFolder> localBoardFolder(const QString &realFolderPath);

} // namespace platform
