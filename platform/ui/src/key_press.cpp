// SPDX-License-Identifier: GPL-3.0-or-later
#include "key_press.h"

#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace platform {
namespace {

// The character code of a key press, or -1 for keys that type nothing (arrows, Tab,
// shortcuts), which are none of the handler's business.
int characterCode(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return keycode::Enter;
    case Qt::Key_Backspace:
        return keycode::Backspace;
    default:
        break;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return -1;
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return -1;
    return static_cast<int>(text.toUcs4().value(0));
}

} // namespace

KeyPressHook::KeyPressHook(QWidget *widget, Handler handler)
    : QObject(widget), m_handler(std::move(handler))
{
}

KeyPressHook *KeyPressHook::install(QWidget *widget, Handler handler)
{
    auto *hook = new KeyPressHook(widget, std::move(handler));
    widget->installEventFilter(hook);
    if (auto *combo = qobject_cast<QComboBox *>(widget); combo && combo->lineEdit())
        combo->lineEdit()->installEventFilter(hook);
    return hook;
}

bool KeyPressHook::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int code = characterCode(static_cast<QKeyEvent *>(event));
        if (code < 0)
            return QObject::eventFilter(watched, event);
        return m_handler(code) == keycode::Discard;
    }
    if (event->type() == QEvent::InputMethod) {
        // Text committed by an input method (Japanese is typed this way) counts as typed
        // characters; a handler that discards the first discards the commit.
        const auto *im = static_cast<QInputMethodEvent *>(event);
        const QString committed = im->commitString();
        if (!committed.isEmpty())
            return m_handler(static_cast<int>(committed.toUcs4().value(0))) == keycode::Discard;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform
