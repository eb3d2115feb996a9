#pragma once

#include <QString>

// The per-file procedure as the front ends use it; each call works on a
// fresh repair object, so nothing carries over between files or modes.

// Repairs the file at path when it needs it, with a backup beside it when
// createBackup is set. Returns a FixResult code.
int repairFile(const QString &path, bool createBackup);

// Judges the file at path without changing anything. Returns a FixResult
// code: never BackupFailed or FixFailed.
int analyseFile(const QString &path);
