// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Japanese monospaced font of the program's text boxes.

#include <QFont>
#include <QStringList>

namespace platform {

// "ＭＳ ゴシック" is rarely installed outside Windows; the fallbacks are Japanese fonts.
inline QFont gothicFont(qreal pointSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                      QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("IPAGothic")});
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace platform
