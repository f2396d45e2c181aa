// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_engine_startup.h"

#include "system_info.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>

namespace platform {
namespace {

// The category under which the engine prints its start-up report; its warning level here
// also stands for the engine's own log, which Qt's logging rules cannot reach directly.
Q_LOGGING_CATEGORY(webEngineLog, "qt.webenginecontext")

const char *const ChromiumFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

void appendChromiumFlag(const QByteArray &flag)
{
    QByteArray flags = qgetenv(ChromiumFlagsVariable);
    if (!flags.isEmpty())
        flags += ' ';
    qputenv(ChromiumFlagsVariable, flags + flag);
}

} // namespace

void prepareWebEngine()
{
    // As a flag, not through QTWEBENGINE_DISABLE_SANDBOX, which makes Qt say so on the
    // terminal at every start.
    if (runsAsRoot())
        appendChromiumFlag("--no-sandbox");
    // The engine shares its graphics contexts with the widgets; this must precede the
    // application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // The engine takes its language (error pages, accepted languages) from the default
    // locale when it starts; every text of the program is Japanese.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    appendChromiumFlag("--lang=ja");

    // Defaults only: rules in QT_LOGGING_RULES are applied after these and win. The pages'
    // console (category "js": the engine's error pages, a board's layout notices) is the
    // page author's business, not the user's.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\n"
                                                    "qt.webenginecontext.warning=false\n"
                                                    "js=false"));
    if (!webEngineLog().isWarningEnabled())
        appendChromiumFlag("--log-level=3"); // fatal errors only
}

} // namespace platform
