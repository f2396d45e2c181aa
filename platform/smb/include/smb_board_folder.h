// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board's folder on a share, spoken to through Samba's client library: no mount.
// Each call runs on the calling thread's own library context, with the credentials the
// run found for the server (reachShare first). Network work: call it from a worker thread.

#include "board_folder.h"
#include "share_name.h"

#include <memory>

namespace platform {

class ShareLogins;

struct SmbFolderOptions
{
    int timeoutMs = 5000; // every call on the share ends within about this
    // Whether appendCopy asks the server to copy (SMB2 copy-chunk) before streaming.
    enum class Copy { OnServer, Streaming } copy = Copy::OnServer;
};

[[nodiscard]] std::unique_ptr<BoardFolder> smbBoardFolder(const ShareAddress &address,
                                                          std::shared_ptr<ShareLogins> logins,
                                                          const SmbFolderOptions &options = {});

} // namespace platform
