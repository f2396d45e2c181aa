// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The key-press event of a text box or combo box: the handler sees the typed character's
// code before the box does and returns the code to let through; 0 discards the key.

#include <QObject>

#include <functional>

class QWidget;

namespace platform {

namespace keycode {
constexpr int Backspace = 8;
constexpr int Enter = 13;
constexpr int Discard = 0;
} // namespace keycode

class KeyPressHook : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<int(int code)>;

    // Installs itself on the widget (and on a combo box's line edit) and lives as its child.
    static KeyPressHook *install(QWidget *widget, Handler handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KeyPressHook(QWidget *widget, Handler handler);
    Handler m_handler;
};

} // namespace platform
