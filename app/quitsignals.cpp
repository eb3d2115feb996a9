// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/quitsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The pipe's ends: the handler writes, the notifier reads.
int pipeEnds[2] = { -1, -1 };
constexpr int handled[] = { SIGTERM, SIGHUP, SIGINT };
constexpr int handledCount = int(sizeof(handled) / sizeof(handled[0]));
struct sigaction previous[handledCount];

extern "C" void onQuitSignal(int signal)
{
    // write() is async-signal-safe; errno belongs to the code interrupted.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = savedErrno;
}
#endif

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes of the files in hand go on where the signal met them.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < handledCount; ++i)
        ::sigaction(handled[i], &action, &previous[i]);
    m_installed = true;
#endif
}

QuitSignals::~QuitSignals()
{
#ifdef Q_OS_UNIX
    if (!m_installed)
        return;
    for (int i = 0; i < handledCount; ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
#endif
}

void QuitSignals::readPipe()
{
#ifdef Q_OS_UNIX
    unsigned char number = 0;
    while (::read(pipeEnds[0], &number, 1) == 1)
        emit received(int(number));
#endif
}
