// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Undoing a repair: the backup NAME_bk.swf that the repair left beside
// NAME.swf takes the file's place again. Both front ends call this, so the
// window's "Restore Original" and the command line's --restore are one
// procedure.

// Whether the backup is removed once its bytes are back in the file.
enum class AfterRestore { KeepBackup, RemoveBackup };

struct RestoreOutcome
{
    bool restored = false;
    // Why nothing was restored (no backup, a backup that is no recording,
    // the system's reason for a failed write), or why a restored file's
    // backup could not be removed; empty otherwise.
    QString reason;
};

// Puts the bytes of path's backup back into path as safely as a repair
// writes: into a temporary file beside it, synced, then renamed over it, so
// that a failure at any point leaves path as it was. The file is locked as a
// repair locks it, so no repair runs on it meanwhile. A backup that is not a
// Capturon recording is refused: it is not what a repair left there.
RestoreOutcome restoreOriginal(const QString &path, AfterRestore after);
