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

// The same for an option button's caption beside its indicator.
void fitCaption(QRadioButton *option);

} // namespace platform
