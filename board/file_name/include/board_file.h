// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names of the board file that the board window and the settings window look for, and
// the prompt with which both ask for the folder that holds it.

#include <QString>

namespace board {

// Put directly behind the log folder text: log folder + "\BBS.htm".
inline const QString BoardFileName = QStringLiteral("\\BBS.htm");

inline const QString FolderPrompt = QStringLiteral("ログファイルが存在する場所を選んでください。");

inline QString boardFilePath(const QString &logFolder)
{
    return logFolder + BoardFileName;
}

} // namespace board
