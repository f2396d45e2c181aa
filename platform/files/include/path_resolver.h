// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns the program's path texts into real paths on this file system.
//
// The program builds every path by joining texts with "\" (log folder + "\BBS.htm",
// program folder + "\ZEPA") and expects letter case not to matter. Here "\" and "/" both
// separate components, repeated separators count as one, every text is taken from the
// root, and a component that does not exist as written is matched case-insensitively
// against its directory (an exact match wins; of several matches the first in code-point
// order). A component that matches nothing, and all after it, stay as written, so a new
// file can be created under its own name. The texts themselves are never changed.
//
// A text that names a share ("\\server\share\path" with either slash, or
// "smb://server/share/path") is looked up at every call among the mounts of this
// workstation, so that one stored text serves every workstation however it mounts the
// share: a kernel cifs/smb3 mount of //server/share (or of a folder of it), a GVfs FUSE
// mount (its "smb-share:server=…,share=…" folders) or an smbnetfs mount (its
// "server/share" tree). Server and share match without regard to case. A port that a
// mount carries in its name ("server:PORT", "port=PORT,…") matches a name without a
// port; a name that gives a port matches only that port (445 where a mount names none).
// The path below the share is then matched as above. A share that is not mounted gives a
// path that cannot exist, and the log says how to mount it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

QString resolvePath(const QString &pathText);

// The directory lookup: whether the text names an ordinary file (not a folder, not a
// hidden file).
[[nodiscard]] bool isOrdinaryFile(const QString &pathText);

// A path text that names a share, taken apart.
struct ShareName
{
    QString server;
    std::optional<quint16> port;
    QString share;
    QStringList path; // the components below the share, as written
};

// Nothing when the text names no share.
[[nodiscard]] std::optional<ShareName> parseMountedShareName(const QString &pathText);

// Where share names are looked up: the mount table (the text of /proc/self/mountinfo) and
// this user's runtime folder (where GVfs mounts this user's shares; its mounts come first).
struct ShareEnvironment
{
    QByteArray mountTable;
    QString runtimeFolder;

    // This process's, read anew at every call.
    [[nodiscard]] static ShareEnvironment ofThisProcess();
};

// The folder on this workstation that holds the share's path (the path's letter case not
// yet matched), or nothing when no mount of that share serves it.
[[nodiscard]] std::optional<QString> mountedSharePath(const ShareName &name,
                                                      const ShareEnvironment &environment);

// resolvePath with share names looked up in `environment`.
QString resolvePath(const QString &pathText, const ShareEnvironment &environment);

// For tests: while it lives, every resolvePath of this process looks share names up in the
// given environment instead of the process's own (a mount table narrowed to a test's own
// mounts, on a machine where other shares of the same name are mounted).
class ScopedShareEnvironment
{
public:
    explicit ScopedShareEnvironment(ShareEnvironment environment);
    ~ScopedShareEnvironment();
    ScopedShareEnvironment(const ScopedShareEnvironment &) = delete;
    ScopedShareEnvironment &operator=(const ScopedShareEnvironment &) = delete;
};

} // namespace platform
