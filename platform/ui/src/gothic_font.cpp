// SPDX-License-Identifier: GPL-3.0-or-later
#include "gothic_font.h"

#include <QStringList>

namespace platform {
namespace {

constexpr qreal WindowFontPoints = 9;

// Windows' own gothic first, by its Japanese and its English name, then IPA's stand-in.
// Noto comes last: its glyphs are right, its line is too tall for the boxes.
QFont gothic(const QStringList &families, QFont::StyleHint hint, qreal pointSize)
{
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace

QFont gothicFont(qreal pointSize)
{
    return gothic({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                   QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans Mono CJK JP")},
                  QFont::TypeWriter, pointSize);
}

QFont windowFont()
{
    return gothic({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                   QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")},
                  QFont::SansSerif, WindowFontPoints);
}

} // namespace platform
