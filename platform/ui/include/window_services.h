// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Loading, showing and unloading the program's windows, which exist at most once each
// and are addressed by their role, and the end of the program when none is loaded.

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform {

class Dialogs;
class WindowServices;

enum class WindowRole { Board, Settings, Hotline };

// Where a window appears when it is shown after a load.
enum class Placement {
    // Where it was when it was last unloaded, at the size it had, for as long as the
    // program runs; the platform chooses the first place.
    KeptForTheRun,
    // Centred over the window it was opened from, on that window's screen.
    OverOpener,
};

// Base of the program's windows, in the windows' own font. The services call load() after
// the window and its controls exist and before it is first shown, and unload() when it is
// unloaded.
class Window : public QWidget
{
    Q_OBJECT
public:
    Window(WindowServices &services, WindowRole role);

    WindowRole role() const { return m_role; }

protected:
    virtual void load() { }
    virtual void unload() { }

    WindowServices &services() const { return m_services; }
    Dialogs &dialogs() const;

    // To be set before the window is first shown.
    void setPlacement(Placement placement) { m_placement = placement; }

    // The close box unloads the window.
    void closeEvent(QCloseEvent *event) override;

private:
    friend class WindowServices;
    WindowServices &m_services;
    WindowRole m_role;
    Placement m_placement = Placement::KeptForTheRun;
    bool m_placed = false;
    bool m_unloading = false;
};

class WindowServices : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<Window *(WindowServices &)>;

    explicit WindowServices(Dialogs &dialogs, QObject *parent = nullptr);
    ~WindowServices() override;

    void registerWindow(WindowRole role, Factory factory);
    bool isRegistered(WindowRole role) const { return m_factories.contains(role); }

    // Loads the window when it is not loaded (layout, then its load handler). Returns it,
    // or nullptr when no window of that role is registered.
    Window *load(WindowRole role);

    // Loads the window if needed and shows it with no owner, placed as it asks; the caller
    // goes on at once. Showing a shown window changes nothing.
    Window *show(WindowRole role);

    // Runs the window's unload handler and removes it; the next show loads it afresh. A
    // handler that unloads its own window runs on to its end: the window is deleted from
    // the event loop.
    void unload(WindowRole role);

    // The program is asked to end (by the system, say): every window is closed as its
    // close box would close it, and no window is loaded from then on, so one whose unload
    // shows another does not bring that one up. Dialogs open at that moment are closed
    // first, as their cancel would, since a window is never closed under its own dialog.
    // A window that refuses its close (a post under way) ends when it is done; asking
    // again changes nothing.
    void endProgram();

    Window *window(WindowRole role) const;
    bool isLoaded(WindowRole role) const { return window(role) != nullptr; }
    bool anyLoaded() const;

    Dialogs &dialogs() const { return m_dialogs; }

    // Asks the desktop to draw the user's eye to the window: its task bar entry flashes
    // until the user turns to it.
    void askForAttention(Window &window);

Q_SIGNALS:
    // Right before the desktop is asked; tests watch for it.
    void attentionRequested(platform::WindowRole role);

    // No window is loaded any more. Checked from the event loop after an unload, so a
    // handler that unloads one window and then shows another does not end the program.
    void allWindowsUnloaded();

private:
    void place(Window &window);
    Window *openerOf(const Window &window) const;
    void checkForEnd();
    void closeForEnd();

    Dialogs &m_dialogs;
    QHash<WindowRole, Factory> m_factories;
    QHash<WindowRole, QPointer<Window>> m_windows;
    // The last place and size of each window unloaded, as the window system describes it.
    QHash<WindowRole, QByteArray> m_keptGeometry;
    bool m_endCheckQueued = false;
    bool m_ending = false;
    bool m_closeForEndQueued = false;
};

} // namespace platform
