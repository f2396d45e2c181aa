#pragma once
// Writes a file anew beside the old one and puts it in the old one's place by rename, so
// a reader sees the old or the new file and never half of one, and a failure part-way
// leaves the old file as it was and no temporary file behind.

#include "platform/fd_output_buffer.h"

#include <QByteArray>
#include <QString>

namespace platform {

class AtomicFileWriter
{
public:
    enum class Error {
        None,
        TargetNotWritable, // the file exists and this user cannot open it for writing
        CannotCreate,      // the folder takes no new file (missing, read-only, no access)
        WriteFailed,       // writing, flushing or renaming failed
    };

    // `realPath` is a path on this file system (see resolvePath).
    explicit AtomicFileWriter(QString realPath);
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
    const QString &targetPath() const { return m_targetPath; }

private:
    bool flushBuffer();
    bool fail(Error error);

    QString m_targetPath;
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
