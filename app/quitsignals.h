// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM (a shutdown, `kill`), SIGHUP (the end of the session, a logout)
// and SIGINT (Ctrl+C in the terminal the window was started from) reach the
// window as a Qt signal on the GUI thread, instead of ending the
// program in the middle of a file: the window then lets the file in hand
// finish or roll back, and quits.
//
// The handler only writes the signal's number to a pipe, which is all a
// handler may safely do; a socket notifier on the pipe's other end emits
// received() from the event loop. One object at a time; the actions in place
// before come back when it goes. Only on systems with POSIX signals;
// elsewhere nothing is installed.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Whether the handlers are in place.
    bool installed() const { return m_installed; }

    // The exit status for a program ended by signal: 128 plus its number,
    // as a shell reports one the signal itself ended (143 for SIGTERM, 129
    // for SIGHUP, 130 for SIGINT), and as the command line exits.
    static int exitStatusFor(int signal) { return 128 + signal; }

signals:
    void received(int signal);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};
