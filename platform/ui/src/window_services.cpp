// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_services.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

namespace platform {

// Keeps at most one registered window per role, made by its factory on first load or show. Closing
// a window and unloading its role end in the same path: the window's unload handler runs, the role
// is freed and the window is deleted later. Once control is back in the event loop, a check
// signals when no window is left.
Window::Window(WindowServices &services, WindowRole role)
    : QWidget(nullptr), m_services(services), m_role(role)
{
}

Dialogs &Window::dialogs() const
{
    return m_services.dialogs();
}

void Window::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (!m_unloading)
        m_services.unload(m_role);
}

WindowServices::WindowServices(Dialogs &dialogs, QObject *parent)
    : QObject(parent), m_dialogs(dialogs)
{
}

WindowServices::~WindowServices()
{
    // A window deleted elsewhere has left a null pointer here, which delete ignores.
    for (const QPointer<Window> &window : std::as_const(m_windows))
        delete window.data();
}

void WindowServices::registerWindow(WindowRole role, Factory factory)
{
    m_factories.insert(role, std::move(factory));
}

Window *WindowServices::window(WindowRole role) const
{
    return m_windows.value(role).data();
}

bool WindowServices::anyLoaded() const
{
    for (const QPointer<Window> &window : m_windows) {
        if (window)
            return true;
    }
    return false;
}

Window *WindowServices::load(WindowRole role)
{
    if (Window *loaded = window(role))
        return loaded;
    const auto factory = m_factories.constFind(role);
    if (factory == m_factories.cend())
        return nullptr;
    Window *created = (*factory)(*this);
    Q_ASSERT_X(created && created->role() == role, "WindowServices::load",
               "a factory must make a window of its own role");
    // Entered before its load handler runs, so that a handler asking for this role gets this
    // window and not a second one.
    m_windows.insert(role, created);
    created->load();
    // The load handler may have unloaded the window again.
    return window(role);
}

Window *WindowServices::show(WindowRole role)
{
    Window *shown = load(role);
    if (shown && !shown->isVisible())
        shown->show();
    return shown;
}

void WindowServices::unload(WindowRole role)
{
    Window *unloaded = window(role);
    if (!unloaded || unloaded->m_unloading)
        return;
    // Set before the handler runs, so that a close or unload from inside it does not start over.
    unloaded->m_unloading = true;
    unloaded->unload();
    m_windows.remove(role);
    unloaded->hide();
    // The call may come from the window's own closeEvent(), so it must outlive this function.
    unloaded->deleteLater();
    if (!m_endCheckQueued) {
        m_endCheckQueued = true;
        // Several unloads in a row share one check, and a window loaded before it runs keeps
        // allWindowsUnloaded() from being sent.
        QTimer::singleShot(0, this, &WindowServices::checkForEnd);
    }
}

void WindowServices::askForAttention(Window &window)
{
    Q_EMIT attentionRequested(window.role());
    QApplication::alert(&window);
}

void WindowServices::checkForEnd()
{
    m_endCheckQueued = false;
    if (!anyLoaded())
        Q_EMIT allWindowsUnloaded();
}

} // namespace platform
