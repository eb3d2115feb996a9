// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace FileSafety {

// Temporary files of a save are named so that a later save recognises them:
// ".sonarell-<random>.tmp" in the destination's folder. The name is short on
// purpose: a destination whose own name is near the file-system limit of 255
// bytes still gets a temporary file beside it.
//
// A run that is killed between writing and renaming leaves such a file. While
// a run writes its file it holds an exclusive flock on it, and its writes keep
// the modification time fresh; a file that is neither locked nor touched for
// StaleAfterSeconds belongs to no live run and may be removed.

// The full path of a new temporary name in folder (not created).
QString TemporaryFilePath(const QString &folder);

// True for a name made by TemporaryFilePath (the name alone, no folder).
bool IsTemporaryFileName(const QString &name);

// No run leaves its temporary file unwritten and unlocked this long: the
// lock is held from creation to rename, and the only gap without it (between
// creating the file and locking it) lasts microseconds.
constexpr qint64 StaleAfterSeconds = 60 * 60;

// Removes the stale temporary files of earlier runs from folder. Looks at a
// folder only once per process: a batch saves thousands of files in one
// folder and must not read the folder again for each of them. Failures are
// ignored; a leftover that cannot be removed now is tried by a later run.
void RemoveStaleTemporaryFiles(const QString &folder);

} // namespace FileSafety
