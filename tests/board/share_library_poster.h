// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A workstation that reaches the test share through Samba's client library, with no mount:
// the folder opener logged in as the share's user (tools/smb-share.sh: user nobody,
// workgroup ZEPA), and the log folder text of a folder of the share in that form.

#include "board_folder_opener.h"
#include "share_connector.h"
#include "share_logins.h"
#include "share_name.h"

#include <QString>

#include <memory>

namespace postingtest {

// smb://127.0.0.1:PORT/share/FOLDER: the password share of the test server.
inline QString libraryFolder(const QString &port, const QString &folder)
{
    return QStringLiteral("smb://127.0.0.1:%1/share/%2").arg(port, folder);
}

// An opener of `logFolder`'s share logged in with `password`; null when the server refuses
// the login or is not there.
inline std::unique_ptr<board::BoardFolderOpener> libraryOpener(const QString &logFolder,
                                                               const QString &password)
{
    const platform::ShareNameParse parsed = platform::parseShareName(logFolder);
    if (parsed.status != platform::ShareNameStatus::Valid)
        return nullptr;
    auto logins = std::make_shared<platform::ShareLogins>();
    const platform::ShareCredentials typed{platform::ShareCredentials::Source::Typed,
                                           QStringLiteral("nobody"), QStringLiteral("ZEPA"),
                                           password};
    if (platform::tryLogin(parsed.address, typed, *logins, {}).access
        != platform::ShareAccess::Reached)
        return nullptr;
    board::ShareOptions options;
    options.userName = QStringLiteral("workstation-user");
    return std::make_unique<board::BoardFolderOpener>(logins, nullptr, options);
}

} // namespace postingtest
