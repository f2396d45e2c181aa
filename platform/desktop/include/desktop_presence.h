// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program offers the desktop outside its windows: it brings its main window up
// when asked from outside (a later start, the tray).
//
// The main window is the board window; while the hotline window is open the board window is
// not loaded (the hotline window takes its place until it closes), so a request for the
// board brings the hotline window up then. When neither is open (only the settings window
// is), the board window is loaded afresh and shown.

#include <QObject>
#include <QString>

namespace platform {

class WindowServices;

class DesktopPresence : public QObject
{
    Q_OBJECT
public:
    explicit DesktopPresence(WindowServices &services, QObject *parent = nullptr);
    ~DesktopPresence() override;

    // Brings the main window up, with the activation token that came with the request.
    void bringUpMain(const QString &activationToken = {});

private:
    WindowServices &m_services;
};

} // namespace platform
