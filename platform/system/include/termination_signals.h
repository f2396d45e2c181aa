// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The requests to end that the system sends a process (the session's log-out, a shutdown,
// Ctrl+C on a terminal, a closed terminal: SIGTERM, SIGINT, SIGHUP), handed to the event
// loop as a signal, so that the program can end as a close of its windows does instead
// of dying where it stands.

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationSignals final : public QObject
{
    Q_OBJECT
public:
    // Takes over the three signals until it is destroyed, which gives them back their
    // former handling; a signal that was ignored when the program started stays ignored.
    // One object at a time: a second one is not valid.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the signals are taken over (the pipe to the event loop could be made).
    bool isValid() const;

Q_SIGNALS:
    // One of the signals arrived; emitted from the event loop, once for each arrival.
    void received(int signalNumber);

private:
    void readArrivals();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
