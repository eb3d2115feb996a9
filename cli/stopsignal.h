// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QIODevice>

// Lets SIGINT, SIGTERM and SIGHUP (a closed terminal) end a run between
// files instead of in the middle of one: the first signal only raises a flag
// that the run looks at several times a second, so every file in hand is
// finished (or left untouched) and reported; a second signal ends the program
// at once, the way the signal always would, for a user who will not wait.
// The first Ctrl+C (SIGINT) is acknowledged on standard error at once, with
// how to end the run now.
//
// SIGPIPE is ignored meanwhile: a reader that goes away (`| head -1`) must not
// end the program in the middle of a file. The write to the closed pipe
// fails with EPIPE instead, and the run stops the way it does for SIGTERM
// (see LineOutput::readerGone).
//
// Only on systems with POSIX signals; elsewhere nothing is installed and
// received() stays 0.
class StopSignals
{
public:
    // Installs the handlers; the actions in place before come back when this
    // object goes. One object at a time.
    StopSignals();
    ~StopSignals();

    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The number of the first signal received, or 0.
    static int received();
};

// Standard input for a question asked during a run: a read waits for the
// user's line or for a stop signal, and once one has arrived it reads as the
// end of input, so that an open question is answered no and the run stops.
// (The handlers restart interrupted reads, so a plain read would wait on.)
class StoppableInput : public QIODevice
{
public:
    StoppableInput();
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;
};

// For the last moments of the program, once its run is over and its exit
// status known: SIGINT, SIGTERM and SIGHUP are ignored from now on, also
// once a StopSignals still installed has gone. A stop then has nothing left
// to stop, and must not turn a finished run into a killed one while the
// program frees what it holds on its way out.
void ignoreStopSignals();

// The exit status for a run ended by signal: 128 plus its number, as a shell
// reports a program that the signal ended (130 for SIGINT, 141 for SIGPIPE,
// 143 for SIGTERM).
int exitStatusForSignal(int signal);
