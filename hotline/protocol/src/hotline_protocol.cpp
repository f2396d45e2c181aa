// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotline_protocol.h"

#include "settings_store.h"

namespace hotline {

Role roleFromSetting(const QString &setting)
{
    if (setting == QStringView(settings::RoleHost))
        return Role::Host;
    if (setting == QStringView(settings::RoleClient))
        return Role::Client;
    return Role::None;
}

} // namespace hotline
