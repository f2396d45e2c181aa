#pragma once
// Rewrites a file in place, for a folder that takes no new files (so no temporary file
// can stand beside the old one). The new content is first spooled to an unnamed file in
// the system's temporary folder, so nothing touches the target before the content is
// complete, and the room for the whole new content is made sure of before the first byte
// of the target is overwritten, so a full disk leaves the target as it was; only a
// failure of the device during the final copy-back can leave it half written.

#include "fd_output_buffer_posix.h"

#include <QByteArray>
#include <QString>

namespace platform {

class InPlaceFileWriter
{
public:
    enum class Error {
        None,
        TargetNotWritable, // missing, or this user cannot open it for writing
        CannotSpool,       // no room for the spool file
        NoRoom,            // the target's disk has no room for the new content
        WriteFailed,
    };

    // `realPath` is a path on this file system (see resolvePath).
    explicit InPlaceFileWriter(QString realPath);
    ~InPlaceFileWriter(); // the target stays as it was unless committed
    InPlaceFileWriter(const InPlaceFileWriter &) = delete;
    InPlaceFileWriter &operator=(const InPlaceFileWriter &) = delete;

    bool open();
    bool write(const char *data, qsizetype size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Copies the spooled content over the target, cuts it to length and flushes it.
    bool commit();
    void discard();

    Error error() const { return m_error; }

private:
    bool flushBuffer();
    bool fail(Error error);

    QString m_targetPath;
    FdOutputBuffer m_buffer;
    int m_spoolFd = -1;
    qint64 m_size = 0;
    Error m_error = Error::None;
};

} // namespace platform
