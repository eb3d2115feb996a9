// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Runs job in a forked child and reports its exit code and its peak resident
// memory, which is its own and not the test program's: wait4 reports the
// child's high-water mark alone. A child starts with the pages it shares with
// the parent at the fork, so compare against the peak of a job that does
// nothing (floorMiB). Unix only; elsewhere nothing runs and code stays -1.
struct ChildPeak
{
    int code = -1;
    double peakMiB = 0;
};

inline ChildPeak runInChild(const std::function<int()> &job)
{
    ChildPeak result;
#ifdef Q_OS_UNIX
    const pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        // _exit: the child must not run the test program's destructors
        // (temporary folders, the test framework's own).
        ::_exit(job() & 0x7F);
    }
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;
#else
    Q_UNUSED(job);
#endif
    return result;
}

inline double floorMiB()
{
    return runInChild([] { return 0; }).peakMiB;
}
