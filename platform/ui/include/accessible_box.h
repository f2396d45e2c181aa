// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names for editable combo boxes as a screen reader reads them.

class QComboBox;
class QString;

namespace platform {

// Gives the box and the text field inside it `name`: what the box is, not its entry. Qt's
// own accessible combo box on Linux gives its current entry as its name and leaves the
// text field inside it unnamed. To be called before the box is first shown.
void nameEditableBox(QComboBox *box, const QString &name);

} // namespace platform
