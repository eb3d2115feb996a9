// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"

#include <QList>
#include <QString>
#include <QStringList>

// Undoing a repair: the backup NAME_bk.swf that the repair left beside
// NAME.swf takes the file's place again. Both front ends run this workflow,
// so the window's "Restore Original" and the command line's --restore are
// one procedure, to the same rules as the repair's own writes.

// Whether the backup is removed once its bytes are back in the file.
enum class AfterRestore { KeepBackup, RemoveBackup };

// How a file came to be restored: the user named it (a row of the window's
// list, a PATH of the command line), or a folder walk found its backup. A
// recording that is gone is put back from its backup only when named.
enum class RestoreRequest { Named, Found };

struct RestoreOutcome
{
    bool restored = false;
    // Why nothing was restored, or what went wrong for a restored file
    // afterwards (its backup could not be removed); empty otherwise.
    QString reason;
};

// Puts the bytes of path's backup back into path, through the same steps as
// a repair's replacement: the file is opened once (through a link only to a
// file in the same folder), locked, checked to be a whole recording this
// user may replace (FileSafety::WhyNotReplaceable), and the backup is opened
// once without following a link and checked to be a whole recording of the
// same video (CRecordingTags) that is not the file itself. The copy is made
// from that one open backup into a temporary file beside the file, checked
// again as written, synced and renamed over the file; a failure at any point
// leaves path as it was. RemoveBackup removes the backup only after the
// restored file's folder is synced, and only the backup that was copied.
RestoreOutcome restoreOriginal(const QString &path, AfterRestore after, RestoreRequest request = RestoreRequest::Named);

// One file a restore works on.
struct RestoreTarget
{
    QString path;
    RestoreRequest request = RestoreRequest::Named;
    // Set when there is nothing to restore and the user must hear why: a
    // path or folder that could not be looked at, or a recording that is
    // gone while its backup is still there.
    QString problem;
};

// The files paths stand for, in the order a run reports them: a path that
// is no folder stands for itself (also a recording that is gone, when its
// backup is there); a folder for every file beneath it that has a backup,
// for every backup whose recording is gone (reported, not restored), and for
// every entry that could not be looked at.
QList<RestoreTarget> restoreTargets(const QStringList &paths);

// What restoring one target came to: the restore, and the file's analysis
// afterwards (its status as the list shows it).
struct RestoreReport
{
    RestoreOutcome restore;
    FixOutcome analysis;
};

RestoreReport restoreTarget(const RestoreTarget &target, AfterRestore after);
