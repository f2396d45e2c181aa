// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's three windows over the window services, as the program registers them,
// with a log folder that holds a board file (so the board window's start-up asks nothing)
// and the hotline role given.

#include "board_window.h"
#include "hotline_window.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "settings_window.h"
#include "test_files.h"
#include "window_services.h"

#include <QDir>
#include <QTemporaryDir>

namespace testing {

struct ProgramWindows
{
    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};
    settings::SettingsStore store{folder.path()};

    explicit ProgramWindows(const QString &role)
    {
        using platform::WindowRole;
        const QString logFolder = folder.filePath(QStringLiteral("log"));
        QDir().mkpath(logFolder);
        writeFile(logFolder + QStringLiteral("/BBS.htm"), "<html></html>\r\n");
        store.write(settings::LogFolder, logFolder);
        store.write(settings::Role, role);
        services.registerWindow(WindowRole::Board, [this](platform::WindowServices &s) {
            return new board::BoardWindow(s, store);
        });
        services.registerWindow(WindowRole::Settings, [this](platform::WindowServices &s) {
            return new settings_window::SettingsWindow(s, store);
        });
        // Port 0: the host never listens in these tests.
        services.registerWindow(WindowRole::Hotline, [this](platform::WindowServices &s) {
            return new hotline::HotlineWindow(s, store, 0);
        });
    }
};

} // namespace testing
