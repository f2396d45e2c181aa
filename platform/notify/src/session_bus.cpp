// SPDX-License-Identifier: GPL-3.0-or-later
#include "session_bus.h"

#include <QFileInfo>

namespace platform {
namespace {

const char AddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// No transport of this name exists: a connection to it fails at once, launching nothing.
const QString NowhereAddress = QStringLiteral("disabled:");

} // namespace

bool sessionBusKnown(const QProcessEnvironment &environment)
{
    const QString address = environment.value(QLatin1String(AddressVariable));
    if (!address.isEmpty())
        return address != NowhereAddress;
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty())
        return false;
    // A socket is neither a file nor a folder, nor a link to one.
    const QFileInfo bus(runtime + QStringLiteral("/bus"));
    return bus.exists() && !bus.isFile() && !bus.isDir();
}

bool sessionBusKnown()
{
    return sessionBusKnown(QProcessEnvironment::systemEnvironment());
}

bool keepBusFromBeingLaunched()
{
    if (sessionBusKnown())
        return false;
    qputenv(AddressVariable, NowhereAddress.toLatin1());
    return true;
}

} // namespace platform
