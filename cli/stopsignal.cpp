// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/stopsignal.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Written by the handler, read by the run (by its workers too): the only
// state a handler may touch without a lock. A lock-free atomic is as safe
// in a handler as a sig_atomic_t, and safe to read from other threads.
std::atomic<int> firstSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

#ifdef Q_OS_UNIX
constexpr int handled[] = { SIGINT, SIGTERM, SIGHUP };
constexpr int handledCount = int(sizeof(handled) / sizeof(handled[0]));
struct sigaction previous[handledCount];
struct sigaction previousPipe;

// Said at the first Ctrl+C, so that a user who pressed it knows it was heard
// and what comes next. Written by the handler itself with write(), which is
// async-signal-safe: the run may be in the middle of a file for a while.
// On a terminal it first clears the progress line it lands on.
const char stopNotice[] = "\r\033[Ksonarell-cli: stopping after the files in hand (Ctrl+C again to end now)\n";
constexpr size_t clearLine = 4;
bool noticeClearsLine = false;

extern "C" void onStopSignal(int signal)
{
    if (firstSignal == 0) {
        firstSignal = signal;
        if (signal == SIGINT) {
            const char *const text = noticeClearsLine ? stopNotice : stopNotice + clearLine;
            const ssize_t ignored = ::write(STDERR_FILENO, text, sizeof stopNotice - 1 - (text - stopNotice));
            (void)ignored;
        }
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
    noticeClearsLine = ::isatty(STDERR_FILENO) == 1;
    struct sigaction action = {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes of the files in hand go on where the signal met them.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < handledCount; ++i)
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
    for (int i = 0; i < handledCount; ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
#endif
    firstSignal = 0;
}

int StopSignals::received()
{
    return firstSignal;
}

StoppableInput::StoppableInput()
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 StoppableInput::readData(char *data, qint64 maxSize)
{
#ifdef Q_OS_UNIX
    for (;;) {
        if (firstSignal != 0)
            return 0;
        // Woken now and then to look for a signal that arrived meanwhile.
        struct pollfd input = { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(STDIN_FILENO, data, size_t(maxSize));
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 ? -1 : qint64(got);
    }
#else
    return std::fread(data, 1, size_t(maxSize), stdin);
#endif
}

qint64 StoppableInput::writeData(const char *, qint64)
{
    return -1;
}

void ignoreStopSignals()
{
#ifdef Q_OS_UNIX
    // Also what a StopSignals still installed puts back when it goes: its
    // run is over, and the moment between its going and the program's end
    // must not find a signal's default action in place either.
    for (struct sigaction &action : previous) {
        action = {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
    }
#endif
    std::signal(SIGINT, SIG_IGN);
#ifdef SIGHUP
    std::signal(SIGHUP, SIG_IGN);
#endif
#ifdef SIGTERM
    std::signal(SIGTERM, SIG_IGN);
#endif
}

int exitStatusForSignal(int signal)
{
    return 128 + signal;
}
