// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rewrites a file in place, for a folder that takes no new files (so no temporary file
// can stand beside the old one), through a handle that its folder opened for writing in
// place while no other workstation may write it (BoardFolder::openForWritingInPlace). The
// new content is first spooled to an unnamed file in the system's temporary folder, so
// nothing touches the target before the content is complete, and the room for the whole
// new content is made sure of before the first byte of the target is overwritten, so a
// full disk leaves the target as it was; only a failure of the device during the final
// copy-back can leave it half written.

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

class FolderFileHandle;

class InPlaceFileWriter
{
public:
    // `target` stays open (and locked) by its owner; `location` names it in the log.
    InPlaceFileWriter(FolderFileHandle &target, QString location);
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
    [[nodiscard]] bool ensureRoom();
    [[nodiscard]] const char *copyBack();
    // Discards; `step` and the reason go to the log.
    [[nodiscard]] bool fail(const char *step, int error);

    FolderFileHandle &m_target;
    QString m_location;
    std::unique_ptr<Native> m_native;
    qint64 m_size = 0;
};

} // namespace platform
