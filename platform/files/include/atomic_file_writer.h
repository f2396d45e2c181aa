// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes a file anew beside the old one and puts it in the old one's place by rename, so
// a reader sees the old or the new file and never half of one, and a failure part-way
// leaves the old file as it was and no temporary file behind. A target that is a
// symbolic link is written through: the file it points to is replaced, the link stays.
//
// The temporary file is named "." + the target's name + ".new-" + six characters, so the
// leftovers of a writer that crashed can be recognised.
//
// (The board has a replace of its own, through a recovery copy, that works in any kind of
// board folder: board/file/src/new_board.h.)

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
    };

    // How long the final rename is retried while another client of a network share has
    // the target open (the share refuses to replace it meanwhile).
    static constexpr std::chrono::milliseconds DefaultReplaceTimeout{2000};

    // `realPath` is a path on this file system (see resolvePath).
    explicit AtomicFileWriter(QString realPath,
                              std::chrono::milliseconds replaceTimeout = DefaultReplaceTimeout);
    ~AtomicFileWriter(); // discards the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Asks the server for the target's attributes (mode, owner) and makes the new file.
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

private:
    struct Native; // the operating system's side: the temporary file and what it takes over

    [[nodiscard]] bool flushBuffer();
    // Records the error and discards; `step` and the system's reason go to the log.
    [[nodiscard]] bool fail(Error error, const char *step);

    [[nodiscard]] bool replaceOverTarget(const QByteArray &temp, const QByteArray &target);

    QString m_targetPath;
    std::chrono::milliseconds m_replaceTimeout;
    std::unique_ptr<Native> m_native;
    Error m_error = Error::None;
    int m_systemError = 0;
};

} // namespace platform
