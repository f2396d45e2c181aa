// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rewrites a file in place, for a folder that takes no new files (so no temporary file
// can stand beside the old one). The new content is first spooled to an unnamed file in
// the system's temporary folder, so nothing touches the target before the content is
// complete, and the room for the whole new content is made sure of before the first byte
// of the target is overwritten, so a full disk leaves the target as it was; only a
// failure of the device during the final copy-back can leave it half written.

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

class InPlaceFileWriter
{
public:
    // `realPath` is a path on this file system (see resolvePath).
    explicit InPlaceFileWriter(QString realPath);
    ~InPlaceFileWriter(); // the target stays as it was unless committed
    InPlaceFileWriter(const InPlaceFileWriter &) = delete;
    InPlaceFileWriter &operator=(const InPlaceFileWriter &) = delete;

    [[nodiscard]] bool open();
    [[nodiscard]] bool write(const char *data, qsizetype size);
    [[nodiscard]] bool write(const QByteArray &bytes)
    {
        return write(bytes.constData(), bytes.size());
    }
    // Copies the spooled content over the target, cuts it to length and flushes it.
    [[nodiscard]] bool commit();
    void discard();

private:
    struct Native; // the operating system's side: the spool file and its buffer

    [[nodiscard]] bool flushBuffer();
    // Discards; `step` and the system's reason go to the log.
    [[nodiscard]] bool fail(const char *step);

    QString m_targetPath;
    std::unique_ptr<Native> m_native;
    qint64 m_size = 0;
};

} // namespace platform
