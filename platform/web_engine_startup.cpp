#include "web_engine_startup.h"

#include "platform/system_info.h"

#include <QByteArray>

namespace platform {

void prepareWebEngine()
{
    if (runsAsRoot())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace platform
