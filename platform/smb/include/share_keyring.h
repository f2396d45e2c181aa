// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Share passwords the desktop's keyring holds (the Secret Service on the session bus): the
// entries GNOME's file manager stores when a user ticks "remember" for an SMB share, and
// the program's own. Its calls wait on the session bus: call it from a worker thread.

#include "share_logins.h"

#include <memory>
#include <optional>

namespace platform {

struct ShareAddress;

class ShareKeyring
{
public:
    virtual ~ShareKeyring() = default;
    // The password kept for the share's server: one for this very share before one for
    // the whole server, this port before any. Nothing when the keyring has none, is
    // locked or is not there.
    [[nodiscard]] virtual std::optional<ShareCredentials> find(const ShareAddress &address) = 0;
    // Keeps `credentials` (user, domain, password) as the program's own entry.
    [[nodiscard]] virtual bool remember(const ShareAddress &address,
                                        const ShareCredentials &credentials) = 0;
};

// The Secret Service of this session.
[[nodiscard]] std::unique_ptr<ShareKeyring> desktopKeyring();

} // namespace platform
