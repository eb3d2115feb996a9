// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "cli/summary.h"

#include "repair/fixoptions.h"
#include "repair/folderwalk.h"

#include <QString>
#include <QStringList>

#include <functional>

class Progress;

// How a run goes: which files it lists, whether it repairs them and how.
struct RunSettings
{
    bool repair = false;
    Backup backup = Backup::Create;
    // Asked about existing backups; empty keeps them.
    OverwriteQuestion askOverwrite;
    WalkOptions walk;
    // Whether an analysis reads each file to its end for its drift.
    DriftScan driftScan = DriftScan::Skip;
    int jobs = 1;
    // Asked before each path is listed and each file started: true ends the
    // run once the files in hand are done.
    std::function<bool()> shouldStop;
};

// What a run tells its front end, in the order it happens, on the calling
// thread.
struct RunEvents
{
    // A PATH that cannot be read, with the system's reason; it is not listed.
    std::function<void(const QString &path, const QString &reason)> onUnreadablePath;
    // Something beneath a folder that the walk could not hand on.
    std::function<void(const WalkProblem &problem)> onWalkProblem;
    // A file's final outcome, in list order.
    std::function<void(const QString &path, const FixOutcome &outcome)> onResult;
};

// The work of one run, in the window's order: every path is listed and each
// file analysed as a drop on the window does; with repair set, every file
// "Fix Audio" would repair is then repaired, in list order.
//
// onResult gets each file's final outcome in list order: as the analyses go
// for an analysis, as the repairs go for a repair (a file that needs none
// keeps the outcome of its analysis). A stopped run reports the files done
// up to the first one it did not finish, and counts the rest as not done.
RunTally runFiles(const QStringList &paths, const RunSettings &settings, Progress &progress, const RunEvents &events);
