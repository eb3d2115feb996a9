// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/stopsignal.h"

#include <QtGlobal>

#include <csignal>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace {

// Written by the handler, read by the run: the only state a handler may
// touch without a lock.
volatile std::sig_atomic_t firstSignal = 0;

#ifdef Q_OS_UNIX
constexpr int handled[] = { SIGINT, SIGTERM };
struct sigaction previous[2];
struct sigaction previousPipe;

extern "C" void onStopSignal(int signal)
{
    if (firstSignal == 0) {
        firstSignal = signal;
        return;
    }
    // The second one: let the signal do what it does by default. Both calls
    // are async-signal-safe.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}
#endif

} // namespace

StopSignals::StopSignals()
{
    firstSignal = 0;
#ifdef Q_OS_UNIX
    struct sigaction action = {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes of the files in hand go on where the signal met them.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i)
        ::sigaction(handled[i], &action, &previous[i]);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_UNIX
    for (int i = 0; i < 2; ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
#endif
    firstSignal = 0;
}

int StopSignals::received()
{
    return firstSignal;
}

int exitStatusForSignal(int signal)
{
    return 128 + signal;
}
