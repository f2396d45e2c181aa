#include "web_engine_startup.h"

#include "platform/system_info.h"

#include <QByteArray>
#include <QCoreApplication>

namespace platform {

void prepareWebEngine()
{
    if (runsAsRoot())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine shares its graphics contexts with the widgets; this must precede the
    // application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace platform
