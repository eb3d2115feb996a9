// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/childrun.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Measures work in a forked child: the parent times it from just before the fork until wait4 has
// reaped it, and takes CPU time and peak memory from the usage wait4 hands back. Running a program
// is the same measurement with a job that replaces the child through execvp. Repeated runs are
// folded into one by their median.
double toSeconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

} // namespace

ChildRun runInChild(const std::function<bool()> &job)
{
    // Returned as it stands when fork or wait4 fails: ok false and the figures 0.
    ChildRun run;
    // Dirty pages of earlier runs would otherwise be written during this one.
    ::sync();
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child < 0)
        return run;
    // _exit skips exit handlers and stdio flushing, so output buffered before the fork is not
    // written again by the child.
    if (child == 0)
        ::_exit(job() ? 0 : 1);

    int status = 0;
    rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child)
        return run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    // A child killed by a signal is not ok, yet its times and peak are still filled in.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    run.peakMiB = double(usage.ru_maxrss) / 1024.0; // KiB on Linux
    return run;
}

ChildRun runProgram(const QString &program, const QStringList &arguments)
{
    return runInChild([&] {
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0)
            return false;
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        std::vector<QByteArray> texts { program.toLocal8Bit() };
        for (const QString &argument : arguments)
            texts.push_back(argument.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        ::execvp(argv.front(), argv.data());
        // Reached only when execvp fails; the child then exits with 1.
        return false;
    });
}

ChildRun medianRun(QList<ChildRun> runs)
{
    if (runs.isEmpty())
        return {};
    std::sort(runs.begin(), runs.end(), [](const ChildRun &a, const ChildRun &b) { return a.seconds < b.seconds; });
    // With an even count this is the upper of the two middle runs: index 2 of 4.
    ChildRun median = runs.at(runs.size() / 2);
    for (const ChildRun &run : std::as_const(runs)) {
        median.ok = median.ok && run.ok;
        median.peakMiB = std::max(median.peakMiB, run.peakMiB);
    }
    return median;
}
