#pragma once
// Writes a file anew beside the old one and puts it in the old one's place by rename, so
// a reader sees the old or the new file and never half of one, and a failure part-way
// leaves the old file as it was and no temporary file behind. A target that is a
// symbolic link is written through: the file it points to is replaced, the link stays.
//
// The temporary file is named "." + the target's name + ".new-" + six characters, so the
// leftovers of a writer that crashed can be recognised and removed.

#include "fd_output_buffer_posix.h"

#include <QByteArray>
#include <QString>

#include <chrono>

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

    bool open();
    bool write(const char *data, qsizetype size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Flushes to disk, renames over the target and flushes the folder.
    bool commit();
    void discard();

    Error error() const { return m_error; }
    // After open: the file that is replaced (a symbolic link's target).
    const QString &targetPath() const { return m_targetPath; }

    // Removes the temporary files that writers of `realPath` left behind, when they are
    // older than `age`: a younger one may belong to a writer still at work.
    static void removeLeftovers(const QString &realPath, std::chrono::milliseconds age);

private:
    bool flushBuffer();
    bool fail(Error error);

    QString m_targetPath;
    std::chrono::milliseconds m_replaceTimeout;
    QByteArray m_tempPath;
    FdOutputBuffer m_buffer;
    int m_fd = -1;
    Error m_error = Error::None;
    // What the new file takes over from the old one (or the default mode of a new file),
    // applied at the commit: a write by an ordinary user clears set-group-ID.
    bool m_hadTarget = false;
    quint32 m_mode = 0;
    quint32 m_owner = 0;
    quint32 m_group = 0;
};

} // namespace platform
