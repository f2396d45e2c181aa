// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A board window over a log folder of its own, with dialogs the test answers. The window
// is made when first shown, with the post times and follow interval the fixture holds
// then.

#include "board_window.h"
#include "board_window_parts.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "test_files.h"
#include "web_view.h"
#include "window_services.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

namespace testing {

struct BoardWindowFixture
{
    explicit BoardWindowFixture(
        const board::PostTimes &postTimes = {},
        std::chrono::milliseconds followInterval = board::BoardWindow::DefaultFollowInterval)
        : postTimes(postTimes), followInterval(followInterval)
    {
        services.registerWindow(platform::WindowRole::Board, [this](platform::WindowServices &s) {
            return new board::BoardWindow(s, settings, this->postTimes, this->followInterval);
        });
    }

    QString boardPath() const { return logFolder.filePath(QStringLiteral("BBS.htm")); }

    // Writes the board file and stores its folder; false when the file could not be written.
    bool prepareBoard(const QByteArray &bytes) const
    {
        settings.write(settings::LogFolder, logFolder.path());
        return writeFile(boardPath(), bytes);
    }

    board::BoardWindow *show()
    {
        return static_cast<board::BoardWindow *>(services.show(platform::WindowRole::Board));
    }

    // Shows the window and waits for its first page; nullptr when none loads in time.
    board::BoardWindow *showLoaded(int timeoutMs = 20000)
    {
        board::BoardWindow *window = show();
        if (!window)
            return nullptr;
        QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
        return loaded.wait(timeoutMs) ? window : nullptr;
    }

    QTemporaryDir programFolder;
    // Capitals in the name show what the first-use setup does to the letter case.
    QTemporaryDir logFolder{QDir::tempPath() + QStringLiteral("/ZepaBoard-XXXXXX")};
    ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};
    settings::SettingsStore settings{programFolder.path()};
    board::PostTimes postTimes;
    std::chrono::milliseconds followInterval;
};

} // namespace testing
