// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>

#include <functional>

// One measured operation run in a forked child process, so that its peak
// resident memory is its own and not the benchmark's: wait4 reports the
// child's high-water mark alone. A child starts with the pages it shares with
// the benchmark at the fork, so forks are meant to happen while the benchmark
// itself is small; runInChild([] { return true; }) shows that floor.
struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// job runs in the child; the run is ok when it returns true.
ChildRun runInChild(const std::function<bool()> &job);

// Runs a program found on PATH, its output discarded; ok when it exits with 0.
ChildRun runProgram(const QString &program, const QStringList &arguments);

// The run with the median wall time, with the highest peak of all and ok
// only when every run was.
ChildRun medianRun(QList<ChildRun> runs);
