// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_services.h"

#include "gothic_font.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace platform {
namespace {

// How soon a dialog's loop is looked at again after it was cancelled.
constexpr std::chrono::milliseconds ModalRetry{10};

} // namespace

Window::Window(WindowServices &services, WindowRole role)
    : QWidget(nullptr), m_services(services), m_role(role)
{
    // Not the desktop's: the layout's boxes and captions have room for this font alone.
    setFont(windowFont());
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
    if (m_ending)
        return nullptr;
    const auto factory = m_factories.constFind(role);
    if (factory == m_factories.cend())
        return nullptr;
    Window *created = (*factory)(*this);
    Q_ASSERT_X(created && created->role() == role, "WindowServices::load",
               "a factory must make a window of its own role");
    m_windows.insert(role, created);
    created->load();
    // The load handler may have unloaded the window again.
    return window(role);
}

Window *WindowServices::show(WindowRole role)
{
    Window *shown = load(role);
    if (!shown || shown->isVisible())
        return shown;
    if (!shown->m_placed) {
        shown->m_placed = true;
        place(*shown);
    }
    shown->show();
    return shown;
}

void WindowServices::place(Window &window)
{
    switch (window.m_placement) {
    case Placement::KeptForTheRun:
        if (const auto kept = m_keptGeometry.constFind(window.role());
            kept != m_keptGeometry.cend())
            window.restoreGeometry(*kept);
        return;
    case Placement::OverOpener:
        break;
    }
    const Window *opener = openerOf(window);
    if (!opener)
        return;
    // The window has no frame yet: it is given the opener's.
    const QRect openerFrame = opener->frameGeometry();
    const QRect openerInside = opener->geometry();
    const QMargins frameMargins(
        openerInside.left() - openerFrame.left(), openerInside.top() - openerFrame.top(),
        openerFrame.right() - openerInside.right(), openerFrame.bottom() - openerInside.bottom());
    QRect frame = QRect(QPoint(), window.size()).marginsAdded(frameMargins);
    frame.moveCenter(openerFrame.center());
    if (QScreen *screen = opener->screen()) {
        // Wholly on the opener's screen, its top left corner first.
        const QRect room = screen->availableGeometry();
        frame.moveLeft(qMax(room.left(), qMin(frame.left(), room.right() + 1 - frame.width())));
        frame.moveTop(qMax(room.top(), qMin(frame.top(), room.bottom() + 1 - frame.height())));
        window.setScreen(screen);
    }
    window.move(frame.topLeft());
}

Window *WindowServices::openerOf(const Window &window) const
{
    // The window whose button or command opened it is the active one; a window that is
    // not active (the desktop gave the focus elsewhere) is taken when it is the only one
    // shown, as the board window and the hotline window never are together.
    if (auto *active = qobject_cast<Window *>(QApplication::activeWindow());
        active && active != &window && active == this->window(active->role()))
        return active;
    Window *shown = nullptr;
    for (const WindowRole role : {WindowRole::Board, WindowRole::Hotline, WindowRole::Settings}) {
        Window *other = this->window(role);
        if (!other || other == &window || !other->isVisible())
            continue;
        if (shown)
            return nullptr;
        shown = other;
    }
    return shown;
}

void WindowServices::unload(WindowRole role)
{
    Window *unloaded = window(role);
    if (!unloaded || unloaded->m_unloading)
        return;
    unloaded->m_unloading = true;
    unloaded->unload();
    if (unloaded->m_placement == Placement::KeptForTheRun && unloaded->m_placed)
        m_keptGeometry.insert(role, unloaded->saveGeometry());
    m_windows.remove(role);
    unloaded->hide();
    unloaded->deleteLater();
    if (!m_endCheckQueued) {
        m_endCheckQueued = true;
        QTimer::singleShot(0, this, &WindowServices::checkForEnd);
    }
}

void WindowServices::askForAttention(Window &window)
{
    Q_EMIT attentionRequested(window.role());
    QApplication::alert(&window);
}

void WindowServices::endProgram()
{
    m_ending = true;
    closeForEnd();
}

void WindowServices::closeForEnd()
{
    // A dialog runs an event loop of its own inside a window's handler: that handler must
    // come back from it before its window may go. Each dialog is cancelled, and the windows
    // are closed once the event loop is the program's own again.
    if (QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget()
        || QApplication::activePopupWidget()) {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
        else if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        if (!m_closeForEndQueued) {
            m_closeForEndQueued = true;
            QTimer::singleShot(ModalRetry, this, [this] {
                m_closeForEndQueued = false;
                closeForEnd();
            });
        }
        return;
    }
    for (const WindowRole role : {WindowRole::Settings, WindowRole::Hotline, WindowRole::Board}) {
        if (Window *open = window(role))
            open->close();
    }
    // Nothing may have been loaded at all (the start-up's dialog was cancelled).
    if (!anyLoaded() && !m_endCheckQueued) {
        m_endCheckQueued = true;
        QTimer::singleShot(0, this, &WindowServices::checkForEnd);
    }
}

void WindowServices::checkForEnd()
{
    m_endCheckQueued = false;
    if (!anyLoaded())
        Q_EMIT allWindowsUnloaded();
}

} // namespace platform
