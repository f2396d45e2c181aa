// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A log folder written as a share name, `\\server\share\path` (either slash) or
// `smb://server[:port]/share/path`, taken apart for Samba's client library, and the
// library's address of a name in it. Any other text is not a share name (a plain path).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

struct ShareAddress
{
    QString server;
    int port = 0; // 0: the default port
    QString share;
    QStringList folders; // the path below the share, one entry per folder

    // "server" or "server:port": what a login and a keyring entry are kept under.
    QString serverKey() const;
    // smb://server[:port]/share/path/NAME for the library, each part percent-escaped as
    // UTF-8; NAME is relative to the folder ('/'-separated), "" for the folder itself
    // (ending in '/' only at the share's root).
    QByteArray libraryUrl(const QString &name = {}) const;
    // The same for the share's own root folder.
    QByteArray shareUrl() const;
    // The same for people and the log: smb://server[:port]/share/path/NAME unescaped;
    // the folder itself without a closing slash (the lock puts "/NAME" behind it).
    QString displayUrl(const QString &name = {}) const;
};

enum class ShareNameStatus {
    Valid,
    NotAShareName, // a plain path: no `\\` or `//` at its start, no smb: scheme
    Invalid,       // written as a share name but unusable: see the reason
};

struct ShareNameParse
{
    ShareNameStatus status = ShareNameStatus::NotAShareName;
    ShareAddress address;
    QString reason; // for the log, when Invalid
};

[[nodiscard]] ShareNameParse parseShareName(const QString &text);

} // namespace platform
