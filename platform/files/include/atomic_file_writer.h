// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes a file anew beside the old one and puts it in the old one's place by rename, so
// a reader sees the old or the new file and never half of one, and a failure part-way
// leaves the old file as it was and no temporary file behind. A target that is a
// symbolic link is written through: the file it points to is replaced, the link stays.
//
// The temporary file is named "." + the target's name + ".new-" + six characters, so the
// leftovers of a writer that crashed can be recognised and removed.
//
// A network share's client may carry out a rename over an existing file as two steps,
// removing the target first: between them the target does not exist, and a failure there
// loses it. The replace through a recovery copy never leaves the target's name empty
// without the old file under a known name: the old file is renamed to the recovery name
// ("." + the target's name + ".old"), the new one to the target's name, then the recovery
// copy is removed. A writer that finds the target missing and the recovery copy there
// (a writer before it stopped between the steps) puts the recovery copy back first; only
// a writer that holds the file's lock may do either.

#include "folder_file.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

class AtomicFileWriter
{
public:
    enum class Error {
        None,
        TargetNotWritable, // the file exists and this user cannot open it for writing
        CreateRefused,     // the folder takes no new file from this user (no permission)
        CannotCreate,      // no temporary file for any other reason (missing, full, gone)
        WriteFailed,       // writing, flushing or renaming failed
        ReplaceRefused,    // another process kept the target open for the whole replace time
        // A file appeared in the target's place while the old one was aside (a writer
        // without the lock made it anew): it stays, the new file is discarded, the old one
        // stays under the recovery name.
        TargetAppeared,
    };

    enum class Replace {
        OverTarget,          // one rename over the old file
        ThroughRecoveryCopy, // old file aside to the recovery name, new one in, copy removed
        // The same, the copy left for the caller to remove (removeRecoveryCopy) once it has
        // told that the new file is in place, while it still holds the file's lock.
        ThroughKeptRecoveryCopy,
    };

    // How long the final rename is retried while another client of a network share has
    // the target open (the share refuses to replace it meanwhile).
    static constexpr std::chrono::milliseconds DefaultReplaceTimeout{2000};

    enum class Link {
        WrittenThrough, // a target that is a symbolic link: the file it leads to is replaced
        // A link found in the target's place is refused, not written through: for a caller
        // that resolved the target itself (see folder_file.h).
        Refused,
    };

    // `realPath` is a path on this file system (see resolvePath).
    explicit AtomicFileWriter(QString realPath,
                              std::chrono::milliseconds replaceTimeout = DefaultReplaceTimeout,
                              Replace replace = Replace::OverTarget,
                              Link link = Link::WrittenThrough);
    ~AtomicFileWriter(); // discards the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Makes the new file at `temporaryPath` (exclusively, on the target's file system)
    // instead of under a name of its own beside the target; before open(). A failure
    // leaves that file for whoever chose the name: it may mean something to them (it is
    // a lock's holder file).
    void createAt(QString temporaryPath) { m_givenTemporaryPath = std::move(temporaryPath); }
    // Whether open() made the file at the path given to createAt().
    bool madeFileAtGivenPath() const { return m_madeGivenFile; }

    // The target's state as open() asked the server for it; nothing before, or when there
    // was no ordinary file.
    const std::optional<FileState> &targetState() const { return m_targetState; }

    // The caller has just opened the target for writing (see LineReader's probe): open()
    // need not ask the file system again.
    void targetShownWritable() { m_targetShownWritable = true; }

    // Removes the copy that a replace through a kept recovery copy left, for the holder of
    // the file's lock; it may wait on a reader that holds the copy open.
    static void removeRecoveryCopy(const QString &realPath,
                                   std::chrono::milliseconds replaceTimeout = DefaultReplaceTimeout);

    // Whether this user may write the existing file at `realPath`, asked of the file system.
    [[nodiscard]] static bool mayWrite(const QString &realPath);

    // Asks the server for the target's attributes (mode, owner; its current length too,
    // for a LineReader opened on it next: see LineReader::Length) and makes the new file.
    [[nodiscard]] bool open();
    [[nodiscard]] bool write(const char *data, qsizetype size);
    [[nodiscard]] bool write(const QByteArray &bytes)
    {
        return write(bytes.constData(), bytes.size());
    }
    // Flushes to disk, renames over the target and flushes the folder.
    [[nodiscard]] bool commit();
    void discard();

    Error error() const { return m_error; }
    // The system's reason for the error (an errno), 0 when there is none.
    int systemError() const { return m_systemError; }

    // Removes the temporary files that writers of `realPath` left behind, when they are
    // older than `age` by `nowNs` (the server's time, in ns since the epoch: the files'
    // stamps are the server's): a younger one may belong to a writer still at work.
    static void removeLeftovers(const QString &realPath, std::chrono::milliseconds age,
                                qint64 nowNs);

    // Where the replace through a recovery copy keeps the old file for a moment.
    static QString recoveryPath(const QString &realPath);
    enum class Recovery {
        NothingToDo,   // the target is there, or neither is
        Restored,      // the recovery copy was put back in the target's place
        RestoreFailed, // the target is missing, the copy is there and could not be put back
    };
    // Puts the recovery copy back when the target is missing. For the holder of the lock.
    static Recovery restoreFromRecoveryCopy(const QString &realPath);

private:
    struct Native; // the operating system's side: the temporary file and what it takes over

    [[nodiscard]] bool flushBuffer();
    // Records the error and discards; `step` and the system's reason go to the log.
    [[nodiscard]] bool fail(Error error, const char *step);

    [[nodiscard]] bool replaceOverTarget(const QByteArray &temp, const QByteArray &target);
    [[nodiscard]] bool replaceThroughRecoveryCopy(const QByteArray &temp, const QByteArray &target);

    QString m_targetPath;
    QString m_givenTemporaryPath;
    bool m_madeGivenFile = false;
    bool m_targetShownWritable = false;
    bool m_refuseLink = false;
    std::optional<FileState> m_targetState;
    std::chrono::milliseconds m_replaceTimeout;
    Replace m_replace;
    std::unique_ptr<Native> m_native;
    Error m_error = Error::None;
    int m_systemError = 0;
};

} // namespace platform
