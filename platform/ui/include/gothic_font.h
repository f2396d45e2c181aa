// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's fonts, chosen here alone: the Japanese gothic of the text boxes that name
// one, and the windows' own font, which every other control takes.

#include <QFont>

namespace platform {

// The layouts were made for Windows' Japanese gothics, whose line is as high as their
// letters are wide: 12 pixels at 9 points and 96 dots per inch. Their boxes leave no more
// room than that; a Japanese font with a taller line (Noto Sans CJK's is 1.45 of its size)
// cuts off the lower part of every line. IPA's gothics are made to the same measures and
// stand in where Windows' are not installed.

// The fixed-pitch gothic ("ＭＳ ゴシック") at the given size.
QFont gothicFont(qreal pointSize);

// The windows' own font, the proportional gothic ("ＭＳ Ｐゴシック") at 9 points: for
// captions, buttons and the boxes that name no font.
QFont windowFont();

} // namespace platform
