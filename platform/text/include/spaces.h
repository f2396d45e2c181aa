// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Removing leading and trailing spaces the way the settings and the board check do: only
// the ASCII space counts, not tabs or ideographic spaces.

#include <QString>

namespace platform {

inline QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace platform
