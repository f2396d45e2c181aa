#pragma once
// Names of the board file that the board window and the settings window look for.

#include <QString>

namespace board {

// Put directly behind the log folder text: log folder + "\BBS.htm".
inline const QString BoardFileName = QStringLiteral("\\BBS.htm");

inline QString boardFilePath(const QString &logFolder)
{
    return logFolder + BoardFileName;
}

} // namespace board
