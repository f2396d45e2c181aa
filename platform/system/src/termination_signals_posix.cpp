// SPDX-License-Identifier: GPL-3.0-or-later
#include "termination_signals.h"

#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::array<int, 3> Handled = {SIGTERM, SIGINT, SIGHUP};

// The handler's end of the pair, and what the signals did before. A handler may only
// make async-signal-safe calls: it writes the signal's number as one byte, and the event
// loop reads it from the other end.
volatile sig_atomic_t s_writeEnd = -1;
int s_readEnd = -1;
std::array<struct sigaction, Handled.size()> s_former = {};

extern "C" void noteArrival(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = s_writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pair (a burst of signals nobody read yet) drops the byte: one pending
        // arrival is enough to end the program.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (s_readEnd >= 0)
        return;
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    s_readEnd = ends[0];
    s_writeEnd = ends[1];
    m_notifier = new QSocketNotifier(s_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readArrivals);
    for (std::size_t i = 0; i < Handled.size(); ++i) {
        // One that the program was started with ignored stays ignored: a program started by
        // nohup outlives its terminal, one started in the background ignores Ctrl+C.
        ::sigaction(Handled[i], nullptr, &s_former[i]);
        if (s_former[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = noteArrival;
        sigemptyset(&action.sa_mask);
        // Calls that the signal interrupts go on, so no other code of the program has to
        // cope with EINTR because of it.
        action.sa_flags = SA_RESTART;
        ::sigaction(Handled[i], &action, &s_former[i]);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < Handled.size(); ++i)
        ::sigaction(Handled[i], &s_former[i], nullptr);
    delete m_notifier;
    const int writeEnd = s_writeEnd;
    s_writeEnd = -1;
    ::close(writeEnd);
    ::close(s_readEnd);
    s_readEnd = -1;
}

bool TerminationSignals::isValid() const
{
    return m_notifier != nullptr;
}

void TerminationSignals::readArrivals()
{
    std::array<unsigned char, 16> arrived = {};
    ssize_t count = 0;
    while ((count = ::read(s_readEnd, arrived.data(), arrived.size())) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            // A receiver may destroy this object; the rest of the arrivals then go with it.
            const QPointer<TerminationSignals> self(this);
            Q_EMIT received(arrived[static_cast<std::size_t>(i)]);
            if (!self)
                return;
        }
    }
}

} // namespace platform
