// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"
#include "repair/fixresult.h"

#include <QString>

// The per-file procedure as the front ends use it; each call works on a
// fresh repair object, so nothing carries over between files or modes, and
// calls on different files may run on different threads at once.

// Analyses or repairs the file at path, as options say, and tells what came
// of it.
FixOutcome fixFile(const QString &path, const FixOptions &options);

// Repairs the file at path when it needs it, with a backup beside it unless
// backup is Backup::None; an existing backup is replaced only when
// askOverwrite says so.
FixResult repairFile(const QString &path, Backup backup, const OverwriteQuestion &askOverwrite = {});

// What a repair of the file at path would come to, without locking, copying
// or changing anything: read whole and judged as a repair judges it before
// its backup. FixFailed, with the repair's own reason, where it would refuse
// (sound that stops being MP3 frames, a file cut short, a file this user may
// not replace); NotFixed where it would go ahead; the verdict otherwise. The
// drift before is measured on the way.
FixOutcome judgeRepair(const QString &path);

// How far the sound of the file at path drifts from its picture, read to its
// end; not measured when it holds no MP3 stream or cannot be read whole.
DriftReport measureDrift(const QString &path);

// Judges the file at path without changing anything: never BackupFailed or
// FixFailed.
FixResult analyseFile(const QString &path);
