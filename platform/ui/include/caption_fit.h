// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps a control's caption wholly legible in the room its layout gives it: Japanese
// fonts draw taller than the captions' fixed sizes were made for.

#include <QRect>
#include <QStringList>

class QLabel;
class QRadioButton;

namespace platform {

// Shrinks the label's font until the letters of its text lie inside `room` (the label's
// own coordinates) where the label draws them; an empty room means the contents rect.
// A label whose text changes names every text it will show in `texts`.
void fitCaption(QLabel *label, const QRect &room = {}, const QStringList &texts = {});

// For a label whose room is lower than its font's line: the line is raised until its
// letters start one pixel below the room's top edge, only the empty head of the line
// going above the label, and the font shrinks until the letters of every text in `texts`
// fit the room. The label draws its text at the top.
void fitCaptionToTop(QLabel *label, const QRect &room, const QStringList &texts);

// The same as fitCaption(QLabel) for an option button's caption beside its indicator.
void fitCaption(QRadioButton *option);

} // namespace platform
