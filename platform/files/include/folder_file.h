// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening a file of a folder that others can write, such as the shared log folder: anyone
// who can write the folder can put a symbolic link in a file's place, leading to a file of
// the user who opens it (a start-up script, a key file). Such a file is opened through a
// link only when the link leads to an ordinary file of that same folder (the folder taken
// as resolved), and only when the link belongs to this user or to the file's own owner;
// anything else is refused, never followed.
//
// The file is opened on the folder's descriptor without following a link in its last
// name, so what is opened is what was judged: an entry of the folder itself, no link.
//
// Also the state of a file as its server holds it now (length, modification time, file
// number), for a reader that must tell a file that changed while it was read.

#include <QByteArray>
#include <QString>

#include <optional>

class QFile;

namespace platform {

// How a file stands at one moment, asked of the server, not of the client's cache.
struct FileState
{
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 number = 0; // the file's number (inode) on its file system
    bool operator==(const FileState &) const = default;
};

// Of the file at `realPath` itself (a link is not followed: nothing for one), or of an
// open file. Nothing when it cannot be had.
[[nodiscard]] std::optional<FileState> currentFileState(const QString &realPath);
[[nodiscard]] std::optional<FileState> currentFileState(const QFile &file);

class FolderFile
{
public:
    enum class Status {
        Opened,
        Missing, // no such file, or the folder is missing
        Refused, // a link that leads elsewhere, to nothing, to a folder; a folder; no file
        Failed,  // any other failure (no access, the share away): see systemError()
    };
    enum class Links {
        InSameFolder, // a link to an ordinary file of the same folder is followed
        Refused,      // the name must be the file itself: for a path resolved before
    };

    // Opens `realPath` (a path on this file system, see resolvePath) for reading.
    [[nodiscard]] static FolderFile openForReading(const QString &realPath,
                                                   Links links = Links::InSameFolder);

    FolderFile() = default;
    ~FolderFile();
    FolderFile(FolderFile &&other) noexcept;
    FolderFile &operator=(FolderFile &&other) noexcept;
    FolderFile(const FolderFile &) = delete;
    FolderFile &operator=(const FolderFile &) = delete;

    Status status() const { return m_status; }
    bool isOpen() const { return m_status == Status::Opened; }
    int systemError() const { return m_systemError; }
    // The resolved folder and the name of the ordinary file that was opened; when it is
    // missing or failed to open, where it would be (empty when its folder is missing).
    const QString &realPath() const { return m_realPath; }
    // Hands the open file to `file` (read only, closed with it). False when none is open.
    [[nodiscard]] bool moveInto(QFile &file);

private:
    Status m_status = Status::Failed;
    int m_fd = -1;
    int m_systemError = 0;
    QString m_realPath;
};

// The whole content of the file opened as above; nothing when it is refused or cannot be
// read, or when the read did not come to the length the server holds now, or the file
// changed while it was read.
[[nodiscard]] std::optional<QByteArray> readWholeFileInFolder(const QString &realPath);

} // namespace platform
